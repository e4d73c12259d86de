/*
 * Compares the error table, the hex writer, the byte-order helper and the UTC time formatter with
 * expectations written out by hand or computed by the C library. The error tests run a hand-kept
 * list of codes, together with a name prefix chosen by number range, through the table's lookups,
 * so a new code must join that list to be checked. The remaining tests pair fixed edge cases with
 * a sweep over many values. No test leaves anything behind for another, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "orverrors.h"
#include "orvsys.h"
#include "orvutility.h"
#include "orvvalerrors.h"

namespace {

// Every code the toolkit and the validator report, written out independently of the table.
std::vector<int> allCodes() {
    std::vector<int> codes = {0,      571002, 571004, 571014, 571016, 571020, 571021,
                              571022, 572001, 572002, 572003, 572004, 572006};
    // The ASN.1 codes, 82313230 and 82313238 among them.
    for (int c = 0x4E80001; c <= 0x4E80017; ++c)
        codes.push_back(c);
    // These stand in no numeric order. A code entered twice is caught by the set in the first
    // test, not here.
    const int validator[] = {
        575001, 575002, 575003, 575004, 575005, 575009, 575010, 575011, 575012, 575013, 575014,
        575015, 575016, 575017, 575018, 575045, 575046, 575019, 575020, 575024, 575025, 575027,
        575028, 575029, 575030, 575023, 575035, 575036, 575038, 575041, 575042, 575043, 575032,
        575039, 575040, 575044, 575062, 575065, 575067, 575068, 575069, 575070, 575071, 575047,
        575048, 575051, 575063, 575056, 575057, 575058, 575059, 575060, 575061, 575049, 575050,
        575052, 575053, 575054, 575055, 575081, 575082, 575083, 575084, 575072, 575090, 575091};
    codes.insert(codes.end(), std::begin(validator), std::end(validator));
    return codes;
}

// Picks the prefix by number range: 575012 gives ORVVAL_ERR_ and 572003 gives ORVKRY_ERR_, while
// 571002 lies in no listed range and falls through to ORV_ERR_. Zero comes first because the
// success name carries no ERR part.
std::string expectedPrefix(int code) {
    if (code == 0)
        return "ORV_";
    if (code >= 575000 && code < 576000)
        return "ORVVAL_ERR_";
    if (code >= 572000 && code < 573000)
        return "ORVKRY_ERR_";
    if (code >= orverr::ASN_BASE && code < orverr::ASN_BASE + 0x100)
        return "ORVASN_ERR_";
    return "ORV_ERR_";
}

TEST(ErrorTable, EveryCodeHasADistinctNameAndAText) {
    std::map<std::string, int> names;
    std::set<int> seen;
    for (int code : allCodes()) {
        SCOPED_TRACE(code);
        // Stops at a repeated code, which would otherwise show up below as a misleading clash of
        // names.
        ASSERT_TRUE(seen.insert(code).second) << "code listed twice in the test";
        ASSERT_NE(ORVUtility::findError(code), nullptr);
        std::string name = ORVUtility::getErrorName(code).str();
        std::string text = ORVUtility::getErrorString(code).str();
        // With a start position of 0, rfind matches only at the very beginning, so this is a
        // starts-with test.
        EXPECT_EQ(name.rfind(expectedPrefix(code), 0), 0u) << name;
        EXPECT_GT(text.size(), 10u) << text;
        EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << text;
        EXPECT_EQ(text.back(), '.') << text;
        // The map keeps the code that first used a name, so a clash can report both codes.
        auto [it, fresh] = names.emplace(name, code);
        EXPECT_TRUE(fresh) << name << " is also the name of " << it->second;
    }
}

TEST(ErrorTable, FixedNamesAndNamedConstants) {
    EXPECT_EQ(ORVUtility::getErrorName(575012).str(), "ORVVAL_ERR_SIGNATURE_MISMATCH");
    EXPECT_EQ(ORVUtility::getErrorName(575062).str(), "ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED");
    EXPECT_EQ(orvval::SIGNATURE_MISMATCH, 575012);
    EXPECT_EQ(orvval::REVOCATIONSTATUS_UNDETERMINED, 575062);
    EXPECT_EQ(ORVUtility::getErrorName(orverr::ASN_IMPLICIT_POLYMORPHIC).str(),
              "ORVASN_ERR_IMPLICIT_POLYMORPHIC");
    EXPECT_EQ(orverr::ASN_UNSUPPORTED_VALUE, 82313238);
    EXPECT_EQ(ORVUtility::getErrorName(0).str(), "ORV_SUCCESS");
}

TEST(ErrorTable, UnknownCodes) {
    // 575006 falls in a gap between listed validator codes, and 82313240 is one past 0x4E80017,
    // the last ASN.1 code. Being inside a range must not be enough to be known.
    for (int code : {575006, 575000, 1, -1, 82313240, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ORVUtility::findError(code), nullptr);
        EXPECT_EQ(ORVUtility::getErrorName(code).str(), "UNKNOWN");
        EXPECT_EQ(ORVUtility::getErrorString(code).str(), "Unknown error " + std::to_string(code));
    }
}

TEST(HexString, UppercaseWithoutSeparators) {
    const struct {
        std::vector<unsigned char> bytes;
        const char* hex;
    } cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0F, 0xA0, 0xFF}, "0FA0FF"},
        {{0xDE, 0xAD, 0xBE, 0xEF, 0x01}, "DEADBEEF01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ORVUtility::binaryToHexString(ORVASNCBuffer(c.bytes)).str(), c.hex);
    EXPECT_EQ(ORVUtility::binaryToHexString(ORVASNCBuffer()).str(), "");

    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    std::string hex = ORVUtility::binaryToHexString(ORVASNCBuffer(all)).str();
    ASSERT_EQ(hex.size(), 512u);
    // Byte i takes the two characters at offset 2 * i: byte 10 must appear as "0A" at offset 20.
    for (int i = 0; i < 256; ++i) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", i);
        ASSERT_EQ(hex.substr(2 * i, 2), expected) << i;
    }
}

TEST(Hton, NetworkOrderToHost) {
    const unsigned char wire[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t raw;
    // Copying the bytes gives the value as the machine reads it from the wire, 0x78563412 on a
    // little-endian host, which the call must turn into 0x12345678.
    std::memcpy(&raw, wire, 4);
    EXPECT_EQ(orv_hton(raw), 0x12345678u);
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x01020304u, 0xA1B2C3D4u})
        EXPECT_EQ(orv_hton(v), ntohl(v)) << v;
}

TEST(Ctime, FixedFormatInUtc) {
    // The rows sit on edges: one second before the epoch, both sides of the signed 32-bit limit, a
    // leap day in a century year, and the first and last seconds accepted. The day is padded with
    // a space, the year not at all.
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},
        {-1, "Wed Dec 31 23:59:59 1969"},
        {2147483647, "Tue Jan 19 03:14:07 2038"},
        {2147483648, "Tue Jan 19 03:14:08 2038"},
        {951782400, "Tue Feb 29 00:00:00 2000"},
        {1797963140, "Tue Dec 22 18:12:20 2026"},
        {253402300799, "Fri Dec 31 23:59:59 9999"},
        {-62135596800, "Mon Jan  1 00:00:00 1"},
        {-2208988800, "Mon Jan  1 00:00:00 1900"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv_ctime(c.seconds).str(), c.text) << c.seconds;
}

TEST(Ctime, OutOfRangeIsEmpty) {
    // The first two values lie one second outside the accepted years 1 to 9999.
    for (int64_t s : {int64_t{253402300800}, int64_t{-62135596801},
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
        EXPECT_EQ(orv_ctime(s).str(), "") << s;
}

TEST(Ctime, AgreesWithTheCLibraryAcrossCenturies) {
    // The step is 37 days plus 3671 seconds, so the time of day and the weekday shift between
    // samples. The range runs from 1811 to 2223, where years have four digits and strftime's %Y
    // agrees with the unpadded year.
    for (int64_t s = -5000000000; s < 8000000000; s += 86400 * 37 + 3671) {
        std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char expected[64];
        std::strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y", &tm);
        ASSERT_EQ(orv_ctime(s).str(), expected) << s;
    }
}

} // namespace
