/*
 * Turns error codes into message or name text through findError, falling back to a generic text
 * for unknown codes, and renders bytes as uppercase hex.
 */
#include "orvutility.h"

#include <string>

ORVString ORVUtility::getErrorString(int code) {
    if (const ORVErrorInfo* info = findError(code))
        return ORVString(info->text);
    return ORVString("Unknown error " + std::to_string(code));
}

ORVString ORVUtility::getErrorName(int code) {
    if (const ORVErrorInfo* info = findError(code))
        return ORVString(info->name);
    return ORVString("UNKNOWN");
}

ORVString ORVUtility::binaryToHexString(const ORVASNCBuffer& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.length() * 2);
    for (unsigned char b : bytes) {
        // High nibble first: the byte 0x3F gives '3', then 'F'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return ORVString(std::move(out));
}
