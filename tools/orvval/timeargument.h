// The instant a user names on the command line (--at): ISO 8601 in UTC or seconds since the
// epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class ORVTimeArgument {
public:
    // Accepts "2030-01-01" (midnight UTC), "2030-01-01T12:30:00Z", the same with a UTC offset
    // ("2030-01-01T12:30:00+02:00") and an optional fraction of a second (dropped), or a
    // decimal number of seconds since the epoch (may be negative). The instant must lie in the
    // years 1 to 9999, which certificate times can express. Returns nothing and sets problem
    // to what is wrong otherwise.
    static std::optional<int64_t> parse(const std::string& text, std::string& problem);

    // Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day 1..31).
    static int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
    static unsigned daysInMonth(int64_t year, unsigned month);

private:
    static std::optional<int64_t> parseAnyInstant(const std::string& text, std::string& problem);
};
