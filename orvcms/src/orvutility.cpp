/*
 * Turns error codes, URLs and bytes into text for messages. Codes that findError does not know
 * still give a usable string.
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

std::string ORVUtility::maskURLUserInfo(std::string_view url) {
    size_t start = url.find("://");
    if (start == std::string_view::npos)
        return std::string(url);
    start += 3;
    // The authority ends at the first of these, so an "@" in a path or query is not taken for the
    // end of credentials.
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos)
        end = url.size();
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string shown(url.substr(0, start));
    shown += "***";
    shown += url.substr(start + at);
    return shown;
}

ORVString ORVUtility::binaryToHexString(const ORVASNCBuffer& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.length() * 2);
    for (unsigned char b : bytes) {
        // High half first: 0x3A gives "3A".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return ORVString(std::move(out));
}
