/*
 * Converts a time argument, either seconds since the epoch or an ISO 8601 date or time, into
 * seconds since 1970 in UTC. The text's shape selects the parser; the calendar form is read left
 * to right by small helpers that share one position, and each field is range-checked before it is
 * used in arithmetic. The date becomes a day count, to which the time of day and the UTC offset
 * are applied. The stricter entry point then limits either form to the years 1 to 9999.
 */
#include "timeargument.h"

#include <cctype>
#include <limits>

namespace {

// Reads exactly count digits at text[pos]; false when there are not that many.
bool digits(const std::string& text, size_t& pos, size_t count, unsigned& value) {
    // The position moves only after all digits were read, so a failed call leaves it in place;
    // value may hold a partial number by then.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    return true;
}

// Steps over c if it is the next character; otherwise, also at the end of the text, the position
// stays.
bool expect(const std::string& text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

std::optional<int64_t> parseSeconds(const std::string& text, std::string& problem) {
    size_t pos = text[0] == '-' ? 1 : 0;
    if (pos == text.size()) {
        problem = "no digits";
        return std::nullopt;
    }
    const bool negative = pos == 1;
    // Accumulate as a negative value so that the most negative number is reachable.
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            problem = "not a number of seconds or an ISO 8601 time";
            return std::nullopt;
        }
        const int digit = c - '0';
        // Checks before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, a digit of 8 still fits and gives exactly the minimum, while for 9
        // the bound becomes -922337203685477579 and the number is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            problem = "out of range";
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 has no positive int64_t, so negating the minimum would overflow.
        if (value == std::numeric_limits<int64_t>::min()) {
            problem = "out of range";
            return std::nullopt;
        }
        value = -value;
    }
    // The toolkit clock reserves the most negative value for "not pinned".
    if (value == std::numeric_limits<int64_t>::min()) {
        problem = "out of range";
        return std::nullopt;
    }
    return value;
}

} // namespace

// The month must be 1 to 12, as it indexes the table. By the leap rule February has 29 days in
// 2000 but 28 in 1900.
unsigned ORVTimeArgument::daysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Counts days from 1970-01-01 in the Gregorian calendar, in 400-year eras of 146097 days. For
// 1970-01-01 itself the shifted year is 1969: era 4, year 369 of the era, day 306 of the year, so
// 584388 + 135080 - 719468 = 0.
int64_t ORVTimeArgument::daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Shift the year to start in March so that the leap day is the last of the year.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so 399 is subtracted from negative years to round down:
    // year -1 belongs to era -1 as its year 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<int64_t> ORVTimeArgument::parse(const std::string& text, std::string& problem) {
    const std::optional<int64_t> instant = parseAnyInstant(text, problem);
    if (!instant)
        return instant;
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    static const int64_t earliest = daysFromCivil(1, 1, 1) * 86400;
    static const int64_t latest = daysFromCivil(10000, 1, 1) * 86400 - 1;
    // Checked on the UTC result, so 0001-01-01T00:00:00+01:00 is refused: it falls an hour before
    // the earliest instant.
    if (*instant < earliest || *instant > latest) {
        problem = "outside the years 1 to 9999 that certificate times can express";
        return std::nullopt;
    }
    return instant;
}

std::optional<int64_t> ORVTimeArgument::parseAnyInstant(const std::string& text,
                                                        std::string& problem) {
    if (text.empty()) {
        problem = "the time is empty";
        return std::nullopt;
    }
    // The search starts at the second character so that a leading minus sign does not make "-5"
    // look like a date. The length test comes before text[4] is read.
    if (text.find('-', 1) == std::string::npos || text.size() < 10 || text[4] != '-')
        return parseSeconds(text, problem);

    const std::string expected =
        "expected YYYY-MM-DD, YYYY-MM-DDThh:mm:ssZ (or an offset such as +02:00) or seconds "
        "since the epoch";
    size_t pos = 0;
    unsigned year = 0, month = 0, day = 0;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, day)) {
        problem = expected;
        return std::nullopt;
    }
    if (month < 1 || month > 12) {
        problem = "month " + std::to_string(month) + " does not exist";
        return std::nullopt;
    }
    // The month was checked first because daysInMonth relies on it. 2023-02-29 is refused here,
    // 2024-02-29 is not.
    if (day < 1 || day > daysInMonth(year, month)) {
        problem = "day " + std::to_string(day) + " does not exist in " + text.substr(0, 7);
        return std::nullopt;
    }
    int64_t seconds = daysFromCivil(year, month, day) * 86400;
    // A date alone means midnight UTC; once a time of day follows, a zone is required.
    if (pos == text.size())
        return seconds;

    unsigned hour = 0, minute = 0, second = 0;
    if (!expect(text, pos, 'T') || !digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !digits(text, pos, 2, minute) || !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
        problem = expected;
        return std::nullopt;
    }
    // A leap second written as 60 is refused too.
    if (hour > 23 || minute > 59 || second > 59) {
        problem = "time of day " + text.substr(11, 8) + " does not exist";
        return std::nullopt;
    }
    seconds += hour * 3600 + minute * 60 + second;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        // A fraction needs at least one digit and is then dropped, so 12:00:00.9 counts as
        // 12:00:00.
        const size_t start = ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos == start) {
            problem = expected;
            return std::nullopt;
        }
    }
    if (pos < text.size() && text[pos] == 'Z' && pos + 1 == text.size())
        return seconds;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        // The sign is that of the offset and is subtracted below: 2024-01-01T00:30:00+02:00
        // becomes 2023-12-31T22:30:00Z.
        const int sign = text[pos] == '+' ? 1 : -1;
        ++pos;
        unsigned offsetHour = 0, offsetMinute = 0;
        if (digits(text, pos, 2, offsetHour) && expect(text, pos, ':') &&
            digits(text, pos, 2, offsetMinute) && pos == text.size()) {
            if (offsetHour > 23 || offsetMinute > 59) {
                problem = "UTC offset out of range";
                return std::nullopt;
            }
            // Local time minus its offset is UTC.
            return seconds - sign * static_cast<int64_t>(offsetHour * 3600 + offsetMinute * 60);
        }
    }
    problem = pos >= text.size() ? "the time zone is missing (add Z for UTC)" : expected;
    return std::nullopt;
}
