// Small text helpers of the tests. Header only.
#pragma once

#include <string>

namespace orvtest {

// prefix followed by number in decimal ("s" and 3 give "s3"). Built by appending: g++ 12 at -O3
// wrongly warns that "literal" + std::to_string(...) copies overlapping memory.
inline std::string numbered(const char* prefix, long long number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

} // namespace orvtest
