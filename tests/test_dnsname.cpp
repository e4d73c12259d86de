// The toolkit's one reading of DNS names and URI hosts: presented names and wildcards,
// constraint bases of the DNS kinds with the permitted (every covered name) and excluded (any
// covered name) tests, and the authority of a URI as RFC 3986 has it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orvdnsname.h"
#include "orvurihost.h"

namespace {

// Keeps NUL bytes inside a literal, which the std::string constructor for plain C strings would
// cut off at the first one. The array size includes the literal's own terminator, hence n - 1:
// "a\0b" has n = 4 and gives three bytes.
template <size_t n> std::string withNul(const char (&text)[n]) {
    return std::string(text, n - 1);
}

// ---------------------------------------------------------------------------------------------
// Presented names

struct NameCase {
    std::string bytes;
    // Passed to the parser. The same bytes, such as "*.example.test", are a good name with it and
    // malformed without it.
    bool allowWildcard;
    bool wellFormed;
    const char* text; // when well formed: the name as compared
    bool wildcard;
};

TEST(DnsName, ReadsPresentedNames) {
    // The name's text keeps its letter case and loses one trailing dot, so "*.example.test." reads
    // as "*.example.test". The literal with non-ASCII bytes is split in two because a hex escape
    // takes in every hex digit that follows, and the "c" after it is one.
    const std::vector<NameCase> cases = {
        {"www.example.test", true, true, "www.example.test", false},
        {"WWW.Example.TEST", false, true, "WWW.Example.TEST", false},
        {"localhost", false, true, "localhost", false},
        {"a-b.x1.test", false, true, "a-b.x1.test", false},
        // One trailing dot is removed, no more.
        {"www.example.test.", false, true, "www.example.test", false},
        {"www.example.test..", false, false, "", false},
        {".", false, false, "", false},
        {"", false, false, "", false},
        // Empty labels.
        {".example.test", false, false, "", false},
        {"a..example.test", false, false, "", false},
        // Characters other than letters, digits, hyphens and dots.
        {withNul("www.evil.test\0.example.test"), true, false, "", false},
        {"sp ace.test", false, false, "", false},
        {"under_score.test", false, false, "", false},
        {"b\xc3\xbc"
         "cher.test",
         false, false, "", false},
        {"a/b.test", false, false, "", false},
        // Wildcards: "*" as the whole left-most label, where allowed.
        {"*.example.test", true, true, "*.example.test", true},
        {"*.example.test.", true, true, "*.example.test", true},
        {"*.example.test", false, false, "", false},
        {"*", true, false, "", false},
        {"*.", true, false, "", false},
        {"*..test", true, false, "", false},
        {"a*.example.test", true, false, "", false},
        {"*a.example.test", true, false, "", false},
        {"www.*.example.test", true, false, "", false},
        {"*.*.example.test", true, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::optional<ORVDnsName> name = ORVDnsName::parse(c.bytes, c.allowWildcard);
        // An assertion, so that a wrongly accepted or refused name ends the test here and its text
        // is not compared. For malformed rows the last two columns are never read.
        ASSERT_EQ(name.has_value(), c.wellFormed);
        if (!name)
            continue;
        EXPECT_EQ(name->text(), c.text);
        EXPECT_EQ(name->isWildcard(), c.wildcard);
    }
}

TEST(DnsName, AWildcardCoversExactlyOneLabelInPlaceOfTheStar) {
    struct Case {
        const char* presented;
        const char* host;
        bool covers;
    } cases[] = {
        {"*.example.test", "www.example.test", true},
        {"*.example.test", "WWW.EXAMPLE.test", true},
        {"*.Example.test", "xn--bcher-kva.example.test", true},
        {"*.example.test", "example.test", false},
        {"*.example.test", "a.b.example.test", false},
        {"*.example.test", "wwwexample.test", false},
        {"*.example.test", ".example.test", false},
        {"www.example.test", "WWW.example.TEST", true},
        {"www.example.test.", "www.example.test", true},
        {"www.example.test", "a.www.example.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.presented) + " covers " + c.host);
        // Wildcards are allowed for the presented name only. The host goes to covers() as plain
        // text, without having been parsed first.
        const auto name = ORVDnsName::parse(c.presented, true);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->covers(c.host), c.covers);
    }
}

TEST(DnsName, DomainRelations) {
    // isWithin accepts the domain itself and isBelow does not. Both need a dot at the boundary:
    // "wwwexample.test" ends in "example.test" but is no part of it. The empty domain is the root,
    // with every name below it.
    struct Case {
        const char* name;
        const char* domain;
        bool within, below;
    } cases[] = {
        {"example.test", "example.test", true, false},
        {"EXAMPLE.test", "example.TEST", true, false},
        {"www.example.test", "example.test", true, true},
        {"a.b.example.test", "example.test", true, true},
        {"wwwexample.test", "example.test", false, false},
        {"example.test", "www.example.test", false, false},
        {".example.test", "example.test", false, false}, // nothing in front of the dot
        {"anything.test", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.domain);
        EXPECT_EQ(orvdns::isWithin(c.name, c.domain), c.within);
        EXPECT_EQ(orvdns::isBelow(c.name, c.domain), c.below);
    }
    EXPECT_EQ(orvdns::withoutTrailingDot("a.test."), "a.test");
    // One dot is removed per call, so a doubled dot leaves "a.test." behind, which the parsers
    // then still see as malformed. "." becomes the empty string, which as a constraint is the
    // root.
    EXPECT_EQ(orvdns::withoutTrailingDot("a.test.."), "a.test.");
    EXPECT_EQ(orvdns::withoutTrailingDot("."), "");
    EXPECT_EQ(orvdns::withoutTrailingDot(""), "");
}

// ---------------------------------------------------------------------------------------------
// Constraints

using Form = ORVDnsConstraint::Form;

struct ConstraintCase {
    const char* name;
    std::string constraint;
    Form form;
    // For a name without a wildcard this and the next column are always equal, since it stands for
    // a single name. They differ only when a wildcard covers names on both sides of the
    // constraint.
    bool all; // permitted: every name the presented name stands for is within
    bool any; // excluded: some name it stands for is within
};

TEST(DnsConstraint, EveryAndAnyCoveredName) {
    // Take "*.example.test" against "evil.example.test": the star may be "evil", which is within,
    // or "www", which is not, so all is false and any is true. Against "a.evil.example.test" both
    // are false, because one star cannot stand for two labels. As a HOST, "example.test" matches
    // only itself, and the wildcard never covers that name.
    const std::vector<ConstraintCase> cases = {
        // dNSName: the domain and everything below it.
        {"example.test", "example.test", Form::DNS_NAME, true, true},
        {"www.example.test", "example.test", Form::DNS_NAME, true, true},
        {"www.example.test", "EXAMPLE.test.", Form::DNS_NAME, true, true},
        {"www.other.test", "example.test", Form::DNS_NAME, false, false},
        // A leading dot: strictly below, for every form.
        {"www.example.test", ".example.test", Form::DNS_NAME, true, true},
        {"example.test", ".example.test", Form::DNS_NAME, false, false},
        {"www.example.test", ".example.test", Form::HOST, true, true},
        {"example.test", ".example.test", Form::HOST, false, false},
        // A host of a URI or e-mail address: that host alone.
        {"example.test", "example.test", Form::HOST, true, true},
        {"www.example.test", "example.test", Form::HOST, false, false},
        // Empty (and "." without its trailing dot): the root, every name.
        {"www.example.test", "", Form::DNS_NAME, true, true},
        {"www.example.test", ".", Form::DNS_NAME, true, true},
        {"www.example.test", "", Form::HOST, true, true},
        // Wildcards: within permitted subtrees only when all they cover is, within excluded
        // ones when anything they cover is.
        {"*.example.test", "example.test", Form::DNS_NAME, true, true},
        {"*.example.test", ".example.test", Form::DNS_NAME, true, true},
        {"*.www.example.test", ".example.test", Form::DNS_NAME, true, true},
        {"*.example.test", "test", Form::DNS_NAME, true, true},
        {"*.example.test", "evil.example.test", Form::DNS_NAME, false, true},
        {"*.example.test", "www.example.test", Form::DNS_NAME, false, true},
        {"*.example.test", "a.evil.example.test", Form::DNS_NAME, false, false},
        {"*.example.test", ".evil.example.test", Form::DNS_NAME, false, false},
        {"*.example.test", "other.test", Form::DNS_NAME, false, false},
        {"*.example.test", "", Form::DNS_NAME, true, true},
        {"*.example.test", "evil.example.test", Form::HOST, false, true},
        {"*.example.test", "example.test", Form::HOST, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " against '" + c.constraint + "'" +
                     (c.form == Form::HOST ? " (host)" : ""));
        const auto name = ORVDnsName::parse(c.name, true);
        const auto constraint = ORVDnsConstraint::parse(c.constraint, c.form);
        // Every row of this table is well formed; bases that must be refused have a test of their
        // own below.
        ASSERT_TRUE(name && constraint);
        EXPECT_EQ(constraint->containsAll(*name), c.all);
        EXPECT_EQ(constraint->containsAny(*name), c.any);
        // What every covered name satisfies, some covered name does.
        if (c.all) {
            // Checks the table itself: a row claiming all without any would contradict itself,
            // since a presented name stands for at least one name.
            EXPECT_TRUE(c.any);
        }
    }
}

TEST(DnsConstraint, MalformedBasesAreRefused) {
    // Wildcards are refused here although presented names may have them, and so is a whole URL or
    // e-mail address: the host is not picked out of it. A single leading or trailing dot is legal
    // in a base, a doubled one is not. The elements are spelled as std::string because a braced
    // list in a range-for needs one common type.
    for (const std::string& base :
         {std::string("*.example.test"), std::string(".."), std::string("..example.test"),
          std::string("a..example.test"), std::string("example.test.."), std::string(" "),
          std::string("exa mple.test"), std::string("ex_ample.test"), withNul("example.test\0"),
          std::string("https://example.test/"), std::string("user@example.test")}) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(ORVDnsConstraint::parse(base, Form::DNS_NAME));
        // Both forms refuse the same bases; the form changes what a constraint matches, not how it
        // may be written.
        EXPECT_FALSE(ORVDnsConstraint::parse(base, Form::HOST));
    }
}

// ---------------------------------------------------------------------------------------------
// URI authorities

using Kind = ORVUriHost::Kind;

struct UriCase {
    std::string uri;
    bool wellFormed;
    // NONE is a well-formed URI without a host, such as a mailto one, and differs from a malformed
    // URI, for which parse returns nothing. In malformed rows this and the following columns are
    // not read.
    Kind kind;
    const char* host;
    const char* userinfo;
    const char* port;
};

TEST(UriHost, ReadsTheAuthorityAsRfc3986HasIt) {
    const std::vector<UriCase> cases = {
        {"https://www.example.test/path", true, Kind::NAME, "www.example.test", "", ""},
        {"https://www.example.test", true, Kind::NAME, "www.example.test", "", ""},
        {"https://www.example.test?q#f", true, Kind::NAME, "www.example.test", "", ""},
        {"https://www.example.test#a@evil.test", true, Kind::NAME, "www.example.test", "", ""},
        {"https://www.example.test/a@evil.test", true, Kind::NAME, "www.example.test", "", ""},
        {"HTTP+x.y-z://h.test:8080/", true, Kind::NAME, "h.test", "", "8080"},
        {"https://h.test:/", true, Kind::NAME, "h.test", "", ""},
        // The userinfo runs to the last at sign.
        {"https://example.test:x@evil.test/", true, Kind::NAME, "evil.test", "example.test:x", ""},
        {"http://user:pw@evil.test:8080/x", true, Kind::NAME, "evil.test", "user:pw", "8080"},
        {"https://a@b@evil.test/", true, Kind::NAME, "evil.test", "a@b", ""},
        {"https://u%40x@evil.test/", true, Kind::NAME, "evil.test", "u%40x", ""},
        // IP addresses.
        {"https://[2001:db8::1]:443/", true, Kind::IP_LITERAL, "2001:db8::1", "", "443"},
        {"https://[v1.x]/", true, Kind::IP_LITERAL, "v1.x", "", ""},
        {"https://192.0.2.1/", true, Kind::IPV4, "192.0.2.1", "", ""},
        {"https://192.0.2.1./", true, Kind::IPV4, "192.0.2.1.", "", ""},
        {"https://0x7f.1/", true, Kind::IPV4, "0x7f.1", "", ""},
        {"https://a.0x7F/", true, Kind::IPV4, "a.0x7F", "", ""},
        {"https://3221225985/", true, Kind::IPV4, "3221225985", "", ""},
        {"https://1.test/", true, Kind::NAME, "1.test", "", ""},
        // No authority, or an empty host.
        {"urn:example.test", true, Kind::NONE, "", "", ""},
        {"mailto:user@example.test", true, Kind::NONE, "", "", ""},
        {"https:/example.test/", true, Kind::NONE, "", "", ""},
        {"file:///etc/x", true, Kind::NONE, "", "", ""},
        {"https://", true, Kind::NONE, "", "", ""},
        {"https://:8080/", true, Kind::NONE, "", "", "8080"},
        {"https://user@/", true, Kind::NONE, "", "user", ""},
        // Malformed.
        {"www.example.test", false, Kind::NONE, "", "", ""},
        {":x", false, Kind::NONE, "", "", ""},
        {"1http://x.test/", false, Kind::NONE, "", "", ""},
        {"ht_tp://x.test/", false, Kind::NONE, "", "", ""},
        {"https://x.test:80x/", false, Kind::NONE, "", "", ""},
        {"https://x.test:80:81/", false, Kind::NONE, "", "", ""},
        {"https://[2001:db8::1/", false, Kind::NONE, "", "", ""},
        {"https://[]/", false, Kind::NONE, "", "", ""},
        {"https://[::1]x/", false, Kind::NONE, "", "", ""},
        {"https://evil.test\\@example.test/", false, Kind::NONE, "", "", ""},
        {"https://ev[il.test/", false, Kind::NONE, "", "", ""},
        {"https://u%4@evil.test/", false, Kind::NONE, "", "", ""},
        {"https://www.ex ample.test/", false, Kind::NONE, "", "", ""},
        {withNul("https://www.evil.test\0.example.test/"), false, Kind::NONE, "", "", ""},
        {"https://b\xc3\xbc"
         "cher.test/",
         false, Kind::NONE, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const std::optional<ORVUriHost> uri = ORVUriHost::parse(c.uri);
        // Decides first whether the URI is accepted at all. The accessors may be used only on a
        // parsed value, so malformed rows stop at the check below.
        ASSERT_EQ(uri.has_value(), c.wellFormed);
        if (!uri)
            continue;
        EXPECT_EQ(uri->kind(), c.kind);
        // The host is compared as written: the dot at the end of "192.0.2.1." stays, while the
        // brackets around an IP literal are gone.
        EXPECT_EQ(uri->host(), c.host);
        EXPECT_EQ(uri->userinfo(), c.userinfo);
        EXPECT_EQ(uri->port(), c.port);
    }
}

} // namespace
