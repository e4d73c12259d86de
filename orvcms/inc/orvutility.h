// Toolkit utilities: the error table's lookups and byte-to-text conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvbuffer.h"

// One row of the error table: a status code, its symbolic name and its text for administrators.
struct ORVErrorInfo {
    int32_t code;
    const char* name;
    const char* text;
};

class ORVUtility {
public:
    // The row for a code, or null when the table does not know it. Never throws.
    static const ORVErrorInfo* findError(int code) noexcept;
    // The code's text, or "Unknown error <code>".
    static ORVString getErrorString(int code);
    // The code's symbolic name, or "UNKNOWN".
    static ORVString getErrorName(int code);

    // Uppercase hexadecimal, two digits a byte, no separators.
    static ORVString binaryToHexString(const ORVASNCBuffer& bytes);

    // A URL as messages and traces show it: user information (credentials) in the authority
    // replaced by "***" ("http://***@host/path"). Text without "://" comes back unchanged.
    static std::string maskURLUserInfo(std::string_view url);
};
