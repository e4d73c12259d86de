/*
 * Converts a 32-bit value to network byte order and formats Unix seconds as UTC text in the ctime
 * layout, without the trailing newline.
 */
#include "orvsys.h"

#include <chrono>
#include <cstdio>
#include <cstring>

// Reads the bytes in memory order as a big-endian number: a little-endian host turns 0x01020304
// into 0x04030201, a big-endian one returns it unchanged.
uint32_t orv_hton(uint32_t value) {
    unsigned char bytes[4];
    std::memcpy(bytes, &value, sizeof bytes);
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

ORVString orv_ctime(int64_t seconds) {
    using namespace std::chrono;
    // Civil-calendar arithmetic of our own: the C library's gmtime range and time_t width vary.
    constexpr int64_t kFirst = -62135596800; // 0001-01-01T00:00:00Z
    constexpr int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
    if (seconds < kFirst || seconds > kLast)
        return ORVString();

    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
    // rest -1, corrected to day -1 and 86399, which is 23:59:59 on 31 December 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    sys_days day{std::chrono::days{days}};
    year_month_day ymd{day};
    weekday wd{day};
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %s %2u %02d:%02d:%02d %d", kDays[wd.c_encoding()],
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<unsigned>(ymd.day()),
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60), static_cast<int>(ymd.year()));
    return ORVString(buf);
}
