// General-name matching against constraint names, the name-constraint state (narrowing by
// permitted subtrees, merging of excluded subtrees) and the comparison budget, tested directly
// on names and name-constraints extensions made by OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asnx509ext.h"
#include "orvasntest.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvnamestate.h"
#include "orvtracecapture.h"

namespace {

using namespace orvtest;

// One general name as the toolkit decodes it from OpenSSL's encoding.
std::unique_ptr<ORVASNGeneralName> decodeGeneralName(const GeneralName& g) {
    return decodeAs<ORVASNGeneralName>(tlvContent(generalNamesDer({g})), "general name");
}

// A name-constraints extension value made by OpenSSL, decoded by the toolkit.
std::unique_ptr<ORVASNXNameConstraints> constraints(const GeneralNames& permitted,
                                                    const GeneralNames& excluded = {}) {
    return decodeAs<ORVASNXNameConstraints>(ext::nameConstraints(permitted, excluded).value,
                                            "name constraints");
}

// The names held for one form, in set order, as text.
std::vector<std::string> held(const ORVNameState& state, int form) {
    std::vector<std::string> names;
    for (const ORVASNGeneralName* n : state.get(form))
        names.push_back(n->toString());
    return names;
}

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

struct MatchCase {
    const char* name;
    const char* pattern;
    bool want;
};

void expectMatches(GeneralName (*make)(std::string), const std::vector<MatchCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " within " + c.pattern);
        auto name = decodeGeneralName(make(c.name));
        auto pattern = decodeGeneralName(make(c.pattern));
        ASSERT_TRUE(name && pattern);
        EXPECT_EQ(patternMatches(*name, *pattern), c.want);
    }
}

TEST(NameMatch, RFC822) {
    expectMatches(GeneralName::email,
                  {
                      // A host pattern: the part after the at sign, letter case ignored.
                      {"user@example.com", "example.com", true},
                      {"user@EXAMPLE.Com", "example.com", true},
                      {"user@mail.example.com", "example.com", false},
                      {"user@example.com", "example.org", false},
                      // A domain pattern: any host below it, not the domain itself.
                      {"user@mail.example.com", ".example.com", true},
                      {"user@a.b.example.com", ".example.com", true},
                      {"user@example.com", ".example.com", false},
                      {"user@badexample.com", ".example.com", false},
                      // A mailbox pattern: the whole address, the local part's case ignored too.
                      {"User@Example.COM", "user@example.com", true},
                      {"other@example.com", "user@example.com", false},
                      {"user@mail.example.com", "user@example.com", false},
                      // No at sign, or one at either end: no host to match.
                      {"example.com", "example.com", false},
                      {"@example.com", "example.com", false},
                      {"user@", ".example.com", false},
                      // The first at sign splits the address.
                      {"a@b@example.com", "example.com", false},
                      {"a@b@example.com", "b@example.com", false},
                  });
}

TEST(NameMatch, DNS) {
    expectMatches(GeneralName::dns, {
                                        {"example.com", "example.com", true},
                                        {"EXAMPLE.com", "example.COM", true},
                                        {"www.example.com", "example.com", true},
                                        {"a.b.example.com", "example.com", true},
                                        {"www.EXAMPLE.com", "example.com", true},
                                        // Glued to the pattern without a full stop.
                                        {"wwwexample.com", "example.com", false},
                                        {"xexample.com", "example.com", false},
                                        // A full stop alone in front is not a label.
                                        {".example.com", "example.com", false},
                                        {"example.com", "www.example.com", false},
                                        {"example.co", "example.com", false},
                                        // A leading full stop in the pattern is an ordinary byte.
                                        {"www.example.com", ".example.com", false},
                                        {".example.com", ".example.com", true},
                                        {"a..example.com", ".example.com", true},
                                    });
}

TEST(NameMatch, URIHost) {
    expectMatches(GeneralName::uri,
                  {
                      {"https://www.example.com/path", "www.example.com", true},
                      {"https://www.example.com:8443/x", "www.example.com", true},
                      {"https://WWW.Example.com", "www.example.com", true},
                      {"https://www.example.com", "example.com", false},
                      {"https://www.example.com/", ".example.com", true},
                      {"https://example.com/", ".example.com", false},
                      {"ldap:///www.example.com", "www.example.com", true},
                      {"urn:example.com", "example.com", true},
                      // A scheme, a colon and a mailbox: the mailbox is the host text.
                      {"mailto:user@example.com", "user@example.com", true},
                      // User information stays part of the host.
                      {"https://user@www.example.com/", "www.example.com", false},
                      // No colon, or nothing between the slashes and the port: no host.
                      {"www.example.com", "www.example.com", false},
                      {"https://:8080/", "", false},
                      {"https://", "", false},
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
        EXPECT_EQ(patternMatches(*name, *pattern), c.want);
    }
}

TEST(NameMatch, IPAddressSizesOtherThanTheFourAllowedAreRefused) {
    const std::string nameSize = "IPAddress size must be 4 (IPv4) or 16 (IPv6).";
    const std::string patternSize = "IPAddress and mask size must be 8 (IPv4) or 32 (IPv6).";
    struct Case {
        Bytes name, pattern;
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
        expectVALError([&] { (void)patternMatches(*pattern, *pattern); },
                       orverr::UNKNOWN_NAME_CONSTRAINT_TYPE,
                       "Unknown ORVASNGeneralName constraint type.");
    }
    // x400Address, which the fixture builder cannot make.
    ORVASNGeneralName x400;
    ASSERT_EQ(x400.read(view(tlv(0xA3, seq({derInteger(1)})))), 0);
    ASSERT_EQ(x400.selected(), ORVASNGeneralName::X400_ADDRESS);
    expectVALError([&] { (void)patternMatches(x400, x400); }, orverr::UNKNOWN_NAME_CONSTRAINT_TYPE,
                   "Unknown ORVASNGeneralName constraint type.");
}

TEST(NameMatch, ANameOfAnotherFormThanThePatternCannotBeRead) {
    auto dns = decodeGeneralName(GeneralName::dns("example.com"));
    const GeneralName patterns[] = {
        GeneralName::email("example.com"), GeneralName::dir(dn({{"C", "DE"}})),
        GeneralName::uri("https://example.com/"), GeneralName::ip("10.0.0.0/8")};
    for (const auto& p : patterns) {
        auto pattern = decodeGeneralName(p);
        SCOPED_TRACE(pattern->toString());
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
    struct Case {
        const char* what;
        std::vector<GeneralNames> steps; // permittedSubtrees of successive CA certificates
        int form;                        // the form looked at afterwards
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
           GeneralName::email("user@example.net.")}},
         ORVASNGeneralName::RFC822_NAME,
         {"email:example.com", "email:.example.org"},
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
        for (const GeneralNames& step : c.steps) {
            auto nc = constraints(step);
            ASSERT_TRUE(nc);
            permitted.intersectWith(nc->permittedSubtrees);
        }
        EXPECT_EQ(held(permitted, c.form), c.held);
        EXPECT_EQ(permitted.get(c.form).isUniversal(), c.universal);
        EXPECT_EQ(permitted.get(c.form).isEmpty(), !c.universal && c.held.empty());
    }
}

TEST(NameState, IsPermittedAfterNarrowing) {
    ORVNameState permitted(true);
    auto nc = constraints({GeneralName::dns("example.com"), GeneralName::email(".example.com"),
                           GeneralName::ip("10.0.0.0/8"),
                           GeneralName::dir(dn({{"C", "DE"}, {"O", "Org"}}))});
    permitted.intersectWith(nc->permittedSubtrees);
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
    permitted.intersectWith(other->permittedSubtrees);
    EXPECT_TRUE(permitted.get(ORVASNGeneralName::DNS_NAME).isEmpty());
    auto dns = decodeGeneralName(GeneralName::dns("example.com"));
    EXPECT_FALSE(permitted.isPermitted(*dns));
    auto dns2 = decodeGeneralName(GeneralName::dns("example.org"));
    EXPECT_FALSE(permitted.isPermitted(*dns2));
    auto email = decodeGeneralName(GeneralName::email("user@mail.example.com"));
    EXPECT_TRUE(permitted.isPermitted(*email));
    EXPECT_TRUE(permitted.haveConstraints());
}

TEST(NameState, ForeignFormsAreNeitherConstrainedNorExcluded) {
    // An x400Address name has no set: permitted and not excluded, whatever the state.
    ORVASNGeneralName x400;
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
    ASSERT_EQ(list.get_child(0)->minimum.get_value(minimum), 0);
    EXPECT_EQ(minimum, 2);
    ASSERT_TRUE(list.get_child(1)->maximum.is_present());

    ORVNameState excluded(false);
    excluded.unionWith(list);
    EXPECT_EQ(held(excluded, ORVASNGeneralName::DNS_NAME),
              (std::vector<std::string>{"DNS:a.ex", "DNS:b.ex"}));

    // A universal set already covers its form: nothing is added to it.
    ORVNameState universal(true);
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
    expectVALError([&] { (void)permitted.isPermitted(*shortName); }, orverr::BAD_IPADDRESS_SIZE,
                   "IPAddress size must be 4 (IPv4) or 16 (IPv6).");
    // While no address constraint exists, a malformed address is never looked at.
    ORVNameState unbounded(true), none(false);
    EXPECT_TRUE(unbounded.isPermitted(*shortName));
    EXPECT_FALSE(none.isExcluded(*shortName));
}

TEST(NameState, OperationsAreTracedUnderTheirNames) {
    auto dns = decodeGeneralName(GeneralName::dns("www.example.com"));
    auto ip = decodeGeneralName(GeneralName::ip("10.1.2.3"));
    auto nc = constraints({GeneralName::dns("example.com"), GeneralName::ip("10.0.0.0/8")},
                          {GeneralName::dns("bad.example")});
    using V = std::vector<std::string>;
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
         {"patternMatches", "matchDNS", "strnIA5cmp"}},
        // Address matching runs in the tightest loop and has no scope of its own.
        {"an IP address",
         [&] { (void)patternMatches(*ip, nc->permittedSubtrees.get_child(1)->base); },
         {"patternMatches"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture capture;
        c.run();
        const V entries = capture.texts(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY);
        EXPECT_EQ(entries, c.entries);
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
        GeneralNames names;
        for (int i = 0; i < n; ++i)
            names.push_back(GeneralName::dns("c" + std::to_string(1000 + i) + ".example"));
        // Longer than the others, so last in set order (by encoding, length first).
        names.push_back(GeneralName::dns("zz-hit-last.example"));
        return names;
    };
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
        budget.reset();
        EXPECT_EQ(excluded.isExcluded(*name, &budget), c.excluded);
        EXPECT_EQ(budget.isExhausted(), c.exhausted);
        EXPECT_LE(budget.getUsed(), c.limit);
        // Without a budget the answers are the plain ones.
        EXPECT_EQ(permitted.isPermitted(*name), std::string(c.name) == "www.zz-hit-last.example");
    }
}

TEST(NameMatchBudget, OneBudgetSpansEveryNameOfACertificate) {
    GeneralNames subtrees;
    for (int i = 0; i < 4; ++i)
        subtrees.push_back(GeneralName::dns("s" + std::to_string(i) + ".example"));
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
    EXPECT_FALSE(permitted.isPermitted(*inside, &budget));
    EXPECT_EQ(budget.getUsed(), 10u);
    budget.reset();
    EXPECT_TRUE(permitted.isPermitted(*inside, &budget));
    EXPECT_FALSE(budget.isExhausted());
}

TEST(NameMatchBudget, TheDefaultBoundAllowsAThousandByAThousandButNotMore) {
    EXPECT_EQ(ORVNameMatchBudget().getLimit(), 1048576u);
    // A CA permitting n dNSName subtrees and an end entity with m names, each under the last
    // subtree in set order, so each name is compared with every subtree.
    auto run = [](int n, int m) {
        GeneralNames subtrees;
        for (int i = 0; i < n; ++i)
            subtrees.push_back(GeneralName::dns("a" + std::to_string(100000 + i) + ".example"));
        subtrees.push_back(GeneralName::dns("zzzzzzzzzzzzzzzzzzzz.example")); // last in set order
        auto nc = constraints(subtrees);
        ORVNameState permitted(true);
        permitted.intersectWith(nc->permittedSubtrees);
        EXPECT_EQ(permitted.get(ORVASNGeneralName::DNS_NAME).size(), static_cast<size_t>(n + 1));
        ORVNameMatchBudget budget;
        int passed = 0;
        for (int k = 0; k < m && !budget.isExhausted(); ++k) {
            auto name = decodeGeneralName(
                GeneralName::dns("h" + std::to_string(k) + ".zzzzzzzzzzzzzzzzzzzz.example"));
            if (permitted.isPermitted(*name, &budget))
                ++passed;
        }
        return std::make_pair(passed, budget);
    };
    auto [passed, budget] = run(999, 1000); // 1,000 x 1,000 comparisons
    EXPECT_EQ(passed, 1000);
    EXPECT_FALSE(budget.isExhausted());
    EXPECT_EQ(budget.getUsed(), 1000000u);

    auto [passedBig, budgetBig] = run(1099, 1000); // 1,100,000 comparisons wanted
    EXPECT_TRUE(budgetBig.isExhausted());
    EXPECT_EQ(budgetBig.getUsed(), ORVNameMatchBudget::DEFAULT_LIMIT);
    EXPECT_EQ(passedBig, static_cast<int>(ORVNameMatchBudget::DEFAULT_LIMIT / 1100));
}

} // namespace
