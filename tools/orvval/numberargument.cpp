/*
 * Turns a command-line count into a positive number, or throws a usage error that names the
 * option.
 */
#include "numberargument.h"

#include <limits>

#include "command.h"

uint64_t ORVNumberArgument::parseCount(const std::string& text, const std::string& option) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    bool valid = !text.empty();
    for (char c : text) {
        // Tests before multiplying, so nothing overflows: with value 922337203685477580 a digit 7
        // still fits and an 8 is refused.
        if (c < '0' || c > '9' || value > (kMax - static_cast<uint64_t>(c - '0')) / 10) {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!valid || value == 0)
        throw ORVUsageError("bad " + option + " value '" + text +
                            "': expected a whole number from 1 to " + std::to_string(kMax));
    return value;
}
