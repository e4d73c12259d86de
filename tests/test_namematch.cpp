// General-name matching against constraint names, the name-constraint state (narrowing by
// permitted subtrees, merging of excluded subtrees) and the comparison budget, tested directly
// on names and name-constraints extensions made by OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asnx509ext.h"
#include "orvasntest.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvnamestate.h"
#include "orvtesttext.h"
#include "orvtracecapture.h"
#include "orvvalerrors.h"

namespace {

using namespace orvtest;

// One general name as the toolkit decodes it from OpenSSL's encoding.
std::unique_ptr<ORVASNGeneralName> decodeGeneralName(const GeneralName& g) {
    // The name is encoded as a one-element list and the list's outer tag and length are then
    // stripped, so what remains is that single element's own encoding. A list of two or more names
    // could not be decoded this way as one general name.
    return decodeAs<ORVASNGeneralName>(tlvContent(generalNamesDer({g})), "general name");
}

// A name-constraints extension value made by OpenSSL, decoded by the toolkit.
std::unique_ptr<ORVASNXNameConstraints> constraints(const GeneralNames& permitted,
                                                    const GeneralNames& excluded = {}) {
    // The excluded list defaults to empty, so a test about permitted subtrees passes a single
    // list. A test about excluded subtrees alone has to pass an explicit empty first list, as in
    // constraints({}, {...}).
    return decodeAs<ORVASNXNameConstraints>(ext::nameConstraints(permitted, excluded).value,
                                            "name constraints");
}

// The names held for one form, in set order, as text.
std::vector<std::string> held(const ORVNameState& state, int form) {
    // The result is empty both for a form whose set is universal and for one whose set holds
    // nothing, since a universal set lists no names. Callers that need to tell the two apart must
    // also ask isUniversal() or isEmpty(), as the narrowing test does.
    std::vector<std::string> names;
    for (const ORVASNGeneralName* n : state.get(form))
        names.push_back(n->toString());
    return names;
}

// Runs fn and requires an ORVVALException with exactly this code and message. A normal return is
// recorded as a failure without ending the test, so the remaining rows of a table still run. An
// exception of another type is not caught here and reaches the test framework, which fails the
// test.
template <class Fn> void expectVALError(Fn fn, int code, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no exception, expected " << code;
    } catch (const ORVVALException& e) {
        EXPECT_EQ(e.getError(), code);
        EXPECT_EQ(e.getMessage(), message);
    }
}

// ---------------------------------------------------------------------------------------------
// Matching rules, one table per form

// What matching one name against one constraint answers: within it, outside it, or refused
// because the name (NAME_MALFORMED) or the constraint (SUBTREE_MALFORMED) cannot be read as
// its form has it, which neither true nor false would answer safely for both the permitted and
// the excluded test.
enum class Verdict { WITHIN, OUTSIDE, NAME_REFUSED, CONSTRAINT_REFUSED };
// One-letter aliases keep each table row on one line. They are visible to all the tests below, so
// a local variable with the same letter would hide one of them.
constexpr Verdict W = Verdict::WITHIN;
constexpr Verdict O = Verdict::OUTSIDE;
constexpr Verdict N = Verdict::NAME_REFUSED;
constexpr Verdict C = Verdict::CONSTRAINT_REFUSED;

// Verdicts are compared as words because the test framework has no printer for a scoped
// enumeration and would show raw bytes in a failure. The last enumerator leaves the switch by
// break, so the function returns on each path without a default label, and a compiler can still
// warn when an enumerator is added but not handled.
const char* verdictText(Verdict v) {
    switch (v) {
    case Verdict::WITHIN:
        return "within";
    case Verdict::OUTSIDE:
        return "outside";
    case Verdict::NAME_REFUSED:
        return "name refused";
    case Verdict::CONSTRAINT_REFUSED:
        break;
    }
    return "constraint refused";
}

// Turns the three ways patternMatches can answer (true, false, or an exception) into one value
// that a table row can state. The coverage goes through unchanged, so a row can be asked once as a
// permitted test and once as an excluded test.
Verdict verdictOf(const ORVASNGeneralName& name, const ORVASNGeneralName& pattern,
                  ORVCoverage coverage) {
    try {
        return patternMatches(name, pattern, coverage) ? W : O;
    } catch (const ORVVALException& e) {
        if (e.getError() == orvval::NAME_MALFORMED)
            return N;
        if (e.getError() == orvval::SUBTREE_MALFORMED)
            return C;
        // Only the two malformed codes count as verdicts. Anything else, such as
        // BAD_IPADDRESS_SIZE for an address of five bytes, goes on to the caller, so that no table
        // can pass by mistaking it for a refusal it expected. The size errors have their own test
        // below.
        throw;
    }
}

// Bytes for a message: printable ASCII as it is, anything else as \xNN.
std::string printable(const std::string& bytes) {
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 upwards compare as large values rather
    // than negative ones. The byte 0x7f is a control character and is escaped as well. A backslash
    // in the input is copied as it is, so the text is meant for reading and cannot be turned back
    // into the bytes.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x" + toHex(Bytes{c});
        }
    }
    return out;
}

// A string with NUL bytes in it.
template <size_t n> std::string withNul(const char (&text)[n]) {
    // The array bound counts the terminator that the compiler adds, so n - 1 keeps all the written
    // bytes, embedded NULs included. For "example.com\0" the array has 13 elements and the string
    // gets 12 bytes, the last of them NUL. Building a std::string from the bare pointer would stop
    // at the first NUL and lose what the test is about.
    return std::string(text, n - 1);
}

// One row of a matching table. With three arguments both coverages must give the same verdict. The
// four-argument form is for rows where they differ, and takes the verdict for permitted subtrees
// first and the one for excluded subtrees second, so swapping them would silently reverse the
// meaning of the row.
struct MatchCase {
    MatchCase(std::string n, std::string p, Verdict both)
        : name(std::move(n)), pattern(std::move(p)), every(both), any(both) {}
    MatchCase(std::string n, std::string p, Verdict e, Verdict a)
        : name(std::move(n)), pattern(std::move(p)), every(e), any(a) {}

    std::string name;
    std::string pattern;
    Verdict every; // as permitted subtrees test it
    Verdict any;   // as excluded subtrees test it
};

// Encodes both sides with the same maker, so name and constraint have the same form in each row;
// mixed forms are tested separately. Mismatched verdicts are recorded and the loop goes on, while
// a failed decode leaves this function at once, because the lines after it dereference both
// pointers.
void expectMatches(GeneralName (*make)(std::string), const std::vector<MatchCase>& cases) {
    for (const auto& c : cases) {
        // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + string&&.
        std::string where = "'";
        where.append(printable(c.name)).append("' against '").append(printable(c.pattern));
        where.append("'");
        // The trace belongs to the loop body's scope, so it is attached to failures of this row
        // only and is dropped before the next one. The strings go through printable() because some
        // rows contain NUL bytes or spaces that would be hard to see in a message.
        SCOPED_TRACE(where);
        auto name = decodeGeneralName(make(c.name));
        auto pattern = decodeGeneralName(make(c.pattern));
        ASSERT_TRUE(name && pattern);
        // Each row is matched twice from the same decoded pair, first as a permitted subtree would
        // ask and then as an excluded one would. A refusal must come out of both, since a name
        // that cannot be read may be neither let through by one test nor missed by the other.
        EXPECT_STREQ(verdictText(verdictOf(*name, *pattern, ORVCoverage::EVERY)),
                     verdictText(c.every));
        EXPECT_STREQ(verdictText(verdictOf(*name, *pattern, ORVCoverage::ANY)), verdictText(c.any));
    }
}

TEST(NameMatch, RFC822) {
    expectMatches(GeneralName::email,
                  {
                      // A host pattern: that host after the at sign, letter case ignored.
                      {"user@example.com", "example.com", W},
                      {"user@EXAMPLE.Com", "example.com", W},
                      {"user@mail.example.com", "example.com", O},
                      {"user@example.com", "example.org", O},
                      // A domain pattern: any host strictly below it.
                      {"user@mail.example.com", ".example.com", W},
                      {"user@a.b.example.com", ".example.com", W},
                      {"user@example.com", ".example.com", O},
                      {"user@badexample.com", ".example.com", O},
                      // A mailbox pattern: the whole address, the local part's case ignored too.
                      {"User@Example.COM", "user@example.com", W},
                      {"other@example.com", "user@example.com", O},
                      {"user@mail.example.com", "user@example.com", O},
                      // One trailing dot is removed from the domains of names and constraints.
                      {"user@example.com.", "example.com", W},
                      {"user@example.com", "example.com.", W},
                      {"user@mail.example.com", ".example.com.", W},
                      {"user@example.com.", "user@example.com", W},
                      {"user@example.com", "user@example.com.", W},
                      // An empty constraint is the root: every domain.
                      {"user@example.com", "", W},
                      // Names that are not one local part, one at sign and a domain are refused.
                      {"example.com", "example.com", N},
                      {"@example.com", "example.com", N},
                      {"user@", ".example.com", N},
                      {"a@b@example.com", "example.com", N},
                      {"a@b@example.com", "b@example.com", N},
                      {"us er@example.com", "example.com", N},
                      {withNul("user@evil.test\0.example.com"), ".example.com", N},
                      {"user@exa mple.com", "exa mple.com", N},
                      {"user@under_score.example.com", "example.com", N},
                      {"user@.example.com", ".example.com", N},
                      {"user@*.example.com", "example.com", N},
                      // Constraints that are no host, domain or mailbox.
                      {"user@example.com", "exa_mple.com", C},
                      {"user@example.com", "*.example.com", C},
                      {"user@example.com", "user@@example.com", C},
                      {"user@example.com", "..example.com", C},
                  });
}

TEST(NameMatch, DNS) {
    expectMatches(GeneralName::dns,
                  {
                      {"example.com", "example.com", W},
                      {"EXAMPLE.com", "example.COM", W},
                      {"www.example.com", "example.com", W},
                      {"a.b.example.com", "example.com", W},
                      {"www.EXAMPLE.com", "example.com", W},
                      // Glued to the pattern without a full stop.
                      {"wwwexample.com", "example.com", O},
                      {"xexample.com", "example.com", O},
                      {"example.com", "www.example.com", O},
                      {"example.co", "example.com", O},
                      // A leading full stop: strictly below that domain.
                      {"www.example.com", ".example.com", W},
                      {"a.b.example.com", ".example.com", W},
                      {"example.com", ".example.com", O},
                      {"badexample.com", ".example.com", O},
                      // One trailing dot is removed from names and constraints.
                      {"www.evil.test.", "evil.test", W},
                      {"www.evil.test", "evil.test.", W},
                      {"evil.test.", "evil.test.", W},
                      {"www.evil.test.", ".evil.test.", W},
                      {"evil.test.", ".evil.test", O},
                      // The empty constraint, and the root ".", cover every name.
                      {"www.example.com", "", W},
                      {"*.example.com", "", W},
                      {"anything.test", ".", W},
                      // A wildcard stands for every name with one label in place of the
                      // "*": within a permitted subtree only when all of them are, within an
                      // excluded one when any of them is.
                      {"*.example.com", "example.com", W},
                      {"*.example.com", ".example.com", W},
                      {"*.a.example.com", "example.com", W},
                      {"*.example.com", "com", W},
                      {"*.example.com", "www.example.com", O, W},
                      {"*.example.com", "evil.example.com", O, W},
                      {"*.EXAMPLE.com", "Evil.example.COM", O, W},
                      {"*.example.com", "xn--bcher-kva.example.com", O, W},
                      {"*.example.com", "a.b.example.com", O},
                      {"*.example.com", ".www.example.com", O},
                      {"*.example.com", "other.com", O},
                      {"*.example.com", "example.org", O},
                      {"*.example.com.", "evil.example.com", O, W},
                      // Names with anything but letters, digits, hyphens and dots, or with
                      // empty labels, are refused.
                      {withNul("www.evil.test\0.example.com"), "example.com", N},
                      {withNul("www.evil.test\0.example.com"), "evil.test", N},
                      {".example.com", "example.com", N},
                      {".example.com", ".example.com", N},
                      {"a..example.com", ".example.com", N},
                      {"evil.test..", "evil.test", N},
                      {"under_score.example.com", "example.com", N},
                      {"sp ace.example.com", "example.com", N},
                      {"a*.example.com", "example.com", N},
                      {"www.*.example.com", "example.com", N},
                      {"*", "example.com", N},
                      {"*.", "", N},
                      {"", "example.com", N},
                      {".", "", N},
                      // Constraints that are no host or domain name.
                      {"www.example.com", "*.example.com", C},
                      {"www.example.com", "..example.com", C},
                      {"www.example.com", "exa mple.com", C},
                      {"www.example.com", withNul("example.com\0"), C},
                  });
}

TEST(NameMatch, URIHost) {
    expectMatches(
        GeneralName::uri,
        {
            // A host pattern: that one host; a domain pattern: hosts strictly below it.
            {"https://www.example.com/path", "www.example.com", W},
            {"https://www.example.com:8443/x", "www.example.com", W},
            {"https://WWW.Example.com", "www.example.com", W},
            {"https://www.example.com?q=a.evil.test", "www.example.com", W},
            {"https://www.example.com#x", "www.example.com", W},
            {"https://www.example.com", "example.com", O},
            {"https://www.example.com/", ".example.com", W},
            {"https://example.com/", ".example.com", O},
            {"https://example.com/", "", W},
            // The host follows the userinfo, which runs to the last at sign.
            {"https://user@www.example.com/", "www.example.com", W},
            {"https://example.test:x@evil.test/", "example.test", O},
            {"https://example.test:x@evil.test/", "evil.test", W},
            {"http://user:pw@evil.test:8080/x", "evil.test", W},
            {"https://u@evil.test/", "evil.test", W},
            {"https://a@example.test@evil.test/", "evil.test", W},
            {"https://a@example.test@evil.test/", "example.test", O},
            // One trailing dot is removed from hosts and constraints.
            {"https://www.evil.test./", "www.evil.test", W},
            {"https://www.evil.test/", "www.evil.test.", W},
            // A host ".example.test" is not below the domain ".example.test": no DNS name.
            {"https://.example.test/", ".example.test", N},
            // No authority, or no host in it: nothing a URI constraint can cover.
            {"urn:example.com", "example.com", N},
            {"mailto:user@example.com", "user@example.com", N},
            {"ldap:///www.example.com", "www.example.com", N},
            {"www.example.com", "www.example.com", N},
            {"https://:8080/", "", N},
            {"https://", "", N},
            // A host that is an IP address never satisfies a DNS-form constraint.
            {"https://192.0.2.1/", "example.com", N},
            {"https://192.0.2.1/", "", N},
            {"https://[2001:db8::1]:443/", "example.com", N},
            {"https://0x7f.1/", "example.com", N},
            {"https://3221225985/", "example.com", N},
            // Malformed URIs.
            {"https://www.evil.test\\@example.com/", "example.com", N},
            {"https://www.ex ample.com/", "www.ex ample.com", N},
            {withNul("https://www.evil.test\0.example.com/"), ".example.com", N},
            {"https://evil.test:80x/", "evil.test", N},
            {"https://[2001:db8::1/", "example.com", N},
            {"https://ex_ample.test/", "ex_ample.test", N},
            {"https://%65vil.test/", "evil.test", N},
            {"1https://evil.test/", "evil.test", N},
            {":evil.test", "evil.test", N},
            // Constraints that are no host or domain name.
            {"https://www.example.com/", "https://www.example.com/", C},
            {"https://www.example.com/", "*.example.com", C},
        });
}

TEST(NameMatch, IPAddress) {
    struct Case {
        const char* name;
        const char* pattern;
        bool want;
    } cases[] = {
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"192.168.7.9", "192.168.7.9/32", true},
        {"192.168.7.8", "192.168.7.9/32", false},
        {"10.1.2.3", "0.0.0.0/0", true},
        // An IPv4 name and the corresponding IPv4-mapped IPv6 pattern.
        {"10.1.2.3", "::ffff:10.0.0.0/104", true},
        {"11.1.2.3", "::ffff:10.0.0.0/104", false},
        {"::ffff:10.1.2.3", "10.0.0.0/8", true},
        // An IPv6 name outside the IPv4-mapped prefix never matches an IPv4 pattern.
        {"2001:db8::1", "10.0.0.0/8", false},
        {"2001:db8::1", "0.0.0.0/0", false},
        {"::a01:203", "10.0.0.0/8", false}, // IPv4-compatible, not mapped
        {"2001:db8::1", "2001:db8::/32", true},
        {"2001:db8:ffff::1", "2001:db8::/32", true},
        {"2001:db9::1", "2001:db8::/32", false},
        {"2001:db8::1", "::/0", true},
        // A pattern address with bits outside its mask matches nothing.
        {"10.0.0.1", "10.0.0.1/8", false},
        {"10.1.2.3", "10.0.0.1/8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + c.pattern);
        auto name = decodeGeneralName(GeneralName::ip(c.name));
        auto pattern = decodeGeneralName(GeneralName::ip(c.pattern));
        ASSERT_TRUE(name && pattern);
        // Uses the overload without a coverage argument and compares plain booleans, because none
        // of these rows expects a refusal. An exception from a row would fail the test instead of
        // counting as false.
        EXPECT_EQ(patternMatches(*name, *pattern), c.want);
    }
}

// A mask must be ones followed by zeros: a mask with holes is no address range and is refused,
// not matched bit by bit.
TEST(NameMatch, IPAddressMasksThatAreNotContiguousAreRefused) {
    struct Case {
        const char* name;
        Bytes pattern;
        Verdict want;
    } cases[] = {
        {"10.1.0.1", Bytes{10, 0, 0, 0, 255, 0, 255, 0}, C},
        {"10.0.0.1", Bytes{10, 0, 0, 0, 255, 0, 255, 0}, C},
        {"10.0.0.1", Bytes{0, 0, 0, 0, 0, 0, 0, 1}, C},
        {"10.0.0.2", Bytes{10, 0, 0, 0, 255, 255, 255, 254}, O},
        {"10.0.0.1", Bytes{10, 0, 0, 0, 255, 255, 255, 254}, W},
        {"10.0.0.1", Bytes{10, 0, 0, 0, 255, 254, 0, 0}, W},
        {"10.0.0.1", Bytes{0, 0, 0, 0, 0, 0, 0, 0}, W},
        {"10.0.0.1", Bytes{10, 0, 0, 1, 255, 255, 255, 255}, W},
        {"10.0.0.1", Bytes{10, 0, 0, 1, 255, 255, 255, 127}, C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + toHex(c.pattern));
        auto name = decodeGeneralName(GeneralName::ip(c.name));
        auto pattern = decodeGeneralName(GeneralName::ipRaw(c.pattern));
        ASSERT_TRUE(name && pattern);
        EXPECT_STREQ(verdictText(verdictOf(*name, *pattern, ORVCoverage::EVERY)),
                     verdictText(c.want));
        EXPECT_EQ(isWellFormedConstraint(*pattern), c.want != C);
    }
    // IPv6: a hole in any word, or ones after the first zero of an earlier word.
    Bytes v6(32, 0);
    // The first 16 bytes are the address and the last 16 the mask. With 0xFF in bytes 16 to 19
    // this is 2001::/32, a valid range that contains 2001::1. It is checked first, so that the
    // refusals below can only come from the changed mask bytes.
    v6[0] = 0x20;
    v6[1] = 0x01;
    for (int i = 16; i < 20; ++i)
        v6[static_cast<size_t>(i)] = 0xFF;
    auto name = decodeGeneralName(GeneralName::ip("2001::1"));
    EXPECT_EQ(verdictOf(*name, *decodeGeneralName(GeneralName::ipRaw(v6)), ORVCoverage::EVERY), W);
    // Sets the very last mask bit after 95 zero bits, so the hole lies between the first and the
    // last part of the mask. A check that looked at each part by itself, without remembering that
    // zeros had begun, could overlook it.
    v6[31] = 0x01;
    EXPECT_EQ(verdictOf(*name, *decodeGeneralName(GeneralName::ipRaw(v6)), ORVCoverage::EVERY), C);
    // The previous change is undone first, so that the next check sees a single defect. Byte 20
    // then becomes 0111 1111: the zero that ends the /32 prefix is followed by seven ones within
    // the same byte.
    v6[31] = 0;
    v6[20] = 0x7F;
    EXPECT_EQ(verdictOf(*name, *decodeGeneralName(GeneralName::ipRaw(v6)), ORVCoverage::EVERY), C);
}

// The bases validateGeneralSubtrees accepts: what the matching rules can read.
TEST(NameMatch, WellFormedConstraints) {
    // Well-formed is judged on the constraint alone, with no name to match. An empty DNS or e-mail
    // base passes because it means every domain, whereas "user@" and "@example.test" fail for
    // lacking one half of a mailbox. A URI base must be a bare host or domain, so a complete URL
    // is rejected. The 16-byte and 4-byte address bases fail because they hold an address and no
    // mask.
    struct Case {
        GeneralName base;
        bool wellFormed;
    } cases[] = {
        {GeneralName::dns("example.test"), true},
        {GeneralName::dns(".example.test"), true},
        {GeneralName::dns("example.test."), true},
        {GeneralName::dns(""), true},
        {GeneralName::dns("*.example.test"), false},
        {GeneralName::dns("exa mple.test"), false},
        {GeneralName::dns(withNul("example.test\0")), false},
        {GeneralName::dns("..example.test"), false},
        {GeneralName::email("user@example.test"), true},
        {GeneralName::email("example.test"), true},
        {GeneralName::email(".example.test"), true},
        {GeneralName::email(""), true},
        {GeneralName::email("user@"), false},
        {GeneralName::email("@example.test"), false},
        {GeneralName::email("a@b@example.test"), false},
        {GeneralName::email("ex_ample.test"), false},
        {GeneralName::uri("host.example.test"), true},
        {GeneralName::uri(".example.test"), true},
        {GeneralName::uri("https://host.example.test/"), false},
        {GeneralName::uri("*.example.test"), false},
        {GeneralName::ip("10.0.0.0/8"), true},
        {GeneralName::ip("2001:db8::/32"), true},
        {GeneralName::ipRaw(Bytes{10, 0, 0, 0, 255, 0, 255, 0}), false},
        {GeneralName::ipRaw(Bytes(16, 0)), false},
        {GeneralName::ipRaw(Bytes{10, 0, 0, 1}), false},
        {GeneralName::dir(dn({{"O", "Org"}})), true},
    };
    for (const auto& c : cases) {
        auto base = decodeGeneralName(c.base);
        ASSERT_TRUE(base);
        // The trace is set after the pointer check because it reads the decoded name. It goes
        // through printable() since one of the bases ends in a NUL byte.
        SCOPED_TRACE(printable(base->toString()));
        EXPECT_EQ(isWellFormedConstraint(*base), c.wellFormed);
    }
}

// A wrong size raises BAD_IPADDRESS_SIZE, with a message that tells whether the name or the
// constraint is at fault, and not one of the malformed codes that verdictOf translates. Names and
// constraints have different sizes, so eight bytes, right for an IPv4 constraint, are wrong for a
// name, and four bytes, right for a name, are wrong for a constraint.
TEST(NameMatch, IPAddressSizesOtherThanTheFourAllowedAreRefused) {
    const std::string nameSize = "IPAddress size must be 4 (IPv4) or 16 (IPv6).";
    const std::string patternSize = "IPAddress and mask size must be 8 (IPv4) or 32 (IPv6).";
    struct Case {
        Bytes name, pattern;
        // A reference to one of the two strings above, which are declared before the table and so
        // outlive it.
        const std::string& message;
    } cases[] = {
        {Bytes(5, 1), Bytes{10, 0, 0, 0, 255, 0, 0, 0}, nameSize},
        {Bytes(), Bytes{10, 0, 0, 0, 255, 0, 0, 0}, nameSize},
        {Bytes(8, 1), Bytes{10, 0, 0, 0, 255, 0, 0, 0}, nameSize},
        {Bytes{10, 1, 2, 3}, Bytes(16, 0), patternSize}, // an address without its mask
        {Bytes{10, 1, 2, 3}, Bytes{10, 0, 0, 0}, patternSize},
        {Bytes(16, 0), Bytes(33, 0), patternSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toHex(c.name) + " within " + toHex(c.pattern));
        auto name = decodeGeneralName(GeneralName::ipRaw(c.name));
        auto pattern = decodeGeneralName(GeneralName::ipRaw(c.pattern));
        ASSERT_TRUE(name && pattern);
        expectVALError([&] { (void)patternMatches(*name, *pattern); }, orverr::BAD_IPADDRESS_SIZE,
                       c.message);
    }
}

// A pattern matches when its RDNs are the first RDNs of the name, in the same order. C=DE, O=Org
// covers C=DE, O=Org, CN=Leaf, but not C=FR, C=DE, O=Org, where the same pair begins one place
// further down. It follows that the empty pattern covers every name, the empty one included.
// Values are compared as text, so letter case, outer spaces and the string type make no
// difference.
TEST(NameMatch, DirectoryNamePrefixes) {
    const Name org = dn({{"C", "DE"}, {"O", "Org"}});
    struct Case {
        const char* what;
        Name name, pattern;
        bool want;
    } cases[] = {
        {"pattern followed by more RDNs", dn({{"C", "DE"}, {"O", "Org"}, {"CN", "Leaf"}}), org,
         true},
        {"equal", org, org, true},
        {"same RDNs in another order", dn({{"O", "Org"}, {"C", "DE"}}), org, false},
        {"shorter than the pattern", dn({{"C", "DE"}}), org, false},
        {"another value", dn({{"C", "DE"}, {"O", "Other"}, {"CN", "Leaf"}}), org, false},
        {"the pattern's RDNs further down", dn({{"C", "FR"}, {"C", "DE"}, {"O", "Org"}}), org,
         false},
        {"empty pattern", dn({{"CN", "Anything"}}), Name{}, true},
        {"empty name, empty pattern", Name{}, Name{}, true},
        {"letter case and spaces of directory strings",
         dn({{"C", "DE"}, {"O", "  ORG "}, {"CN", "Leaf"}}), org, true},
        {"PrintableString and UTF8String of the same text",
         Name{{{"C", "DE"}}, {{"O", "Org", StrType::Printable}}}, org, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto name = decodeGeneralName(GeneralName::dir(c.name));
        auto pattern = decodeGeneralName(GeneralName::dir(c.pattern));
        ASSERT_TRUE(name && pattern);
        EXPECT_EQ(patternMatches(*name, *pattern), c.want);
    }
}

TEST(NameMatch, PatternsOfUnsupportedFormsAreRefused) {
    const GeneralName patterns[] = {
        GeneralName::otherUtf8("1.3.6.1.4.1.99999.7", "other"),
        GeneralName::rid("1.3.6.1.4.1.99999.8"),
    };
    for (const auto& p : patterns) {
        auto pattern = decodeGeneralName(p);
        ASSERT_TRUE(pattern);
        SCOPED_TRACE(pattern->toString());
        // The pattern is matched against itself, so the forms agree and the contents are
        // identical. The refusal can therefore come only from the form having no matching rule,
        // and not from a mismatch between the two names.
        expectVALError([&] { (void)patternMatches(*pattern, *pattern); },
                       orverr::UNKNOWN_NAME_CONSTRAINT_TYPE,
                       "Unknown ORVASNGeneralName constraint type.");
    }
    // x400Address, which the fixture builder cannot make.
    ORVASNGeneralName x400;
    // 0xA3 is the constructed context tag 3, which a general name uses for x400Address. The
    // content is a small filler sequence and no real address. read() returns 0 on success, and the
    // check of selected() makes sure that the refusal below is about this form and not about a
    // failed decode.
    ASSERT_EQ(x400.read(view(tlv(0xA3, seq({derInteger(1)})))), 0);
    ASSERT_EQ(x400.selected(), ORVASNGeneralName::X400_ADDRESS);
    expectVALError([&] { (void)patternMatches(x400, x400); }, orverr::UNKNOWN_NAME_CONSTRAINT_TYPE,
                   "Unknown ORVASNGeneralName constraint type.");
}

// patternMatches reads the name by the constraint's form, so a name of another form raises an
// error and does not answer false. Whoever calls it directly must pair names with constraints of
// their own form first. The name state does that by keeping a separate set for each form.
TEST(NameMatch, ANameOfAnotherFormThanThePatternCannotBeRead) {
    auto dns = decodeGeneralName(GeneralName::dns("example.com"));
    const GeneralName patterns[] = {
        GeneralName::email("example.com"), GeneralName::dir(dn({{"C", "DE"}})),
        GeneralName::uri("https://example.com/"), GeneralName::ip("10.0.0.0/8")};
    for (const auto& p : patterns) {
        auto pattern = decodeGeneralName(p);
        SCOPED_TRACE(pattern->toString());
        // The exception here is an ORVASNException, raised because the wanted alternative is
        // absent from the name, so expectVALError does not fit and the check is written out.
        try {
            (void)patternMatches(*dns, *pattern);
            ADD_FAILURE() << "no exception";
        } catch (const ORVASNException& e) {
            EXPECT_EQ(e.getError(), orverr::ASN_NOT_PRESENT);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Name-constraint state

TEST(NameState, FreshStates) {
    // The two starting points of the state. True makes each form universal, which suits permitted
    // subtrees, since nothing is restricted until a CA says so. False makes each form empty, which
    // suits excluded subtrees. The roles are not interchangeable: an empty state used for the
    // permitted test rejects each name, as isPermitted shows below.
    ORVNameState unbounded(true), empty(false);
    EXPECT_TRUE(unbounded.unboundedConstraints());
    EXPECT_TRUE(unbounded.haveConstraints());
    EXPECT_FALSE(empty.unboundedConstraints());
    EXPECT_FALSE(empty.haveConstraints());
    for (int form = 0; form < ORVNameState::FORM_COUNT; ++form) {
        EXPECT_TRUE(unbounded.get(form).isUniversal());
        EXPECT_TRUE(empty.get(form).isEmpty());
        EXPECT_EQ(unbounded.get(form).getOwnership(), ORVNameStateImpl::OWNED);
    }
    auto dns = decodeGeneralName(GeneralName::dns("www.example.com"));
    EXPECT_TRUE(unbounded.isPermitted(*dns));
    EXPECT_FALSE(unbounded.isExcluded(*dns));
    EXPECT_FALSE(empty.isPermitted(*dns));
    EXPECT_FALSE(empty.isExcluded(*dns));
}

TEST(NameState, NarrowingByPermittedSubtrees) {
    using V = std::vector<std::string>;
    constexpr int kDNS = ORVASNGeneralName::DNS_NAME;
    // Narrowing keeps an old constraint only if the new list states the same one; it does not
    // compute the overlap of two ranges. With example.com first and a.example.com second, the
    // overlap would be a.example.com, yet the set ends up empty and no dNSName is permitted. A
    // form that is absent from a list is left as it was. Letter case and one trailing dot do not
    // make a constraint different when it is restated, and the spelling that survives is the older
    // one.
    struct Case {
        const char* what;
        std::vector<GeneralNames> steps; // permittedSubtrees of successive CA certificates
        int form;                        // the form looked at afterwards
        // Expected in set order, which goes by the length of the encoding first and then by its
        // bytes. That is why "A.example" comes before "a.example" at equal length, and why
        // example.com, with 11 characters, comes before .example.org, with 12. An empty list here
        // means either universal or emptied, and the flag after it says which.
        V held;
        bool universal;
    } cases[] = {
        {"the first subtrees set the form exactly, duplicates once",
         {{GeneralName::dns("b.example"), GeneralName::dns("a.example"),
           GeneralName::dns("b.example")}},
         kDNS,
         {"DNS:a.example", "DNS:b.example"},
         false},
        {"names equal but for letter case are distinct constraints at first",
         {{GeneralName::dns("a.example"), GeneralName::dns("A.example")}},
         kDNS,
         {"DNS:A.example", "DNS:a.example"},
         false},
        {"a narrower new constraint does not replace a wider one",
         {{GeneralName::dns("example.com")}, {GeneralName::dns("a.example.com")}},
         kDNS,
         {},
         false},
        {"a wider new constraint does not replace a narrower one",
         {{GeneralName::dns("a.example.com")}, {GeneralName::dns("example.com")}},
         kDNS,
         {},
         false},
        {"the same name up to letter case keeps the old one",
         {{GeneralName::dns("a.example.com")}, {GeneralName::dns("A.EXAMPLE.COM")}},
         kDNS,
         {"DNS:a.example.com"},
         false},
        {"restated constraints survive, the rest go",
         {{GeneralName::dns("a.example"), GeneralName::dns("b.example"),
           GeneralName::dns("c.example")},
          {GeneralName::dns("c.example"), GeneralName::dns("a.example"),
           GeneralName::dns("d.example")}},
         kDNS,
         {"DNS:a.example", "DNS:c.example"},
         false},
        {"restating within a longer list keeps the constraint, whatever the order",
         {{GeneralName::dns("example.org")},
          {GeneralName::dns("example.com"), GeneralName::dns("example.org")}},
         kDNS,
         {"DNS:example.org"},
         false},
        {"subtrees of other forms leave dNSName alone",
         {{GeneralName::email("example.com"), GeneralName::ip("10.0.0.0/8")}},
         kDNS,
         {},
         true},
        {"a list without the form keeps the form",
         {{GeneralName::dns("example.com")}, {GeneralName::uri("host.example")}},
         kDNS,
         {"DNS:example.com"},
         false},
        {"e-mail hosts and domains restated",
         {{GeneralName::email("example.com"), GeneralName::email(".example.org"),
           GeneralName::email("user@example.net")},
          {GeneralName::email("EXAMPLE.com"), GeneralName::email(".example.org"),
           GeneralName::email("other@example.net")}},
         ORVASNGeneralName::RFC822_NAME,
         {"email:example.com", "email:.example.org"},
         false},
        // One trailing dot is removed before matching, so it makes no other constraint.
        {"a mailbox restated with a trailing dot",
         {{GeneralName::email("user@example.net"), GeneralName::email("example.org")},
          {GeneralName::email("user@example.net.")}},
         ORVASNGeneralName::RFC822_NAME,
         {"email:user@example.net"},
         false},
        {"a DNS name restated with a trailing dot",
         {{GeneralName::dns("example.com"), GeneralName::dns("example.org")},
          {GeneralName::dns("EXAMPLE.com.")}},
         kDNS,
         {"DNS:example.com"},
         false},
        {"URI hosts restated",
         {{GeneralName::uri("host.example"), GeneralName::uri(".example.org")},
          {GeneralName::uri("HOST.example")}},
         ORVASNGeneralName::URI,
         {"URI:host.example"},
         false},
        {"address ranges restated, a narrower one not",
         {{GeneralName::ip("10.0.0.0/8"), GeneralName::ip("192.168.0.0/16")},
          {GeneralName::ip("192.168.0.0/16"), GeneralName::ip("10.1.0.0/16"),
           GeneralName::ip("2001:db8::/32")}},
         ORVASNGeneralName::IP_ADDRESS,
         {"IP:192.168.0.0/255.255.0.0"},
         false},
        {"directory names restated with other letter case",
         {{GeneralName::dir(dn({{"C", "DE"}, {"O", "Org"}})), GeneralName::dir(dn({{"C", "FR"}}))},
          {GeneralName::dir(dn({{"C", "DE"}, {"O", "ORG"}}))}},
         ORVASNGeneralName::DIRECTORY_NAME,
         {"DirName:O=Org,C=DE"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ORVNameState permitted(true);
        // The order of the steps matters, because the first list that names a form replaces its
        // universal set and later lists can only remove entries from it. Each decoded extension is
        // destroyed at the end of its step, so the checks after the loop read the state when the
        // subtrees it was built from are already gone.
        for (const GeneralNames& step : c.steps) {
            auto nc = constraints(step);
            ASSERT_TRUE(nc);
            permitted.intersectWith(nc->permittedSubtrees);
        }
        EXPECT_EQ(held(permitted, c.form), c.held);
        EXPECT_EQ(permitted.get(c.form).isUniversal(), c.universal);
        // An emptied set and a universal set both list no names but mean opposite things, nothing
        // permitted and everything permitted. This line makes sure that a form narrowed to nothing
        // is reported as empty and does not fall back to being unconstrained.
        EXPECT_EQ(permitted.get(c.form).isEmpty(), !c.universal && c.held.empty());
    }
}

TEST(NameState, IsPermittedAfterNarrowing) {
    ORVNameState permitted(true);
    auto nc = constraints({GeneralName::dns("example.com"), GeneralName::email(".example.com"),
                           GeneralName::ip("10.0.0.0/8"),
                           GeneralName::dir(dn({{"C", "DE"}, {"O", "Org"}}))});
    permitted.intersectWith(nc->permittedSubtrees);
    // The state stops being unbounded as soon as one form is constrained, although URI and others
    // are still universal, as the last rows of the table show. A caller must not read false here
    // as meaning that each form has constraints.
    EXPECT_FALSE(permitted.unboundedConstraints());
    EXPECT_TRUE(permitted.haveConstraints());
    struct Case {
        GeneralName name;
        bool want;
    } cases[] = {
        {GeneralName::dns("www.example.com"), true},
        {GeneralName::dns("www.example.org"), false},
        {GeneralName::email("user@mail.example.com"), true},
        {GeneralName::email("user@example.com"), false},
        {GeneralName::ip("10.9.8.7"), true},
        {GeneralName::ip("2001:db8::1"), false},
        {GeneralName::dir(dn({{"C", "DE"}, {"O", "Org"}, {"CN", "Leaf"}})), true},
        {GeneralName::dir(dn({{"C", "DE"}, {"O", "Other"}})), false},
        // Forms never constrained are permitted without any matching.
        {GeneralName::uri("https://anywhere.example/"), true},
        {GeneralName::rid("1.2.3.4"), true},
        {GeneralName::otherUtf8("1.3.6.1.4.1.99999.7", "x"), true},
    };
    for (const auto& c : cases) {
        auto name = decodeGeneralName(c.name);
        SCOPED_TRACE(name->toString());
        EXPECT_EQ(permitted.isPermitted(*name), c.want);
    }

    // Narrowed to nothing: no dNSName is permitted any more, other forms are unchanged.
    auto other = constraints({GeneralName::dns("example.org")});
    // The second CA permits only example.org while the first permitted only example.com. Nothing
    // is common to both, so the set becomes empty, and example.org is rejected too, because a
    // later list can never add to what an earlier one allowed.
    permitted.intersectWith(other->permittedSubtrees);
    EXPECT_TRUE(permitted.get(ORVASNGeneralName::DNS_NAME).isEmpty());
    auto dns = decodeGeneralName(GeneralName::dns("example.com"));
    EXPECT_FALSE(permitted.isPermitted(*dns));
    auto dns2 = decodeGeneralName(GeneralName::dns("example.org"));
    EXPECT_FALSE(permitted.isPermitted(*dns2));
    auto email = decodeGeneralName(GeneralName::email("user@mail.example.com"));
    EXPECT_TRUE(permitted.isPermitted(*email));
    // A form narrowed to nothing still counts as constrained. If haveConstraints() became false
    // here, a caller that skips the name checks when it is false would let through the very names
    // that were just ruled out.
    EXPECT_TRUE(permitted.haveConstraints());
}

TEST(NameState, ForeignFormsAreNeitherConstrainedNorExcluded) {
    // An x400Address name has no set: permitted and not excluded, whatever the state.
    ORVASNGeneralName x400;
    // The same x400Address makes patternMatches raise in the matching tests above. Here the state
    // has no set to look in for this form, so it answers without matching anything.
    ASSERT_EQ(x400.read(view(tlv(0xA3, seq({derInteger(1)})))), 0);
    ORVNameState permitted(true), excluded(false);
    auto nc = constraints({GeneralName::dns("example.com")}, {GeneralName::dns("example.com")});
    permitted.intersectWith(nc->permittedSubtrees);
    excluded.unionWith(nc->excludedSubtrees);
    EXPECT_TRUE(permitted.isPermitted(x400));
    EXPECT_FALSE(excluded.isExcluded(x400));
}

TEST(NameState, MergingExcludedSubtrees) {
    ORVNameState excluded(false);
    auto first = constraints({}, {GeneralName::dns("bad.example"), GeneralName::dns("bad.example"),
                                  GeneralName::email("user@bad.example")});
    excluded.unionWith(first->excludedSubtrees);
    auto second =
        constraints({}, {GeneralName::dns("bad.example"), GeneralName::dns("worse.example"),
                         GeneralName::ip("192.168.0.0/16")});
    excluded.unionWith(second->excludedSubtrees);
    EXPECT_EQ(held(excluded, ORVASNGeneralName::DNS_NAME),
              (std::vector<std::string>{"DNS:bad.example", "DNS:worse.example"}));
    EXPECT_EQ(excluded.get(ORVASNGeneralName::RFC822_NAME).size(), 1u);
    EXPECT_EQ(excluded.get(ORVASNGeneralName::IP_ADDRESS).size(), 1u);
    EXPECT_TRUE(excluded.haveConstraints());
    EXPECT_FALSE(excluded.unboundedConstraints());

    struct Case {
        GeneralName name;
        bool want;
    } cases[] = {
        {GeneralName::dns("www.bad.example"), true},
        {GeneralName::dns("WORSE.example"), true},
        {GeneralName::dns("good.example"), false},
        {GeneralName::email("user@bad.example"), true},
        {GeneralName::email("other@bad.example"), false},
        {GeneralName::ip("192.168.1.1"), true},
        {GeneralName::ip("10.0.0.1"), false},
        // A form with no excluded names.
        {GeneralName::uri("https://bad.example/"), false},
    };
    for (const auto& c : cases) {
        auto name = decodeGeneralName(c.name);
        SCOPED_TRACE(name->toString());
        EXPECT_EQ(excluded.isExcluded(*name), c.want);
    }
}

TEST(NameState, MergingIgnoresMinimumAndMaximumAndUniversalForms) {
    // Subtrees with minimum and maximum written out (OpenSSL never writes them).
    const Bytes subtrees =
        seq({seq({tlv(0x82, {'a', '.', 'e', 'x'}), tlv(0x80, {0x02}), tlv(0x81, {0x05})}),
             seq({tlv(0x82, {'b', '.', 'e', 'x'}), tlv(0x81, {0x00})})});
    ORVASNGeneralSubtrees list;
    ASSERT_EQ(list.read(view(subtrees)), 0);
    long minimum = 0;
    // These two checks confirm that the minimum and maximum were really decoded. Without them the
    // merge below could pass merely because the fields had been lost on the way in, which would
    // show nothing about ignoring them.
    ASSERT_EQ(list.get_child(0)->minimum.get_value(minimum), 0);
    EXPECT_EQ(minimum, 2);
    ASSERT_TRUE(list.get_child(1)->maximum.is_present());

    ORVNameState excluded(false);
    excluded.unionWith(list);
    EXPECT_EQ(held(excluded, ORVASNGeneralName::DNS_NAME),
              (std::vector<std::string>{"DNS:a.ex", "DNS:b.ex"}));

    // A universal set already covers its form: nothing is added to it.
    ORVNameState universal(true);
    // A universal set is not given the new names, so its size stays 0 and it remains universal.
    // Adding them would turn a set that covers each name of the form into one that covers two.
    universal.unionWith(list);
    EXPECT_TRUE(universal.get(ORVASNGeneralName::DNS_NAME).isUniversal());
    EXPECT_EQ(universal.get(ORVASNGeneralName::DNS_NAME).size(), 0u);
}

TEST(NameState, MalformedConstraintsRaiseWhenANameIsCheckedAgainstThem) {
    ORVNameState permitted(true), excluded(false);
    // An address without its mask is kept as a constraint (nothing is matched when merging) ...
    auto nc = constraints({GeneralName::ip("10.0.0.0/8"), GeneralName::ipRaw(Bytes(16, 0))},
                          {GeneralName::ipRaw(Bytes{192, 168, 0, 1})});
    permitted.intersectWith(nc->permittedSubtrees);
    excluded.unionWith(nc->excludedSubtrees);
    EXPECT_EQ(permitted.get(ORVASNGeneralName::IP_ADDRESS).size(), 2u);
    // The same list is applied a second time and both entries survive, the one without a mask
    // included. Narrowing therefore has to recognise a restated constraint without raising, even
    // when its size would be refused in matching.
    auto again = constraints({GeneralName::ip("10.0.0.0/8"), GeneralName::ipRaw(Bytes(16, 0))});
    permitted.intersectWith(again->permittedSubtrees);
    EXPECT_EQ(permitted.get(ORVASNGeneralName::IP_ADDRESS).size(), 2u);

    // ... and refused once an address is checked against it. The well-formed constraint comes
    // first in set order, so a name inside it is permitted before the malformed one is reached.
    const std::string patternSize = "IPAddress and mask size must be 8 (IPv4) or 32 (IPv6).";
    auto inside = decodeGeneralName(GeneralName::ip("10.1.2.3"));
    EXPECT_TRUE(permitted.isPermitted(*inside));
    auto outside = decodeGeneralName(GeneralName::ip("11.1.2.3"));
    expectVALError([&] { (void)permitted.isPermitted(*outside); }, orverr::BAD_IPADDRESS_SIZE,
                   patternSize);
    expectVALError([&] { (void)excluded.isExcluded(*inside); }, orverr::BAD_IPADDRESS_SIZE,
                   patternSize);
    // A malformed address in a certificate.
    auto shortName = decodeGeneralName(GeneralName::ipRaw(Bytes(5, 1)));
    // The message is the one about the name's size, although the permitted set also holds a
    // malformed constraint. The five-byte name is already refused at the first, well-formed entry.
    expectVALError([&] { (void)permitted.isPermitted(*shortName); }, orverr::BAD_IPADDRESS_SIZE,
                   "IPAddress size must be 4 (IPv4) or 16 (IPv6).");
    // While no address constraint exists, a malformed address is never looked at.
    ORVNameState unbounded(true), none(false);
    EXPECT_TRUE(unbounded.isPermitted(*shortName));
    EXPECT_FALSE(none.isExcluded(*shortName));
}

// The state tests a wildcard as the set of names it stands for: excluded when any of them is,
// permitted only when all of them are.
TEST(NameState, AWildcardIsTheSetOfNamesItStandsFor) {
    // Each row usually fills one of the two lists, and the other state then keeps its starting
    // answer: permitted is true while no permitted subtree is given, and excluded is false while
    // no excluded subtree is given. So "excluded: one of its names" expects true for both, since
    // the two states answer independently and a name is acceptable only if it is permitted and not
    // excluded.
    struct Case {
        const char* what;
        GeneralNames permitted, excluded;
        const char* name;
        bool isPermitted, isExcluded;
    } cases[] = {
        {"excluded: one of its names",
         {},
         {GeneralName::dns("evil.example.test")},
         "*.example.test",
         true,
         true},
        {"excluded: a domain above it",
         {},
         {GeneralName::dns("example.test")},
         "*.example.test",
         true,
         true},
        {"excluded: a domain strictly above it",
         {},
         {GeneralName::dns(".example.test")},
         "*.example.test",
         true,
         true},
        {"excluded: a domain two labels down",
         {},
         {GeneralName::dns("a.evil.example.test")},
         "*.example.test",
         true,
         false},
        {"excluded: a sibling domain",
         {},
         {GeneralName::dns("evil.test")},
         "*.example.test",
         true,
         false},
        {"permitted: one of its names only",
         {GeneralName::dns("www.example.test")},
         {},
         "*.example.test",
         false,
         false},
        {"permitted: the domain it stands under",
         {GeneralName::dns("example.test")},
         {},
         "*.example.test",
         true,
         false},
        {"permitted: strictly below that domain",
         {GeneralName::dns(".example.test")},
         {},
         "*.example.test",
         true,
         false},
        {"permitted: one of several subtrees",
         {GeneralName::dns("other.test"), GeneralName::dns("example.test")},
         {},
         "*.example.test",
         true,
         false},
        {"leading dot excludes what lies below",
         {},
         {GeneralName::dns(".evil.test")},
         "www.evil.test",
         true,
         true},
        {"leading dot excludes not the domain itself",
         {},
         {GeneralName::dns(".evil.test")},
         "evil.test",
         true,
         false},
        {"leading dot permits what lies below",
         {GeneralName::dns(".example.test")},
         {},
         "www.example.test",
         true,
         false},
        {"leading dot permits not the domain itself",
         {GeneralName::dns(".example.test")},
         {},
         "example.test",
         false,
         false},
        {"trailing dot on the name",
         {},
         {GeneralName::dns("evil.test")},
         "www.evil.test.",
         true,
         true},
        {"trailing dot on the constraint",
         {},
         {GeneralName::dns("evil.test.")},
         "www.evil.test",
         true,
         true},
        {"the empty constraint excludes every name",
         {},
         {GeneralName::dns("")},
         "www.example.test",
         true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ORVNameState permitted(true), excluded(false);
        // A list that the row leaves empty is not applied, so the state stays as constructed. The
        // decoded extension is a temporary that lives until the end of the statement, long enough
        // for the call but gone before the name is checked.
        if (!c.permitted.empty())
            permitted.intersectWith(constraints(c.permitted)->permittedSubtrees);
        if (!c.excluded.empty())
            excluded.unionWith(constraints({}, c.excluded)->excludedSubtrees);
        auto name = decodeGeneralName(GeneralName::dns(c.name));
        EXPECT_EQ(permitted.isPermitted(*name), c.isPermitted);
        EXPECT_EQ(excluded.isExcluded(*name), c.isExcluded);
    }
}

// A name that cannot be read as its form has it is refused once a constraint of its form is
// looked at, and left alone while there is none.
TEST(NameState, MalformedNamesAreRefusedWhereConstraintsOfTheirFormApply) {
    // The permitted state constrains only dNSName and the excluded state only URI and e-mail. Each
    // name in the list therefore meets constraints of its form in exactly one of the two states.
    ORVNameState permitted(true), excluded(false);
    auto nc = constraints({GeneralName::dns("example.test")},
                          {GeneralName::uri("evil.test"), GeneralName::email("evil.test")});
    permitted.intersectWith(nc->permittedSubtrees);
    excluded.unionWith(nc->excludedSubtrees);
    const GeneralName names[] = {
        GeneralName::dns(withNul("www.evil.test\0.example.test")),
        GeneralName::dns("www evil.example.test"),
        GeneralName::uri("https://192.0.2.1/"),
        GeneralName::uri("https://[2001:db8::1]/"),
        GeneralName::uri("urn:evil.test"),
        GeneralName::email("user@evil.test@example.test"),
        GeneralName::email(withNul("user@evil.test\0.example.test")),
    };
    for (const auto& g : names) {
        auto name = decodeGeneralName(g);
        SCOPED_TRACE(printable(name->toString()));
        // One block covers both calls. A malformed dNSName raises in isPermitted, so the second
        // call is not reached. A malformed URI or e-mail address passes the first, whose set for
        // that form is still universal, and raises in isExcluded.
        try {
            (void)permitted.isPermitted(*name);
            (void)excluded.isExcluded(*name);
            ADD_FAILURE() << "no exception";
        } catch (const ORVVALException& e) {
            EXPECT_EQ(e.getError(), orvval::NAME_MALFORMED);
        }
    }
    // Without constraints of the form nothing is matched, so nothing is refused.
    ORVNameState unbounded(true), none(false);
    for (const auto& g : names) {
        auto name = decodeGeneralName(g);
        EXPECT_TRUE(unbounded.isPermitted(*name));
        EXPECT_FALSE(none.isExcluded(*name));
    }
}

TEST(NameState, OperationsAreTracedUnderTheirNames) {
    auto dns = decodeGeneralName(GeneralName::dns("www.example.com"));
    auto ip = decodeGeneralName(GeneralName::ip("10.1.2.3"));
    auto nc = constraints({GeneralName::dns("example.com"), GeneralName::ip("10.0.0.0/8")},
                          {GeneralName::dns("bad.example")});
    using V = std::vector<std::string>;
    // Entries are compared as complete ordered lists, so adding, removing or renaming a traced
    // scope in these operations changes the expected table. Constructing a state traces its own
    // entry and then one for each of the eight per-form sets, and destruction does the same.
    // Adding a form would lengthen both runs.
    struct Case {
        const char* what;
        std::function<void()> run;
        V entries;
    } cases[] = {
        {"construction and destruction",
         [] { ORVNameState state(true); },
         {"ORVNameState::ctor", "ORVNameStateImpl::ctor", "ORVNameStateImpl::ctor",
          "ORVNameStateImpl::ctor", "ORVNameStateImpl::ctor", "ORVNameStateImpl::ctor",
          "ORVNameStateImpl::ctor", "ORVNameStateImpl::ctor", "ORVNameStateImpl::ctor",
          "ORVNameState::dtor", "ORVNameStateImpl::dtor", "ORVNameStateImpl::dtor",
          "ORVNameStateImpl::dtor", "ORVNameStateImpl::dtor", "ORVNameStateImpl::dtor",
          "ORVNameStateImpl::dtor", "ORVNameStateImpl::dtor", "ORVNameStateImpl::dtor"}},
        {"a DNS name",
         [&] { (void)patternMatches(*dns, nc->permittedSubtrees.get_child(0)->base); },
         {"patternMatches", "matchDNS"}},
        // Address matching runs in the tightest loop and has no scope of its own.
        {"an IP address",
         [&] { (void)patternMatches(*ip, nc->permittedSubtrees.get_child(1)->base); },
         {"patternMatches"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Capture begins only after the names and constraints have been decoded, and covers a
        // single operation. Its scope ends with the row, so each row starts with no records.
        TraceCapture capture;
        c.run();
        const V entries = capture.texts(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY);
        EXPECT_EQ(entries, c.entries);
        // Scopes close from the inside out, so exits come in another order than entries: entering
        // patternMatches and then matchDNS is followed by leaving matchDNS first. Both lists are
        // sorted before they are compared, which still proves that each scope entered was left the
        // same number of times.
        V exits = capture.texts(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_EXIT);
        std::sort(exits.begin(), exits.end());
        V sorted = c.entries;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(exits, sorted);
        for (const ORVTraceRecord& r : capture.records) {
            if (r.level == ORVTrace::LEVEL_ENTRY) {
                EXPECT_NE(r.file.find("orvnamestate.cpp"), std::string::npos);
                EXPECT_GT(r.line, 0);
            } else {
                EXPECT_EQ(r.file, "");
                EXPECT_EQ(r.line, 0);
            }
        }
    }
    // The state's own operations.
    TraceCapture capture;
    ORVNameState permitted(true), excluded(false);
    permitted.intersectWith(nc->permittedSubtrees);
    excluded.unionWith(nc->excludedSubtrees);
    (void)permitted.isPermitted(*dns);
    (void)excluded.isExcluded(*dns);
    (void)permitted.haveConstraints();
    (void)permitted.unboundedConstraints();
    // Only the presence of each name is checked here, because the same capture also holds the
    // constructors and the matching done inside the calls.
    for (const char* name : {"intersectWith", "unionWith", "isPermitted", "isExcluded",
                             "haveConstraints", "unboundedConstraints"})
        EXPECT_TRUE(capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY, name))
            << name;
}

// ---------------------------------------------------------------------------------------------
// Comparison budget

TEST(NameMatchBudget, CountsComparisonsAndFailsClosedAtTheBound) {
    // Permitted and excluded sets of n dNSName constraints, none of which the names match,
    // except the last one in set order.
    auto makeNames = [](int n) {
        // Numbering from 1000 gives the fillers equal length: "c1000.example" has 13 characters
        // and "zz-hit-last.example" has 19. With order by length first, the one that matches is
        // reached last, after all n others have been compared, so the number of comparisons in a
        // check is exactly n + 1.
        GeneralNames names;
        for (int i = 0; i < n; ++i)
            names.push_back(GeneralName::dns(numbered("c", 1000 + i) + ".example"));
        // Longer than the others, so last in set order (by encoding, length first).
        names.push_back(GeneralName::dns("zz-hit-last.example"));
        return names;
    };
    // Nine fillers and the match make 10 comparisons. With a limit of 10 the last one still runs
    // and finds the match, so using up the bound exactly is not exhaustion. With a limit of 5 the
    // search stops halfway and both answers turn against the name: not permitted, and excluded.
    // This holds for the miss as well, which would otherwise not be excluded, so running out can
    // never let a name through.
    struct Case {
        const char* what;
        int constraints; // plus the one that matches
        uint64_t limit;
        const char* name;
        bool permitted, excluded, exhausted;
        uint64_t usedPerCheck;
    } cases[] = {
        {"within the bound", 9, 100, "www.zz-hit-last.example", true, true, false, 10},
        {"exactly the bound", 9, 10, "www.zz-hit-last.example", true, true, false, 10},
        {"a mismatch within the bound", 9, 100, "www.miss.example", false, false, false, 10},
        {"past the bound", 9, 5, "www.zz-hit-last.example", false, true, true, 5},
        {"past the bound with a mismatch", 9, 5, "www.miss.example", false, true, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto nc = constraints(makeNames(c.constraints), makeNames(c.constraints));
        ORVNameState permitted(true), excluded(false);
        permitted.intersectWith(nc->permittedSubtrees);
        excluded.unionWith(nc->excludedSubtrees);
        auto name = decodeGeneralName(GeneralName::dns(c.name));

        ORVNameMatchBudget budget(c.limit);
        EXPECT_EQ(permitted.isPermitted(*name, &budget), c.permitted);
        EXPECT_EQ(budget.getUsed(), c.usedPerCheck);
        // The two checks share one budget and each wants 10 comparisons. Without the reset the row
        // "exactly the bound" would enter the second check with nothing left and report
        // exhaustion. It also means that isExhausted() below speaks of the excluded check alone.
        budget.reset();
        EXPECT_EQ(excluded.isExcluded(*name, &budget), c.excluded);
        EXPECT_EQ(budget.isExhausted(), c.exhausted);
        // Use must stop at the limit and not one comparison past it, whatever the row.
        EXPECT_LE(budget.getUsed(), c.limit);
        // Without a budget the answers are the plain ones.
        EXPECT_EQ(permitted.isPermitted(*name), std::string(c.name) == "www.zz-hit-last.example");
    }
}

// The budget is passed in by the caller and keeps its count from one call to the next, so many
// names cannot each claim a full allowance. Four subtrees against a limit of 10 make the third
// check run out partway, since 4 + 4 leaves only 2.
TEST(NameMatchBudget, OneBudgetSpansEveryNameOfACertificate) {
    GeneralNames subtrees;
    for (int i = 0; i < 4; ++i)
        subtrees.push_back(GeneralName::dns(numbered("s", i) + ".example"));
    auto nc = constraints(subtrees);
    ORVNameState permitted(true);
    permitted.intersectWith(nc->permittedSubtrees);
    auto name = decodeGeneralName(GeneralName::dns("www.other.example"));
    ORVNameMatchBudget budget(10);
    EXPECT_FALSE(permitted.isPermitted(*name, &budget)); // 4
    EXPECT_FALSE(permitted.isPermitted(*name, &budget)); // 8
    EXPECT_FALSE(budget.isExhausted());
    EXPECT_FALSE(permitted.isPermitted(*name, &budget)); // stopped after 2 more
    EXPECT_TRUE(budget.isExhausted());
    EXPECT_EQ(budget.getUsed(), 10u);
    // Once exhausted, every further check fails at once.
    auto inside = decodeGeneralName(GeneralName::dns("www.s0.example"));
    // This name lies under s0.example and would be permitted, yet it fails because nothing is left
    // to spend, and the count stays at 10. After reset() the same call succeeds, which shows that
    // the refusal came from the budget and not from the name.
    EXPECT_FALSE(permitted.isPermitted(*inside, &budget));
    EXPECT_EQ(budget.getUsed(), 10u);
    budget.reset();
    EXPECT_TRUE(permitted.isPermitted(*inside, &budget));
    EXPECT_FALSE(budget.isExhausted());
}

TEST(NameMatchBudget, TheDefaultBoundAllowsAThousandByAThousandButNotMore) {
    // The limit is 1024 * 1024, a little above the 1,000,000 comparisons that the first run needs.
    EXPECT_EQ(ORVNameMatchBudget().getLimit(), 1048576u);
    // A CA permitting n dNSName subtrees and an end entity with m names, each under the last
    // subtree in set order, so each name is compared with every subtree.
    auto run = [](int n, int m) {
        GeneralNames subtrees;
        for (int i = 0; i < n; ++i)
            subtrees.push_back(GeneralName::dns(numbered("a", 100000 + i) + ".example"));
        // This name has 28 characters and the fillers, numbered from 100000, have 15 each, so it
        // sorts behind them all. Each name below it is then compared with all n + 1 subtrees
        // before it matches.
        subtrees.push_back(GeneralName::dns("zzzzzzzzzzzzzzzzzzzz.example")); // last in set order
        auto nc = constraints(subtrees);
        ORVNameState permitted(true);
        permitted.intersectWith(nc->permittedSubtrees);
        // Confirms that no two fillers were merged as duplicates. A smaller set would lower the
        // number of comparisons and make the counts below meaningless.
        EXPECT_EQ(permitted.get(ORVASNGeneralName::DNS_NAME).size(), static_cast<size_t>(n + 1));
        ORVNameMatchBudget budget;
        int passed = 0;
        // Stops as soon as the budget is used up, because further names could only fail. The name
        // during which it runs out is not counted as passed.
        for (int k = 0; k < m && !budget.isExhausted(); ++k) {
            auto name = decodeGeneralName(
                GeneralName::dns(numbered("h", k) + ".zzzzzzzzzzzzzzzzzzzz.example"));
            if (permitted.isPermitted(*name, &budget))
                ++passed;
        }
        return std::make_pair(passed, budget);
    };
    // 999 fillers and the last subtree make 1000 constraints, and 1000 names against them use
    // 1,000,000 comparisons, which stays below 1,048,576.
    auto [passed, budget] = run(999, 1000); // 1,000 x 1,000 comparisons
    EXPECT_EQ(passed, 1000);
    EXPECT_FALSE(budget.isExhausted());
    EXPECT_EQ(budget.getUsed(), 1000000u);

    auto [passedBig, budgetBig] = run(1099, 1000); // 1,100,000 comparisons wanted
    EXPECT_TRUE(budgetBig.isExhausted());
    EXPECT_EQ(budgetBig.getUsed(), ORVNameMatchBudget::DEFAULT_LIMIT);
    // Each name costs 1100 comparisons, and 1,048,576 / 1100 rounds down to 953 names that pass.
    // They use 1,048,300; the remaining 276 go to the next name, which cannot reach the matching
    // subtree and fails. That is why the count used equals the limit exactly.
    EXPECT_EQ(passedBig, static_cast<int>(ORVNameMatchBudget::DEFAULT_LIMIT / 1100));
}

} // namespace
