// Matching end-entity certificates against DNS names, IP addresses and e-mail addresses:
// certificates made with OpenSSL's X.509 API, reference identities parsed from text, and the
// system's public suffix list.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asnx509.h"
#include "orvdnsname.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvidentity.h"
#include "orvpublicsuffix.h"

namespace {

using orvtest::GeneralName;
using orvtest::GeneralNames;
using Type = ORVReferenceIdentity::Type;

// The function-local static is built on the first call and then shared by the tests that use it,
// so the list is loaded once. An exception from loading it surfaces inside the calling test rather
// than before main, where the framework could not report it.
const ORVPublicSuffixList& suffixes() {
    static const ORVPublicSuffixList list;
    return list;
}

// An end entity with these subjectAltName entries (none: no extension) and subject CN.
std::unique_ptr<ORVASNx509Certificate> certificate(const GeneralNames& names,
                                                   const std::string& cn = "Identity Test") {
    // The issuer exists here as a name only. No CA certificate is built, since these tests read
    // the end entity alone and never validate a chain.
    const auto issuer = orvtest::dn({{"CN", "Identity Test CA"}});
    auto tmpl = orvtest::endEntityCert(orvtest::dn({{"O", "Orv"}, {"CN", cn}}),
                                       orvtest::pooledEc(1), orvtest::pooledEc(0), issuer);
    // An empty list leaves the extension out instead of adding an empty one. The common-name cases
    // and the hasSubjectAltName check for certificate({}) depend on that difference.
    if (!names.empty())
        tmpl.add(orvtest::ext::subjectAltName(names));
    const orvtest::Bytes der = orvtest::makeCert(tmpl);
    auto cert = std::make_unique<ORVASNx509Certificate>();
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns one. After a failed read the test is marked as failed, but the caller still
    // receives the object.
    EXPECT_EQ(cert->read(ORVASNCBuffer(der)), 0);
    return cert;
}

// Picks the factory that parses the text as the given type. EMAIL leaves the switch for the return
// below it, so each path returns a value and the switch needs no default. The factories throw on
// malformed text, and the exception passes through here; MalformedReference relies on that.
ORVReferenceIdentity reference(Type type, const std::string& text) {
    switch (type) {
    case Type::DNS_NAME:
        return ORVReferenceIdentity::dnsName(text);
    case Type::IP_ADDRESS:
        return ORVReferenceIdentity::ipAddress(text);
    case Type::EMAIL:
        break;
    }
    return ORVReferenceIdentity::email(text);
}

// One row of the matching tables: what the certificate presents, what is looked for, and the
// expected answer. Two fields have a special empty value: no presented entries means a certificate
// without the extension, and an empty cn means the default common name.
struct MatchCase {
    const char* title;
    GeneralNames presented;
    std::string cn;
    Type type;
    std::string reference;
    bool matches;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of MatchCase. Without it a failing case would be printed as raw bytes instead of its title.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.title;
}

// Carries no state of its own. It ties the parameter type to the suite, so the DNS, IP address and
// e-mail tables can all run through the single test body below.
class Matching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matching, AgainstARealCertificate) {
    const MatchCase& c = GetParam();
    // The substitution keeps a row with an empty cn from producing a certificate with an empty
    // common name. Rows that set cn place the wanted name there to show that it is not consulted.
    const auto cert = certificate(c.presented, c.cn.empty() ? "Identity Test" : c.cn);
    const ORVIdentityMatcher matcher(suffixes());
    // Comparing with the expected value lets the same body check acceptances and refusals. The
    // reference is parsed on this line too, so a row whose reference text is malformed ends in an
    // exception rather than in a plain mismatch.
    EXPECT_EQ(matcher.matches(*cert, reference(c.type, c.reference)), c.matches);
}

// Takes a C string, which ends at its first NUL. Rows that need an embedded NUL therefore call
// GeneralName::dns with a std::string of explicit length: "*.example.com" is 13 characters, and
// the length 14 keeps the NUL after it.
GeneralName dns(const char* s) {
    return GeneralName::dns(s);
}
GeneralName ip(const char* s) {
    return GeneralName::ip(s);
}
GeneralName mail(const char* s) {
    return GeneralName::email(s);
}

// A wildcard matches when it is the whole left-most label, stands for exactly one label, and the
// rest is not a public suffix. So *.example.com takes a.example.com but neither example.com nor
// a.b.example.com, and *.co.uk is refused while *.example.co.uk works. *.internal shows that a
// top-level domain absent from the list is treated as a suffix as well. A label beginning with
// xn-- is not covered by a wildcard. One trailing dot is dropped on either side; a second one
// leaves an empty label and the name matches nothing.
INSTANTIATE_TEST_SUITE_P(
    DnsNames, Matching,
    ::testing::Values(
        MatchCase{"exact", {dns("www.example.com")}, "", Type::DNS_NAME, "www.example.com", true},
        MatchCase{"case differs on both sides",
                  {dns("WWW.Example.COM")},
                  "",
                  Type::DNS_NAME,
                  "www.EXAMPLE.com",
                  true},
        MatchCase{"reference trailing dot ignored",
                  {dns("www.example.com")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com.",
                  true},
        MatchCase{"any of several entries",
                  {dns("a.example.net"), dns("www.example.com"), dns("b.example.org")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  true},
        MatchCase{
            "other name", {dns("www.example.com")}, "", Type::DNS_NAME, "mail.example.com", false},
        MatchCase{"parent domain is not the name",
                  {dns("example.com")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  false},
        MatchCase{"subdomain is not the name",
                  {dns("www.example.com")},
                  "",
                  Type::DNS_NAME,
                  "example.com",
                  false},
        MatchCase{"wildcard covers one label",
                  {dns("*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "a.example.com",
                  true},
        MatchCase{"wildcard, case differs",
                  {dns("*.EXAMPLE.com")},
                  "",
                  Type::DNS_NAME,
                  "A.example.COM",
                  true},
        MatchCase{"wildcard never the bare domain",
                  {dns("*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "example.com",
                  false},
        MatchCase{"wildcard never two labels",
                  {dns("*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "a.b.example.com",
                  false},
        MatchCase{"wildcard as a label prefix",
                  {dns("a*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "ab.example.com",
                  false},
        MatchCase{"wildcard as a label suffix",
                  {dns("*b.example.com")},
                  "",
                  Type::DNS_NAME,
                  "ab.example.com",
                  false},
        MatchCase{"wildcard inside a label",
                  {dns("f*o.example.com")},
                  "",
                  Type::DNS_NAME,
                  "foo.example.com",
                  false},
        MatchCase{"wildcard not left-most",
                  {dns("www.*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "www.a.example.com",
                  false},
        MatchCase{"wildcard never an internationalised label",
                  {dns("*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "xn--bcher-kva.example.com",
                  false},
        MatchCase{"wildcard inside an A-label",
                  {dns("xn--*.example.com")},
                  "",
                  Type::DNS_NAME,
                  "xn--bcher-kva.example.com",
                  false},
        MatchCase{"wildcard directly under a public suffix (co.uk)",
                  {dns("*.co.uk")},
                  "",
                  Type::DNS_NAME,
                  "example.co.uk",
                  false},
        MatchCase{"wildcard directly under a top-level domain",
                  {dns("*.com")},
                  "",
                  Type::DNS_NAME,
                  "example.com",
                  false},
        MatchCase{"wildcard directly under an unlisted top-level domain",
                  {dns("*.internal")},
                  "",
                  Type::DNS_NAME,
                  "host.internal",
                  false},
        MatchCase{"wildcard under a registered domain of co.uk",
                  {dns("*.example.co.uk")},
                  "",
                  Type::DNS_NAME,
                  "www.example.co.uk",
                  true},
        MatchCase{"lone wildcard", {dns("*")}, "", Type::DNS_NAME, "localhost", false},
        // Presented names are read as name constraints read them.
        MatchCase{"presented trailing dot removed",
                  {dns("www.example.com.")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  true},
        MatchCase{"presented wildcard with a trailing dot",
                  {dns("*.example.com.")},
                  "",
                  Type::DNS_NAME,
                  "a.example.com",
                  true},
        MatchCase{"presented name with two trailing dots",
                  {dns("www.example.com..")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  false},
        MatchCase{"presented name with an embedded NUL",
                  {GeneralName::dns(std::string("www.example.com\0.evil.test", 27))},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  false},
        MatchCase{"presented wildcard with an embedded NUL",
                  {GeneralName::dns(std::string("*.example.com\0", 14))},
                  "",
                  Type::DNS_NAME,
                  "a.example.com",
                  false},
        MatchCase{"presented wildcard over an empty label",
                  {dns("*..example.com")},
                  "",
                  Type::DNS_NAME,
                  "a.example.com",
                  false},
        MatchCase{"A-label exact",
                  {dns("xn--bcher-kva.example.com")},
                  "",
                  Type::DNS_NAME,
                  "XN--BCHER-KVA.example.com",
                  true},
        MatchCase{"A-label reference against a U-label entry",
                  {dns("b\xc3\xbc"
                       "cher.example.com")},
                  "",
                  Type::DNS_NAME,
                  "xn--bcher-kva.example.com",
                  false},
        MatchCase{"common name only: no fallback",
                  {},
                  "www.example.com",
                  Type::DNS_NAME,
                  "www.example.com",
                  false},
        MatchCase{"common name beside other dNSNames",
                  {dns("other.example.com")},
                  "www.example.com",
                  Type::DNS_NAME,
                  "www.example.com",
                  false},
        MatchCase{"only an iPAddress entry",
                  {ip("192.0.2.1")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  false},
        MatchCase{"only an rfc822Name with that domain",
                  {mail("www@www.example.com")},
                  "",
                  Type::DNS_NAME,
                  "www.example.com",
                  false}));

// Addresses are compared as bytes, so different spellings of one IPv6 address are equal: in
// ::ffff:c633:6407 the last groups are c6=198, 33=51, 64=100 and 07=7, the same as
// ::ffff:198.51.100.7. An IPv4 address and its IPv4-mapped form differ in length, 4 bytes against
// 16, and do not match in either direction. An address written in a dNSName or in the common name
// does not count, nor does an entry with a mask, even for its own base address.
INSTANTIATE_TEST_SUITE_P(
    IpAddresses, Matching,
    ::testing::Values(
        MatchCase{"IPv4", {ip("192.0.2.1")}, "", Type::IP_ADDRESS, "192.0.2.1", true},
        MatchCase{
            "IPv4, other address", {ip("192.0.2.1")}, "", Type::IP_ADDRESS, "192.0.2.10", false},
        MatchCase{"IPv4 zero parts", {ip("10.0.0.1")}, "", Type::IP_ADDRESS, "10.0.0.1", true},
        MatchCase{
            "IPv6 compressed", {ip("2001:db8::1")}, "", Type::IP_ADDRESS, "2001:db8::1", true},
        MatchCase{"IPv6 uncompressed with leading zeros",
                  {ip("2001:db8::1")},
                  "",
                  Type::IP_ADDRESS,
                  "2001:0db8:0000:0000:0000:0000:0000:0001",
                  true},
        MatchCase{"IPv6 uppercase, partly compressed",
                  {ip("2001:db8::1")},
                  "",
                  Type::IP_ADDRESS,
                  "2001:DB8:0::0:1",
                  true},
        MatchCase{
            "IPv6, other address", {ip("2001:db8::1")}, "", Type::IP_ADDRESS, "2001:db8::2", false},
        MatchCase{"IPv6 compression at the end",
                  {ip("2001:db8:1:2:3:4:5:0")},
                  "",
                  Type::IP_ADDRESS,
                  "2001:db8:1:2:3:4:5::",
                  true},
        MatchCase{"IPv4-mapped, dotted tail",
                  {ip("::ffff:198.51.100.7")},
                  "",
                  Type::IP_ADDRESS,
                  "::ffff:198.51.100.7",
                  true},
        MatchCase{"IPv4-mapped, hexadecimal tail",
                  {ip("::ffff:198.51.100.7")},
                  "",
                  Type::IP_ADDRESS,
                  "::ffff:c633:6407",
                  true},
        MatchCase{"IPv4 reference against the IPv4-mapped entry",
                  {ip("::ffff:198.51.100.7")},
                  "",
                  Type::IP_ADDRESS,
                  "198.51.100.7",
                  false},
        MatchCase{"IPv4-mapped reference against the IPv4 entry",
                  {ip("198.51.100.7")},
                  "",
                  Type::IP_ADDRESS,
                  "::ffff:198.51.100.7",
                  false},
        MatchCase{
            "address in a dNSName", {dns("192.0.2.1")}, "", Type::IP_ADDRESS, "192.0.2.1", false},
        MatchCase{
            "address in the common name", {}, "192.0.2.1", Type::IP_ADDRESS, "192.0.2.1", false},
        MatchCase{"an entry with a mask is not an address",
                  {ip("192.0.2.0/24")},
                  "",
                  Type::IP_ADDRESS,
                  "192.0.2.0",
                  false}));

// The two halves of a mailbox follow different rules: the domain is compared without regard to
// case, the local part exactly, so alice.smith does not match Alice.Smith. A trailing dot is
// removed from a presented domain, whereas a reference with one is rejected as malformed further
// down. Neither a bare domain in an rfc822Name nor a dNSName of the domain stands for the
// mailboxes in it.
INSTANTIATE_TEST_SUITE_P(EmailAddresses, Matching,
                         ::testing::Values(MatchCase{"presented domain's trailing dot removed",
                                                     {mail("Alice.Smith@example.com.")},
                                                     "",
                                                     Type::EMAIL,
                                                     "Alice.Smith@example.com",
                                                     true},
                                           MatchCase{"exact",
                                                     {mail("Alice.Smith@example.com")},
                                                     "",
                                                     Type::EMAIL,
                                                     "Alice.Smith@example.com",
                                                     true},
                                           MatchCase{"domain case differs",
                                                     {mail("Alice.Smith@Example.COM")},
                                                     "",
                                                     Type::EMAIL,
                                                     "Alice.Smith@example.com",
                                                     true},
                                           MatchCase{"local part case differs",
                                                     {mail("Alice.Smith@example.com")},
                                                     "",
                                                     Type::EMAIL,
                                                     "alice.smith@example.com",
                                                     false},
                                           MatchCase{"other domain",
                                                     {mail("alice@example.com")},
                                                     "",
                                                     Type::EMAIL,
                                                     "alice@mail.example.com",
                                                     false},
                                           MatchCase{"a domain-only entry is not a mailbox",
                                                     {mail("example.com")},
                                                     "",
                                                     Type::EMAIL,
                                                     "alice@example.com",
                                                     false},
                                           MatchCase{"a dNSName of the domain",
                                                     {dns("example.com")},
                                                     "",
                                                     Type::EMAIL,
                                                     "alice@example.com",
                                                     false},
                                           MatchCase{
                                               "second of two entries",
                                               {mail("bob@example.com"), mail("alice@example.com")},
                                               "",
                                               Type::EMAIL,
                                               "alice@example.com",
                                               true}));

// Malformed reference identities are input errors, named as such.
struct BadReference {
    Type type;
    // Must reach the error message unchanged, since the test searches for it there between quotes.
    std::string text;
};
void PrintTo(const BadReference& c, std::ostream* os) {
    *os << ORVReferenceIdentity::typeName(c.type) << " '" << c.text << "'";
}

// A separate fixture is needed because a parameterised suite has one parameter type, and these
// rows have no certificate and no expected match.
class MalformedReference : public ::testing::TestWithParam<BadReference> {};

// Parsing alone must fail, before a certificate is involved. A caller can thus tell a mistyped
// reference from a certificate that simply does not match.
TEST_P(MalformedReference, IsAnInputError) {
    const BadReference& c = GetParam();
    // An exception of another type is not caught here. GoogleTest reports it as a failure of the
    // test, so a parser that throws something else does not pass unnoticed.
    try {
        (void)reference(c.type, c.text);
        // Reached only when the factory returned normally, which means that malformed text was
        // taken as valid.
        ADD_FAILURE() << "accepted";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::BAD_REFERENCE_IDENTITY);
        // The quotes belong to the search string. For the rows with empty text a search for the
        // bare text would succeed in whatever message came back; with the quotes the message has
        // to contain ''.
        EXPECT_NE(e.getMessage().find("'" + c.text + "'"), std::string::npos) << e.getMessage();
    }
}

// References are stricter than presented names: a wildcard is refused, and so is a name in raw
// UTF-8, which has to be given as an A-label. The 64-character label is one over the DNS limit of
// 63. Address literals are refused so that an address is not compared as if it were a host name.
// The UTF-8 literal is split in two because the c of "cher" is a hexadecimal digit and would
// otherwise be read as part of the \xbc escape.
INSTANTIATE_TEST_SUITE_P(
    DnsNames, MalformedReference,
    ::testing::Values(BadReference{Type::DNS_NAME, ""}, BadReference{Type::DNS_NAME, "."},
                      BadReference{Type::DNS_NAME, "www..example.com"},
                      BadReference{Type::DNS_NAME, "www.example.com.."},
                      BadReference{Type::DNS_NAME, "-www.example.com"},
                      BadReference{Type::DNS_NAME, "www-.example.com"},
                      BadReference{Type::DNS_NAME, "b\xc3\xbc"
                                                   "cher.example.com"},
                      BadReference{Type::DNS_NAME, "*.example.com"},
                      BadReference{Type::DNS_NAME, "under_score.example.com"},
                      BadReference{Type::DNS_NAME, "sp ace.example.com"},
                      BadReference{Type::DNS_NAME, std::string(64, 'a') + ".example.com"},
                      BadReference{Type::DNS_NAME, "192.0.2.1"},
                      BadReference{Type::DNS_NAME, "2001:db8::1"}));

INSTANTIATE_TEST_SUITE_P(
    IpAddresses, MalformedReference,
    ::testing::Values(
        BadReference{Type::IP_ADDRESS, ""}, BadReference{Type::IP_ADDRESS, "010.0.0.1"},
        BadReference{Type::IP_ADDRESS, "10.0.0.01"}, BadReference{Type::IP_ADDRESS, "0x0a.0.0.1"},
        BadReference{Type::IP_ADDRESS, "0xc0000201"}, BadReference{Type::IP_ADDRESS, "3221225985"},
        BadReference{Type::IP_ADDRESS, "127.1"}, BadReference{Type::IP_ADDRESS, "10.0.0.256"},
        BadReference{Type::IP_ADDRESS, "10.0.0.1."}, BadReference{Type::IP_ADDRESS, "1.2.3.4.5"},
        BadReference{Type::IP_ADDRESS, " 10.0.0.1"},
        BadReference{Type::IP_ADDRESS, "www.example.com"},
        BadReference{Type::IP_ADDRESS, "1:2:3:4:5:6:7"},
        BadReference{Type::IP_ADDRESS, "1:2:3:4:5:6:7:8:9"},
        BadReference{Type::IP_ADDRESS, "1:2:3:4:5:6:7:8::"},
        BadReference{Type::IP_ADDRESS, "1::2::3"}, BadReference{Type::IP_ADDRESS, ":1::2"},
        BadReference{Type::IP_ADDRESS, ":::"}, BadReference{Type::IP_ADDRESS, "12345::1"},
        BadReference{Type::IP_ADDRESS, "g::1"}, BadReference{Type::IP_ADDRESS, "fe80::1%eth0"},
        BadReference{Type::IP_ADDRESS, "::ffff:010.0.0.1"},
        BadReference{Type::IP_ADDRESS, "::1.2.3.4:5"},
        BadReference{Type::IP_ADDRESS, "1.2.3.4::"}));

// Both sides of the @ must be present, and the domain has to be a host name in ASCII: an address
// literal after the @ is refused, as is a trailing dot, although one is tolerated in a
// certificate's entry.
INSTANTIATE_TEST_SUITE_P(EmailAddresses, MalformedReference,
                         ::testing::Values(BadReference{Type::EMAIL, "alice"},
                                           BadReference{Type::EMAIL, "@example.com"},
                                           BadReference{Type::EMAIL, "alice@"},
                                           BadReference{Type::EMAIL, "al ice@example.com"},
                                           BadReference{Type::EMAIL, "alice@example.com."},
                                           BadReference{Type::EMAIL, "alice@b\xc3\xbc"
                                                                     "cher.example"},
                                           BadReference{Type::EMAIL, "alice@192.0.2.1"}));

// Accepted references keep the text as given and normalise what matching compares.
TEST(ReferenceIdentity, NormalisesWhatIsCompared) {
    // text() keeps the user's spelling, which suits messages, while value() is the form to
    // compare: lower case, without the final dot. Code that compared text() would make matching
    // depend on case.
    const auto name = ORVReferenceIdentity::dnsName("WWW.Example.com.");
    EXPECT_EQ(name.text(), "WWW.Example.com.");
    EXPECT_EQ(name.value(), "www.example.com");
    // Only the domain is lowered. The capital A of the local part has to survive, because
    // mailboxes that differ there are different references.
    const auto mailbox = ORVReferenceIdentity::email("Alice@Example.COM");
    EXPECT_EQ(mailbox.value(), "Alice@example.com");
    EXPECT_EQ(ORVReferenceIdentity::ipAddress("192.0.2.1").value(),
              std::string("\xc0\x00\x02\x01", 4));
    // Ten zero bytes, ff ff and the four IPv4 bytes make 16. The mapped form is not reduced to
    // four bytes, which is why it never equals the plain IPv4 reference.
    EXPECT_EQ(ORVReferenceIdentity::ipAddress("::ffff:192.0.2.1").value(),
              std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\xc0\x00\x02\x01", 16));
    // The unspecified address is a full 16 bytes of zero and must not collapse to an empty value.
    EXPECT_EQ(ORVReferenceIdentity::ipAddress("::").value(), std::string(16, '\0'));
}

// Peer-name matching and name-constraint matching read a presented dNSName alike: whatever
// reference a peer would accept a presented name for lies within every permitted subtree the
// presented name lies within, and a subtree excluding that reference excludes the presented
// name. Otherwise a constrained CA could issue a name that passes its constraints and still
// answers for a name they forbid.
TEST(PresentedIdentities, ReadLikeNameConstraints) {
    // The test walks a grid of presented names, references and constraints. It does not list which
    // pairs match; it takes the matcher's answer and checks that the constraint classes agree with
    // it.
    const ORVIdentityMatcher matcher(suffixes());
    const char* presented[] = {"www.example.com",       "WWW.Example.com.", "*.example.com",
                               "*.Example.COM.",        "*.a.example.com",  "*.co.uk",
                               "*.example.co.uk",       "w*.example.com",   "www.example.com..",
                               "*.xn--p1ai.example.com"};
    const char* references[] = {"www.example.com", "evil.example.com", "example.com",
                                "a.b.example.com", "x.a.example.com",  "www.example.co.uk",
                                "example.co.uk",   "wx.example.com",   "y.xn--p1ai.example.com"};
    // Holds parents, siblings and children of the references, some both with and without a leading
    // dot, so that a constraint may contain a wildcard wholly, in part or not at all.
    const char* constraints[] = {"",
                                 "example.com",
                                 ".example.com",
                                 "www.example.com",
                                 "evil.example.com",
                                 "a.example.com",
                                 ".a.example.com",
                                 "com",
                                 "co.uk",
                                 "example.co.uk",
                                 "www.example.co.uk",
                                 ".www.example.com",
                                 "other.com"};
    // Guards against a vacuous pass: if the matcher refused all pairs, no expectation in the inner
    // loops would run. By the rules above *.example.com alone matches three references: www, evil
    // and wx under example.com.
    int matches = 0;
    for (const char* p : presented) {
        // The result is not asserted here, because a presented name may be unreadable as long as
        // the matcher refuses it too. That it was read becomes a requirement once a match is
        // found.
        const std::optional<ORVDnsName> name = ORVDnsName::parse(p, true);
        for (const char* r : references) {
            // A refused pair makes no claim about constraints, so it is skipped without parsing
            // the reference.
            if (!matcher.matchesDnsName(p, r))
                continue;
            ++matches;
            // A name the peer accepts is one the constraint reading can read.
            ASSERT_TRUE(name) << p;
            // The flag differs from the presented side, where wildcards occur: a reference is one
            // concrete name. The assertion after it has to be fatal, since the optional is
            // dereferenced in the loop below.
            const std::optional<ORVDnsName> reference = ORVDnsName::parse(r, false);
            ASSERT_TRUE(reference) << r;
            // The constraint side's own notion of coverage must agree with the match just found,
            // independently of any particular constraint.
            EXPECT_TRUE(name->covers(r)) << p << " / " << r;
            for (const char* c : constraints) {
                // Adds the pair and the constraint to failures raised in this pass. Without it the
                // messages "permitted" and "excluded" would not say which cell of the grid went
                // wrong.
                SCOPED_TRACE(std::string(p) + " accepted for " + r + ", constraint '" + c + "'");
                const auto constraint =
                    ORVDnsConstraint::parse(c, ORVDnsConstraint::Form::DNS_NAME);
                ASSERT_TRUE(constraint);
                if (constraint->containsAll(*name)) {
                    EXPECT_TRUE(constraint->containsAll(*reference)) << "permitted";
                }
                if (constraint->containsAll(*reference)) {
                    EXPECT_TRUE(constraint->containsAny(*name)) << "excluded";
                }
            }
        }
    }
    // The grid holds matches of plain names and of wildcards, not only refusals.
    EXPECT_GE(matches, 6);
}

TEST(PresentedIdentities, ListTheEntriesOfTheFormAsked) {
    // The forms are interleaved, and a URI is added that none of the queries asks for, so the
    // filter has to select by type rather than by position.
    const auto cert =
        certificate({dns("a.example"), ip("192.0.2.1"), mail("x@example.org"), dns("b.example"),
                     ip("2001:db8::1"), GeneralName::uri("http://u")});
    const auto names = ORVIdentityMatcher::presented(*cert, Type::DNS_NAME);
    EXPECT_TRUE(names.hasSubjectAltName);
    // Comparing whole vectors also fixes the order, which is that of the entries in the
    // certificate, and shows that no other form slips in.
    EXPECT_EQ(names.names, (std::vector<std::string>{"a.example", "b.example"}));
    // Addresses come back as readable text, the IPv6 one in compressed form, unlike the raw bytes
    // of a reference's value().
    EXPECT_EQ(ORVIdentityMatcher::presented(*cert, Type::IP_ADDRESS).names,
              (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
    EXPECT_EQ(ORVIdentityMatcher::presented(*cert, Type::EMAIL).names,
              (std::vector<std::string>{"x@example.org"}));

    // The temporary certificate is destroyed at the end of this statement while the result is used
    // afterwards, so the result must own its strings and not point into the certificate.
    const auto none = ORVIdentityMatcher::presented(*certificate({}), Type::DNS_NAME);
    EXPECT_FALSE(none.hasSubjectAltName);
    EXPECT_TRUE(none.names.empty());
}

// A subjectAltName that is not DER throughout is not read at all: nothing presented, nothing
// matched, even where the entries before the fault hold the name.
TEST(PresentedIdentities, MalformedSubjectAltNameMatchesNothing) {
    // Tag 0x82 is the context tag [2], the dNSName choice of GeneralName. The complete entry is 82
    // 04 followed by "a.ex".
    const orvtest::Bytes entry = orvtest::tlv(0x82, {'a', '.', 'e', 'x'});
    // The outer length promises 0x10, that is 16 bytes, but only the six bytes of the entry
    // follow.
    const orvtest::Bytes truncatedOuter = {0x30, 0x10, 0x82, 0x04, 'a', '.', 'e', 'x'};
    // Here the outer length is right: 8 is the six bytes of the first entry plus two more. The
    // fault lies in the second entry, which announces five bytes and has none.
    const orvtest::Bytes truncatedSecond = {0x30, 0x08, 0x82, 0x04, 'a', '.', 'e', 'x', 0x82, 0x05};
    // The last two values are a well-formed sequence followed by a stray zero byte, and the entry
    // wrapped in tag 0x31, a SET, where a SEQUENCE is required.
    for (const orvtest::Bytes& value :
         {truncatedOuter, truncatedSecond, orvtest::concat({orvtest::seq({entry}), {0x00}}),
          orvtest::tlv(0x31, entry)}) {
        // Built afresh for each value; adding to one shared template would pile up several
        // extensions with the same identifier.
        auto tmpl = orvtest::endEntityCert(orvtest::dn({{"CN", "x"}}), orvtest::pooledEc(1),
                                           orvtest::pooledEc(0), orvtest::dn({{"CN", "CA"}}));
        tmpl.add(orvtest::ext::unknown("2.5.29.17", false, value));
        const orvtest::Bytes der = orvtest::makeCert(tmpl);
        ORVASNx509Certificate cert;
        // The certificate as a whole must still parse, since the damage sits inside the
        // extension's octet string. This ensures that the refusals below come from reading the
        // extension and not from a failed read.
        ASSERT_EQ(cert.read(ORVASNCBuffer(der)), 0);
        // All four values contain the intact entry for a.ex, so a reader that kept what it had
        // parsed before the fault would answer true.
        EXPECT_FALSE(
            ORVIdentityMatcher(suffixes()).matches(cert, ORVReferenceIdentity::dnsName("a.ex")));
        // A damaged extension is reported just like an absent one, so callers of presented() do
        // not see a partial list.
        EXPECT_FALSE(ORVIdentityMatcher::presented(cert, Type::DNS_NAME).hasSubjectAltName);
    }
}

TEST(PublicSuffixList, FileThatCannotBeLoadedIsAFileError) {
    try {
        // The failure has to come from the constructor itself, as nothing is asked of the list
        // afterwards. A list that loaded lazily would reach the failure line below.
        ORVPublicSuffixList list("/nonexistent/public_suffix_list.dat");
        ADD_FAILURE() << "loaded";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::FILE_ERROR);
        // The path must appear in the message, so that whoever configured it can see which file
        // was meant.
        EXPECT_NE(e.getMessage().find("/nonexistent/public_suffix_list.dat"), std::string::npos);
    }
}

// The wildcard cases for *.co.uk and *.com rest on these answers. If the installed list lacked
// them, this test would point to the list rather than to the matcher.
TEST(PublicSuffixList, SystemListKnowsRegistries) {
    EXPECT_TRUE(suffixes().isPublicSuffix("co.uk"));
    EXPECT_TRUE(suffixes().isPublicSuffix("com"));
    // A name directly below a suffix is not itself a suffix, which is what allows *.example.co.uk
    // to match.
    EXPECT_FALSE(suffixes().isPublicSuffix("example.co.uk"));
    EXPECT_FALSE(suffixes().isPublicSuffix("example.com"));
}

} // namespace
