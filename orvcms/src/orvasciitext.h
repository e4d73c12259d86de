// Letter case of ASCII protocol text (URL schemes, host names, LDAP attribute types), which
// compares without regard to case whatever the locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline char orvLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool orvEqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (orvLowerAscii(a[i]) != orvLowerAscii(b[i]))
            return false;
    return true;
}
