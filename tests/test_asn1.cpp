// The DER object model: primitives, tagging, OPTIONAL/DEFAULT, remembered encodings and the
// decoder's strictness on malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"

using orvtest::Bytes;
using orvtest::encode;
using orvtest::view;
using namespace orverr;

namespace {

// A small SEQUENCE exercising OPTIONAL, DEFAULT, explicit and implicit tags.
//   Sample ::= SEQUENCE {
//       flag    BOOLEAN DEFAULT FALSE,
//       number  INTEGER,
//       label   [0] EXPLICIT UTF8String OPTIONAL,
//       blob    [1] IMPLICIT OCTET STRING OPTIONAL,
//       items   [2] EXPLICIT SEQUENCE OF INTEGER OPTIONAL }
struct Sample : ORVASNSequence {
    // The order of the register_child calls is the order of the fields in the encoding, for
    // writing and for reading, so it has to follow the ASN.1 definition above. number gets neither
    // set_default nor set_optional and is therefore the one mandatory field.
    Sample() {
        register_child(&flag);
        register_child(&number);
        register_child(&label);
        register_child(&blob);
        register_child(&items);
        flag.set_default(false);
        label.set_optional();
        blob.set_optional();
        items.set_optional();
    }
    ORVASNBoolean flag;
    ORVASNInteger number;
    // An explicit wrapper puts its own header around the inner one: "hi" in label is written as a0
    // 04 0c 02 68 69. The implicit tag of blob replaces the inner tag instead, so two octets there
    // start with 81 02 and the OCTET STRING tag 04 does not appear.
    ORVASNExplicit<ORVASNUTF8String, ORVASN_CONTEXT, 0> label;
    ORVASNImplicit<ORVASNOctetString, ORVASN_CONTEXT, 1> blob;
    ORVASNExplicit<ORVASNSequenceOf<ORVASNInteger>, ORVASN_CONTEXT, 2> items;
};

} // namespace

TEST(Asn1Primitives, IntegerValuesAndEncodings) {
    // content is the value part alone, to which the loop adds the header. rc is what get_value
    // returns, not read: the nine-octet value, 2^64, decodes without error and is refused only
    // when it has to fit a long.
    struct Case {
        Bytes content;
        long value;
        int rc;
    } cases[] = {
        {{0x00}, 0, 0},
        {{0x7f}, 127, 0},
        {{0x00, 0x80}, 128, 0},
        {{0x80}, -128, 0},
        {{0xff}, -1, 0},
        {{0xff, 0x7f}, -129, 0},
        {{0x00, 0x00, 0x7f}, 127, 0}, // superfluous leading octets are accepted
        {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, LONG_MAX, 0},
        {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, ASN_VALUE_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.content));
        Bytes in = orvtest::tlv(0x02, c.content);
        ORVASNInteger i;
        ASSERT_EQ(i.read(view(in)), 0);
        long v = 0;
        EXPECT_EQ(i.get_value(v), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        }
        // The case 00 00 7f shows the point: it reads as 127, yet it is written back with all
        // three octets, because the received bytes are kept until the value is set.
        EXPECT_EQ(encode(i), in) << "an unchanged value is written as received";
    }
    ORVASNInteger empty;
    EXPECT_EQ(empty.read(view(Bytes{0x02, 0x00})), ASN_BAD_VALUE);

    ORVASNInteger n;
    // Values that were set get the shortest two's complement form. One octet reaches from -128 to
    // 127, so -129 needs ff 7f, and 128 needs a leading 00 because 80 alone would read as -128.
    n.set_value(-129);
    EXPECT_EQ(encode(n), (Bytes{0x02, 0x02, 0xff, 0x7f}));
    n.set_value(128);
    EXPECT_EQ(encode(n), (Bytes{0x02, 0x02, 0x00, 0x80}));
    int small = 0;
    // 2^40 fits a long but not an int, so the overload chosen by the type of small has to report
    // the range instead of cutting the value down.
    n.set_value(1L << 40);
    EXPECT_EQ(n.get_value(small), ASN_VALUE_RANGE);

    // Both hold 5, in different encodings, so the comparison has to go by value. The later steps
    // rule out shortcuts: -5 is the single octet fb, larger than 05 as an unsigned octet, and 300
    // takes two octets, as many as a has.
    ORVASNInteger a, b;
    ASSERT_EQ(a.read(view(Bytes{0x02, 0x02, 0x00, 0x05})), 0);
    ASSERT_EQ(b.read(view(Bytes{0x02, 0x01, 0x05})), 0);
    EXPECT_EQ(ORVASNInteger::compareValue(a, b), 0);
    b.set_value(-5);
    EXPECT_GT(ORVASNInteger::compareValue(a, b), 0);
    b.set_value(300);
    EXPECT_LT(ORVASNInteger::compareValue(a, b), 0);
}

// Strict DER allows only ff for TRUE. The reader is lenient about the octet's value but not about
// the length, which must be exactly one. The lenient 01 survives only in the remembered encoding:
// forgetEncoding drops those bytes while the value stays, so the next write builds ff from it.
TEST(Asn1Primitives, BooleanAcceptsAnyNonZeroTrueAndWritesCanonicalAfterChange) {
    ORVASNBoolean b;
    ASSERT_EQ(b.read(view(Bytes{0x01, 0x01, 0x01})), 0);
    bool v = false;
    ASSERT_EQ(b.get_value(v), 0);
    EXPECT_TRUE(v);
    EXPECT_EQ(encode(b), (Bytes{0x01, 0x01, 0x01}));
    b.forgetEncoding();
    EXPECT_EQ(encode(b), (Bytes{0x01, 0x01, 0xff}));
    EXPECT_EQ(b.read(view(Bytes{0x01, 0x02, 0xff, 0xff})), ASN_BAD_VALUE);
    EXPECT_EQ(b.read(view(Bytes{0x01, 0x00})), ASN_BAD_VALUE);
}

TEST(Asn1Primitives, BitStringsAndNamedBits) {
    ORVASNBitString s;
    // The first content octet counts the unused bits at the end, and bit 0 is the most significant
    // bit of the next octet. 84 is 1000 0100: with two bits unused, six remain, of which 0 and 5
    // are set. Bit 7 lies in the unused part and reads as not set rather than as an error.
    ASSERT_EQ(s.read(view(Bytes{0x03, 0x02, 0x02, 0x84})), 0); // bits 0 and 5 of 6
    ORVASNCBuffer bits;
    size_t n = 0;
    ASSERT_EQ(s.get_value(bits, n), 0);
    EXPECT_EQ(n, 6u);
    EXPECT_TRUE(s.is_set(0));
    EXPECT_TRUE(s.is_set(5));
    EXPECT_FALSE(s.is_set(1));
    EXPECT_FALSE(s.is_set(7));

    // set_bit grows and shrinks the string, since DER writes named bits without trailing zeros.
    // Bit 8 is the first bit of a second octet, which gives 7 unused bits and 84 80; clearing it
    // makes bit 5 the last one set again, so the length falls back to six bits.
    ORVASNBitString named;
    named.set_bit(0, true);
    named.set_bit(5, true);
    EXPECT_EQ(encode(named), (Bytes{0x03, 0x02, 0x02, 0x84}));
    named.set_bit(8, true);
    EXPECT_EQ(encode(named), (Bytes{0x03, 0x03, 0x07, 0x84, 0x80}));
    named.set_bit(8, false);
    EXPECT_EQ(encode(named), (Bytes{0x03, 0x02, 0x02, 0x84})) << "no trailing zero bits";

    struct Bad {
        Bytes in;
    } bad[] = {
        {{0x03, 0x00}},             // no unused-bits octet
        {{0x03, 0x01, 0x01}},       // unused bits without any bit octet
        {{0x03, 0x02, 0x08, 0x00}}, // more than 7 unused bits
        {{0x03, 0x02, 0x01, 0x01}}, // an unused bit that is set
    };
    for (const auto& c : bad)
        EXPECT_EQ(s.read(view(c.in)), ASN_BAD_BITSTRING);
}

TEST(Asn1Primitives, ObjectIdentifiers) {
    ORVASNObjectID oid;
    // The first two arcs share one number, 40 * 1 + 2 = 42 = 2a. Larger arcs are split into groups
    // of seven bits with the top bit set on all but the last octet: 840 = 6 * 128 + 72 becomes 86
    // 48, and 113549 becomes 86 f7 0d.
    ASSERT_EQ(oid.set_value("1.2.840.113549.1.1.11"), 0);
    EXPECT_EQ(encode(oid),
              (Bytes{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}));
    EXPECT_EQ(oid.toString(), "1.2.840.113549.1.1.11");
    EXPECT_TRUE(oid.is_equal(ORVASNOID::VALUE_sha256WithRSAEncryption, 7));
    EXPECT_FALSE(oid.is_equal(ORVASNOID::VALUE_sha256WithRSAEncryption, 6)) << "arc count counts";
    EXPECT_FALSE(oid.is_equal(ORVASNOID::VALUE_sha1WithRSAEncryption, 7));

    const unsigned long* arcs = nullptr;
    int count = 0;
    ASSERT_EQ(oid.get_value(arcs, count), 0);
    ASSERT_EQ(count, 7);
    EXPECT_EQ(arcs[2], 840u);
    EXPECT_EQ(arcs[3], 113549u);

    // The last arc is 2^64 - 1, the largest an unsigned 64-bit arc can hold. Under first arc 2 the
    // second may exceed 39: 2.999 is written as 80 + 999 = 1079, octets 88 37, and reading has to
    // split that back into 2 and 999.
    ORVASNObjectID big;
    ASSERT_EQ(big.set_value("2.999.18446744073709551615"), 0);
    EXPECT_EQ(big.toString(), "2.999.18446744073709551615");
    ORVASNObjectID reread;
    ASSERT_EQ(reread.read(view(encode(big))), 0);
    EXPECT_TRUE(reread.is_equal(big));
    EXPECT_NE(ORVASNObjectID::compare(reread, oid), 0);
    EXPECT_EQ(ORVASNObjectID::compare(reread, big), 0);

    // Besides bad syntax this covers the limits of the first two arcs: there must be at least two,
    // the first is at most 2, and below 0 or 1 the second is at most 39.
    for (const char* text : {"", "1", "3.1", "1.40", "1..2", "1.2.", "a.b", "1.2.x"})
        EXPECT_NE(big.set_value(text), 0) << text;

    struct Bad {
        Bytes in;
    } bad[] = {
        {{0x06, 0x00}},                   // empty
        {{0x06, 0x02, 0x2a, 0x86}},       // last arc unterminated
        {{0x06, 0x03, 0x2a, 0x80, 0x01}}, // arc with a leading 0x80 octet
        {{0x06, 0x02, 0x80, 0x01}},       // first arc not in shortest form
    };
    for (const auto& c : bad)
        EXPECT_EQ(oid.read(view(c.in)), ASN_BAD_OID);
}

TEST(Asn1Primitives, PackedIdentifiersAreEqualExactlyWhenTheIdentifiersAre) {
    static_assert(orvOidPacked(ORVASNOID::VALUE_KeyUsage, 4) == 0x0300000000551D0FULL);
    const std::vector<std::vector<unsigned long>> oids = {
        {2, 5, 29, 15},
        {2, 5, 29, 35},
        {2, 5, 29, 32, 0},
        {1, 2},
        {2, 999},
        {2, 5, 29, 128},
        {1, 3, 6, 1, 5, 5, 7},          // seven octets: still packed
        {1, 3, 6, 1, 5, 5, 7, 1},       // eight: not packed
        {1, 3, 6, 1, 4, 1, 311, 21, 7}, // a long one
        {2, 5, 29, 2097151},
    };
    for (const auto& a : oids) {
        ORVASNObjectID decoded;
        ASSERT_EQ(decoded.set_value(a.data(), static_cast<int>(a.size())), 0);
        const uint64_t packed = orvOidPacked(a.data(), static_cast<int>(a.size()));
        EXPECT_EQ(decoded.packed(), packed) << decoded.toString();
        // Zero is the answer for an identifier that does not fit, since only seven octets are left
        // beside the length. What counts is encoded octets, not arcs: 1.3.6.1.4.1.311.21.7 has
        // nine arcs and also nine octets, because 1.3 share one and 311 takes two.
        EXPECT_EQ(packed == 0, decoded.get_content().length() > 7) << decoded.toString();
        for (const auto& b : oids) {
            const uint64_t other = orvOidPacked(b.data(), static_cast<int>(b.size()));
            // A zero on either side says nothing about equality, since two different long
            // identifiers both pack to zero. Callers have to fall back to comparing the arcs then.
            if (packed != 0 && other != 0) {
                EXPECT_EQ(packed == other, a == b) << decoded.toString();
            }
        }
    }
    // An identifier that was never set has no content and gives the same zero as one too long to
    // pack.
    EXPECT_EQ(ORVASNObjectID().packed(), 0u);
}

TEST(Asn1Primitives, StringsAndDirectoryString) {
    EXPECT_EQ(ORVASNIA5String::toUpper('a'), 'A');
    EXPECT_EQ(ORVASNIA5String::toUpper('z'), 'Z');
    EXPECT_EQ(ORVASNIA5String::toUpper('-'), '-');
    EXPECT_EQ(ORVASNIA5String::toUpper(0xe4), 0xe4) << "IA5 case mapping is ASCII only";

    ORVASNUTF8String u;
    // c3 a4 is the two-octet form of U+00E4. The lone c3 announces a second octet that does not
    // follow, and c0 80 spells U+0000 in two octets where one is enough.
    EXPECT_EQ(u.read(view(Bytes{0x0c, 0x02, 0xc3, 0xa4})), 0);
    EXPECT_EQ(u.read(view(Bytes{0x0c, 0x01, 0xc3})), ASN_BAD_STRING);
    EXPECT_EQ(u.read(view(Bytes{0x0c, 0x02, 0xc0, 0x80})), ASN_BAD_STRING) << "overlong form";
    ORVASNIA5String ia5;
    EXPECT_EQ(ia5.read(view(Bytes{0x16, 0x01, 0xe4})), ASN_BAD_STRING);
    ORVASNBMPString bmp;
    // BMPString characters take two octets each, so an odd length cannot be valid. get_text turns
    // them into UTF-8, where the second character, 00 e4, becomes c3 a4.
    EXPECT_EQ(bmp.read(view(Bytes{0x1e, 0x03, 0x00, 0x41, 0x00})), ASN_BAD_STRING);
    ASSERT_EQ(bmp.read(view(Bytes{0x1e, 0x04, 0x00, 0x41, 0x00, 0xe4})), 0);
    std::string text;
    ASSERT_EQ(bmp.get_text(text), 0);
    EXPECT_EQ(text, "A\xc3\xa4");

    // The alternative is picked by the tag, and get_codeset returns that tag's number: 22 for
    // IA5String, 19 for PrintableString. Each read replaces the former choice, and an INTEGER
    // matches no alternative.
    ORVASNDirectoryString ds;
    ASSERT_EQ(ds.read(view(orvtest::derIa5("a@b"))), 0);
    EXPECT_EQ(ds.get_codeset(), 22u);
    ASSERT_EQ(ds.read(view(orvtest::derPrintable("Org"))), 0);
    EXPECT_EQ(ds.get_codeset(), 19u);
    EXPECT_EQ(encode(ds), orvtest::derPrintable("Org"));
    EXPECT_EQ(ds.read(view(orvtest::derInteger(1))), ASN_TAG_MISMATCH);
}

TEST(Asn1Times, UtcYearsGeneralizedAndCalendarChecks) {
    // UTCTime has two year digits: 50 to 99 mean 19xx and 00 to 49 mean 20xx. So 49 gives the last
    // second of 2049 and 50 the first of 1950, before the epoch and thus negative. A fraction is
    // accepted in GeneralizedTime but does not count in the seconds, though encode still gives it
    // back.
    struct Case {
        Bytes in;
        int rc;
        int64_t seconds;
    } cases[] = {
        {orvtest::tlv(0x17, Bytes{'4', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'}),
         0, 2524607999},
        {orvtest::tlv(0x17, Bytes{'5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}),
         0, -631152000},
        {orvtest::tlv(0x17, Bytes{'7', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}),
         0, 0},
        {orvtest::tlv(0x18, Bytes{'2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0',
                                  '0', 'Z'}),
         0, 2524608000},
        {orvtest::tlv(0x18, Bytes{'2', '0', '2', '4', '0', '2', '2', '9', '1', '2', '0', '0', '0',
                                  '0', '.', '5', 'Z'}),
         0, 1709208000},
        // Malformed: no seconds, no Z, 30 February, 60 seconds, fraction ending in 0, local time.
        {orvtest::tlv(0x17, Bytes{'7', '0', '0', '1', '0', '1', '0', '0', '0', '0', 'Z'}),
         ASN_BAD_TIME, 0},
        {orvtest::tlv(0x17, Bytes{'7', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '0'}),
         ASN_BAD_TIME, 0},
        {orvtest::tlv(0x17, Bytes{'2', '1', '0', '2', '3', '0', '0', '0', '0', '0', '0', '0', 'Z'}),
         ASN_BAD_TIME, 0},
        {orvtest::tlv(0x17, Bytes{'2', '1', '0', '1', '0', '1', '0', '0', '0', '0', '6', '0', 'Z'}),
         ASN_BAD_TIME, 0},
        {orvtest::tlv(0x18, Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0',
                                  '0', '.', '5', '0', 'Z'}),
         ASN_BAD_TIME, 0},
        {orvtest::tlv(0x18,
                      Bytes{'2', '0', '2', '4', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0'}),
         ASN_BAD_TIME, 0},
    };
    for (const auto& c : cases) {
        // The text starts at octet 2 because each of these values has a one-octet tag and a
        // one-octet length.
        SCOPED_TRACE(std::string(c.in.begin() + 2, c.in.end()));
        ORVASNPelanTime t;
        ASSERT_EQ(t.read(view(c.in)), c.rc);
        if (c.rc)
            continue;
        int64_t s = 0;
        ASSERT_EQ(t.get_value(s), 0);
        EXPECT_EQ(s, c.seconds);
        EXPECT_EQ(encode(t), c.in);
    }
}

TEST(Asn1Times, SetValueChoosesTheFormAndComparesChronologically) {
    ORVASNPelanTime t;
    // The form follows the year: UTCTime covers 1950 to 2049, anything outside needs the
    // four-digit year. The three values sit directly at those edges, 2524607999 and 2524608000 one
    // second apart, and -631152001 one second before 1950.
    ASSERT_EQ(t.set_value(2524607999), 0); // last second of 2049
    EXPECT_EQ(t.selected(), ORVASNPelanTime::UTC);
    ASSERT_EQ(t.set_value(2524608000), 0); // 2050
    EXPECT_EQ(t.selected(), ORVASNPelanTime::GENERALIZED);
    EXPECT_EQ(encode(t), orvtest::derTime(2524608000, orvtest::TimeForm::Generalized));
    ASSERT_EQ(t.set_value(-631152001), 0); // 1949
    EXPECT_EQ(t.selected(), ORVASNPelanTime::GENERALIZED);

    // u and g use different forms and differ by one second, so the order has to come from the
    // instants, not from the text: "010909..." and "20010909..." would not compare usefully.
    ORVASNPelanTime u, g;
    ASSERT_EQ(u.read(view(orvtest::derTime(1000000000, orvtest::TimeForm::UTC))), 0);
    ASSERT_EQ(g.read(view(orvtest::derTime(1000000001, orvtest::TimeForm::Generalized))), 0);
    EXPECT_LT(ORVASNPelanTime::compare(u, g), 0);
    EXPECT_GT(ORVASNPelanTime::compare(g, u), 0);
    ORVASNGeneralizedTime asGen;
    ASSERT_EQ(u.get_value(asGen), 0);
    EXPECT_EQ(asGen.get_text(), "20010909014640Z");
}

// A time read from DER and then set, read again, cleared or set to a value of the other form
// gives its new value each time (what was read is not answered once the content changed).
TEST(Asn1Times, AReadTimeGivesItsNewValueAfterEveryChange) {
    ORVASNPelanTime t;
    ASSERT_EQ(t.read(view(orvtest::derTime(1000000000, orvtest::TimeForm::UTC))), 0);
    int64_t s = 0;
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_EQ(s, 1000000000);
    // This sets the chosen alternative directly, past t. The new seconds have to show through t
    // all the same, so t may not go on answering with the value it got when reading.
    ASSERT_EQ(t.utcTime.set_value(1000000060), 0);
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_EQ(s, 1000000060);
    ASSERT_EQ(t.read(view(orvtest::derTime(1500000000, orvtest::TimeForm::UTC))), 0);
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_EQ(s, 1500000000);
    ASSERT_EQ(t.set_value(2524608000), 0); // the generalized form
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_EQ(s, 2524608000);
    ASSERT_EQ(t.set_value(1600000000), 0); // back to the UTC form
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_EQ(s, 1600000000);

    ORVASNUTCTime utc;
    ASSERT_EQ(utc.read(view(orvtest::derTime(1000000000, orvtest::TimeForm::UTC))), 0);
    // Marking the value absent must also make get_value fail; the seconds of the earlier read may
    // not linger. Setting it afterwards makes it present again.
    utc.set_present(false);
    EXPECT_NE(utc.get_value(s), 0);
    ASSERT_EQ(utc.set_value(1700000000), 0);
    ASSERT_EQ(utc.get_value(s), 0);
    EXPECT_EQ(s, 1700000000);
}

TEST(Asn1Times, ComparingWithAnInstantOrdersAsComparingWithATimeHoldingIt) {
    // none is never set, so the overload taking an instant has to agree with the other one for an
    // empty time too.
    ORVASNPelanTime u, g, none;
    ASSERT_EQ(u.read(view(orvtest::derTime(1000000000, orvtest::TimeForm::UTC))), 0);
    ASSERT_EQ(g.read(view(orvtest::derTime(2524608000, orvtest::TimeForm::Generalized))), 0);
    for (const ORVASNPelanTime* t : {&u, &g, &none})
        for (const int64_t instant :
             {int64_t{-631152001}, int64_t{999999999}, int64_t{1000000000}, int64_t{1000000001},
              int64_t{2524607999}, int64_t{2524608000}, int64_t{2524608001}}) {
            ORVASNPelanTime held;
            ASSERT_EQ(held.set_value(instant), 0);
            // The results themselves are compared, not just their signs. The instants lie just
            // before, at and just after both times, and held changes its form with the year, so
            // comparisons within one form and across forms both occur.
            EXPECT_EQ(ORVASNPelanTime::compare(*t, instant), ORVASNPelanTime::compare(*t, held))
                << instant;
        }
}

TEST(Asn1Times, NowIsTheClockAsSetNowHoldsItAndRefusesWhatNoTimeCanHold) {
    int64_t s = 0;
    ORVCMSGlobal::instance().pinClock(1700000000);
    ASSERT_EQ(ORVASNPelanTime::now(s), 0);
    EXPECT_EQ(s, 1700000000);
    // Years in both forms have at most four digits, so 9999 is the last one. now has to refuse the
    // instant just as set_now does, although a plain count of seconds could hold it.
    ORVCMSGlobal::instance().pinClock(253402300800); // year 10000
    ORVASNPelanTime t;
    EXPECT_NE(t.set_now(), 0);
    EXPECT_NE(ORVASNPelanTime::now(s), 0);
    // The pinned clock belongs to the global instance, not to this test, so it has to be released
    // before other tests ask for the time.
    ORVCMSGlobal::instance().unpinClock();
}

TEST(Asn1Times, SetNowReadsThePinnedClock) {
    ORVCMSGlobal::instance().pinClock(1700000000);
    ORVASNPelanTime t;
    ASSERT_EQ(t.set_now(), 0);
    int64_t s = 0;
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_EQ(s, 1700000000);
    ORVCMSGlobal::instance().unpinClock();
    ASSERT_EQ(t.set_now(), 0);
    ASSERT_EQ(t.get_value(s), 0);
    EXPECT_GT(s, 1700000000);
}

TEST(Asn1Composites, OptionalDefaultAndTaggedFields) {
    Sample s;
    s.number.set_value(5);
    EXPECT_EQ(encode(s), orvtest::seq({orvtest::derInteger(5)})) << "absent fields are omitted";

    // flag is set here, to the value that is its default. DER requires a default to be left out,
    // so what decides is the value and not whether somebody set it.
    s.flag.set_value(false);
    ASSERT_EQ(s.label->set_value("hi"), 0);
    s.blob.set_value(ORVASNCBuffer("\x01\x02", 2));
    Bytes expect =
        orvtest::seq({orvtest::derInteger(5), orvtest::explicitTag(0, orvtest::derUtf8("hi")),
                      orvtest::tlv(0x81, {0x01, 0x02})});
    EXPECT_EQ(encode(s), expect) << "a DEFAULT value is not written";

    s.flag.set_value(true);
    // Adding an element through the wrapper is enough to make the optional field present; no
    // set_present call is needed.
    s.items->add_child()->set_value(7);
    Bytes full = orvtest::seq({orvtest::derBool(true), orvtest::derInteger(5),
                               orvtest::explicitTag(0, orvtest::derUtf8("hi")),
                               orvtest::tlv(0x81, {0x01, 0x02}),
                               orvtest::explicitTag(2, orvtest::seq({orvtest::derInteger(7)}))});
    EXPECT_EQ(encode(s), full);

    Sample d;
    ASSERT_EQ(d.read(view(full)), 0);
    bool flag = false;
    ASSERT_EQ(d.flag.get_value(flag), 0);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(d.label.is_present());
    EXPECT_TRUE(d.blob.is_present());
    ASSERT_EQ(d.items->get_child_count(), 1);
    long item = 0;
    ASSERT_EQ(d.items->get_child(0)->get_value(item), 0);
    EXPECT_EQ(item, 7);

    Sample minimal;
    ASSERT_EQ(minimal.read(view(orvtest::seq({orvtest::derInteger(9)}))), 0);
    ASSERT_EQ(minimal.flag.get_value(flag), 0);
    EXPECT_FALSE(flag) << "an absent DEFAULT reads as its default";
    EXPECT_FALSE(minimal.label.is_present());
    EXPECT_FALSE(minimal.label.get().is_present()) << "the wrapped value of an absent field";
    EXPECT_FALSE(minimal.items.is_present());

    // An optional wrapper around an empty list is omitted, never written as an empty list.
    Sample empty;
    // Here presence is set by hand while the list has no element. The wrapper is left out together
    // with the list, so no a2 02 30 00 appears.
    empty.number.set_value(1);
    empty.items.set_present(true);
    EXPECT_EQ(encode(empty), orvtest::seq({orvtest::derInteger(1)}));
}

TEST(Asn1Composites, RememberedEncodingIsDroppedUpToTheRootOnChange) {
    // A received encoding with a BOOLEAN TRUE as 0x01 is kept as it is until something changes.
    Bytes in = orvtest::seq({orvtest::tlv(0x01, {0x01}), orvtest::derInteger(5),
                             orvtest::explicitTag(0, orvtest::derUtf8("a"))});
    Sample s;
    ASSERT_EQ(s.read(view(in)), 0);
    EXPECT_EQ(encode(s), in);
    // The change is made two levels down, in the string inside the wrapper. The wrapper and s must
    // both drop their remembered bytes, or s would still write "a"; flag was not touched and keeps
    // its 01.
    ASSERT_EQ(s.label->set_value("b"), 0);
    EXPECT_EQ(encode(s), orvtest::seq({orvtest::tlv(0x01, {0x01}), orvtest::derInteger(5),
                                       orvtest::explicitTag(0, orvtest::derUtf8("b"))}))
        << "unchanged siblings keep their bytes";
    // Called on the root, this reaches the children as well: flag loses its received 01 and is
    // written as ff, while all values stay as they were.
    s.forgetEncoding();
    EXPECT_EQ(encode(s), orvtest::seq({orvtest::derBool(true), orvtest::derInteger(5),
                                       orvtest::explicitTag(0, orvtest::derUtf8("b"))}));
}

TEST(Asn1Composites, ImplicitTaggingOfPolymorphicTypesIsRefused) {
    try {
        // An implicit tag would replace the very tag that tells the alternatives of a CHOICE
        // apart, and the reader could no longer choose. The constructor throws, so such a type
        // fails as soon as an object of it is made. An explicit tag leaves the inner one in place
        // and is allowed.
        ORVASNImplicit<ORVASNGeneralName, ORVASN_CONTEXT, 0> bad;
        FAIL() << "implicit tagging of a CHOICE must throw";
    } catch (const ORVASNException& e) {
        EXPECT_EQ(e.getError(), 82313230);
        EXPECT_EQ(e.getMessage(), "Attempted to implicitly tag polymorphic object");
    }
    EXPECT_THROW((ORVASNImplicit<ORVASNAny, ORVASN_CONTEXT, 1>()), ORVASNException);
    EXPECT_THROW((ORVASNImplicit<ORVASNx500Name, ORVASN_CONTEXT, 1>()), ORVASNException);
    EXPECT_NO_THROW((ORVASNExplicit<ORVASNGeneralName, ORVASN_CONTEXT, 1>()));
}

TEST(Asn1Composites, ChoiceSelectsByTagAndSetOfSortsFreshEncodings) {
    ORVASNGeneralName g;
    ASSERT_EQ(g.read(view(orvtest::tlv(0x82, {'a', '.', 'b'}))), 0);
    EXPECT_EQ(g.selected(), ORVASNGeneralName::DNS_NAME);
    ASSERT_EQ(g.read(view(orvtest::tlv(0x87, {10, 0, 0, 1}))), 0);
    EXPECT_EQ(g.selected(), ORVASNGeneralName::IP_ADDRESS);
    // The alternatives of GeneralName end at tag [8], so [9] selects nothing.
    EXPECT_EQ(g.read(view(orvtest::tlv(0x89, {1}))), ASN_TAG_MISMATCH);

    ORVASNGeneralName built;
    // At most one alternative is present: setting dNSName afterwards clears the URI. With nothing
    // selected there is no tag to write, so encoding fails instead of giving empty output.
    ASSERT_EQ(built.uniformResourceIdentifier.set_value("http://x"), 0);
    EXPECT_EQ(built.selected(), ORVASNGeneralName::URI) << "setting an alternative selects it";
    ASSERT_EQ(built.dNSName.set_value("y"), 0);
    EXPECT_EQ(built.selected(), ORVASNGeneralName::DNS_NAME);
    EXPECT_FALSE(built.uniformResourceIdentifier.is_present());
    EXPECT_EQ(encode(built), orvtest::tlv(0x82, {'y'}));
    ORVASNGeneralName none;
    ORVBuffer out;
    EXPECT_EQ(ORVASNUtility::getDEREncoding(none, out), ASN_NO_SELECTION);

    ORVASNSetOf<ORVASNInteger> set;
    // DER orders the elements of a SET OF by their encodings. 02 01 02 comes before 02 02 01 2c,
    // so 2 is written first although 300 was added first.
    set.add_child()->set_value(300);
    set.add_child()->set_value(2);
    EXPECT_EQ(encode(set), orvtest::tlv(0x31, orvtest::concat({orvtest::derInteger(2),
                                                               orvtest::derInteger(300)})));
    // Received out of order: accepted and kept as received.
    Bytes unsorted = orvtest::setOf({orvtest::derInteger(300), orvtest::derInteger(2)});
    ASSERT_EQ(set.read(view(unsorted)), 0);
    EXPECT_EQ(encode(set), unsorted);
}

TEST(Asn1Composites, HighTagNumbers) {
    using Tagged = ORVASNImplicit<ORVASNInteger, ORVASN_CONTEXT, 200>;
    Tagged t;
    t.set_value(1);
    Bytes enc = encode(t);
    // 9f is context class, primitive, with all five tag bits set, meaning that the number follows:
    // 200 = 1 * 128 + 72 gives 81 48. Then come length and value.
    EXPECT_EQ(enc, (Bytes{0x9f, 0x81, 0x48, 0x01, 0x01}));
    Tagged back;
    ASSERT_EQ(back.read(view(enc)), 0);
    EXPECT_EQ(back.read(view(Bytes{0x9f, 0x80, 0x81, 0x48, 0x01, 0x01})), ASN_BAD_TAG)
        << "high tag not in shortest form";
    EXPECT_EQ(back.read(view(Bytes{0x9f, 0x1e, 0x01, 0x01})), ASN_BAD_TAG)
        << "high-tag form for a number below 31";
    // 81 has its top bit set and so promises another tag octet, but the input ends there.
    EXPECT_EQ(back.read(view(Bytes{0x9f, 0x81})), ASN_TRUNCATED);
}

// Every malformed input returns a non-zero code; the input sits in an exactly sized buffer so
// that the sanitizer build catches any read past it.
TEST(Asn1Strictness, MalformedInputs) {
    orvtest::CertTemplate tmpl;
    tmpl.subject = orvtest::dn({{"CN", "Strict"}});
    tmpl.subjectKey = &orvtest::pooledEc(0);
    tmpl.add(orvtest::ext::basicConstraints(true, 1));
    const Bytes cert = orvtest::makeCert(tmpl);

    Bytes deep = orvtest::derNull();
    // 70 levels are more than the decoder allows and the 60 of shallow below are not, so the bound
    // lies between the two.
    for (int i = 0; i < 70; ++i)
        deep = orvtest::seq({deep});
    Bytes badOidCert = cert;
    {
        // The ecdsa-with-SHA256 OID of the signature algorithm: corrupt its first arc.
        const Bytes ecdsaOid = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
        // The search stops at the first match, the signature field inside the to-be-signed part.
        // The octet two further on is the first of the content; 80 there is a leading zero group,
        // which is not the shortest form.
        auto pos =
            std::search(badOidCert.begin(), badOidCert.end(), ecdsaOid.begin(), ecdsaOid.end());
        ASSERT_NE(pos, badOidCert.end());
        *(pos + 2) = 0x80;
    }
    Bytes lengthPastEnd = cert;
    // With the header 30 82 and two length octets, index 3 is the low one, so the certificate
    // claims one octet more than there is.
    lengthPastEnd[3] = static_cast<unsigned char>(lengthPastEnd[3] + 1);
    Bytes wrongTag = cert;
    wrongTag[0] = 0x31;

    struct Case {
        const char* what;
        Bytes in;
        // The code names the first problem met. Input cut behind an intact header counts as a
        // length past the end, while a cut inside the header counts as truncated. The deep nesting
        // ends in a tag mismatch here because a SEQUENCE stands where the serial number belongs,
        // long before the depth matters.
        int rc;
    } cases[] = {
        {"empty", {}, ASN_EMPTY_INPUT},
        {"header only", {0x30}, ASN_TRUNCATED},
        {"truncated by one", Bytes(cert.begin(), cert.end() - 1), ASN_LENGTH_PAST_END},
        {"truncated in the middle", Bytes(cert.begin(), cert.begin() + cert.size() / 2),
         ASN_LENGTH_PAST_END},
        {"length past the end", lengthPastEnd, ASN_LENGTH_PAST_END},
        {"long length truncated", {0x30, 0x82, 0x01}, ASN_TRUNCATED},
        {"indefinite length", orvtest::tlvIndefinite(0x30, orvtest::derNull()),
         ASN_INDEFINITE_LENGTH},
        {"non-minimal length",
         orvtest::tlvWithLength(0x30, orvtest::derLengthLong(2, 1), {0x05, 0x00}),
         ASN_NONMINIMAL_LENGTH},
        {"length with leading zero octet",
         orvtest::tlvWithLength(0x30, {0x82, 0x00, 0x02}, {0x05, 0x00}), ASN_NONMINIMAL_LENGTH},
        {"huge length",
         {0x30, 0x88, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         ASN_LENGTH_PAST_END},
        {"trailing bytes", orvtest::concat({cert, Bytes{0x00}}), ASN_TRAILING_DATA},
        {"wrong outer tag", wrongTag, ASN_TAG_MISMATCH},
        {"a SEQUENCE of something else", orvtest::seq({orvtest::derInteger(1)}), ASN_TAG_MISMATCH},
        {"bad OID encoding", badOidCert, ASN_BAD_OID},
        {"nesting beyond the bound", orvtest::seq({orvtest::seq({orvtest::seq({deep})})}),
         ASN_TAG_MISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty input still gets one octet, so that there is a real pointer to pass, while the
        // length given to read stays 0.
        auto exact = std::make_unique<unsigned char[]>(c.in.size() + (c.in.empty() ? 1 : 0));
        std::copy(c.in.begin(), c.in.end(), exact.get());
        ORVASNx509Certificate x;
        EXPECT_EQ(x.read(ORVASNCBuffer(exact.get(), c.in.size())), c.rc);
        EXPECT_FALSE(x.tbsCertificate.serialNumber.has_value()) << "a failed read leaves no value";
    }

    // Nesting beyond the bound inside an ANY (an extension-free place that accepts anything).
    ORVASNAny any;
    EXPECT_EQ(any.read(view(deep)), ASN_NESTING_TOO_DEEP);
    Bytes shallow = orvtest::derNull();
    for (int i = 0; i < 60; ++i)
        shallow = orvtest::seq({shallow});
    EXPECT_EQ(any.read(view(shallow)), 0);
}

TEST(Asn1Strictness, DecodesFromSharedBytesWithoutCopying) {
    orvtest::CertTemplate tmpl;
    tmpl.subject = orvtest::dn({{"CN", "Shared"}});
    tmpl.subjectKey = &orvtest::pooledEd25519(0);
    Bytes cert = orvtest::makeCert(tmpl);
    // shared holds its own copy of the bytes, so cert stays available for the comparison after the
    // caller's reference is gone.
    auto shared = std::make_shared<const std::vector<unsigned char>>(cert);
    ORVASNx509Certificate x;
    ASSERT_EQ(x.read(shared), 0);
    EXPECT_EQ(x.encoding().data(), shared->data()) << "the object views the caller's bytes";
    // The nested name also points into the shared buffer, behind the headers and fields in front
    // of it, which shows that inner values are views as well.
    EXPECT_EQ(x.tbsCertificate.subject.encoding().data() > shared->data(), true);
    shared.reset(); // the object keeps the bytes alive
    EXPECT_EQ(encode(x), cert);
}
