// Name-constraint enforcement of the PKIX method along real paths: root (position 1), two CA
// certificates (positions 2 and 3) and an end entity (position 4), validated through the
// plug-in as a given chain. The names tested are the subject, an e-mail address attribute in
// the subject, and the subject alternative names; the bound on name comparisons per
// certificate is reached by a certificate built to exceed it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvfixtures.h"
#include "orvplugintest.h"
#include "orvtestpath.h"
#include "orvtesttext.h"
#include "orvtrace.h"
#include "orvtracecapture.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;

const std::string kAuthorityKeyId = "2.5.29.35";

// One row of the table: a change to an otherwise valid path and the status its validation must
// give, 0 for success. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct NameCase {
    std::string name;
    std::function<void(TestPath&)> build;
    int32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of NameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class NameConstraintPath : public PinnedClockTest<::testing::TestWithParam<NameCase>> {};

// Each run starts from a fresh four-certificate path, so a case changes only what it is about and
// cannot affect another. Since the unchanged path is meant to validate, a non-zero status can be
// put down to what build did.
TEST_P(NameConstraintPath, Status) {
    const NameCase& c = GetParam();
    TestPath path = validPath(4);
    c.build(path);
    const Outcome out = validatePathAs<ORVVALMethod::PKIX>(path);
    EXPECT_EQ(out.status, c.expected)
        << "got " << codeText(out.status) << ", expected " << codeText(c.expected);
}

std::string caseName(const ::testing::TestParamInfo<NameCase>& info) {
    return info.param.name;
}

// The list counts from 0 and path positions from 1, so index 1 is position 2, the CA directly
// below the root. Constraints placed here bear on CA 2 and on the end entity.
CertTemplate& ca1(TestPath& p) {
    return p.certs.at(1);
}
CertTemplate& ca2(TestPath& p) {
    return p.certs.at(2);
}

// The constraints most cases put on CA 1: DNS names and mail below example.com, nothing below
// bad.example.com.
Extension exampleConstraints() {
    return ext::nameConstraints(
        {GeneralName::dns("example.com"), GeneralName::email(".example.com")},
        {GeneralName::dns("bad.example.com")});
}

// CA 1 with exampleConstraints() and the end entity with these alternative names.
std::function<void(TestPath&)> leafNamed(GeneralNames altNames) {
    // The names are captured by value because the function object is stored in the table and runs
    // long after this call has returned; a reference would dangle by then.
    return [altNames](TestPath& p) {
        ca1(p).add(exampleConstraints());
        leaf(p).add(ext::subjectAltName(altNames));
    };
}

// CA 1 with exampleConstraints() and an end entity whose subject carries an e-mail address
// attribute of the given string type, with or without alternative names.
std::function<void(TestPath&)> leafWithMailAttribute(std::string address, StrType type,
                                                     GeneralNames altNames = {}) {
    // The string type matters to the result: an address outside the permitted domain is refused as
    // an IA5String, but the same address as a UTF8String is not tested and the path validates.
    return [address, type, altNames](TestPath& p) {
        ca1(p).add(exampleConstraints());
        // The outer braces list the RDNs and each inner pair holds the attributes of one RDN, so
        // this subject has three RDNs of one attribute each. O=Test is kept in front.
        leaf(p).subject =
            Name{{{"O", "Test"}}, {{"CN", "Leaf"}}, {{"emailAddress", address, type}}};
        if (!altNames.empty())
            leaf(p).add(ext::subjectAltName(altNames));
    };
}

// CA 1 with these name constraints and the end entity with these alternative names.
std::function<void(TestPath&)> constrained(GeneralNames permitted, GeneralNames excluded,
                                           GeneralNames altNames) {
    return [permitted, excluded, altNames](TestPath& p) {
        ca1(p).add(ext::nameConstraints(permitted, excluded));
        // Cases about the constraint itself pass no names, which leaves the end entity as it was;
        // a refusal then comes from the constraint alone.
        if (!altNames.empty())
            leaf(p).add(ext::subjectAltName(altNames));
    };
}

// A string with NUL bytes in it.
template <size_t n> std::string withNul(const char (&text)[n]) {
    // The array length n counts the terminating NUL, so n - 1 bytes are kept: a literal of a, NUL
    // and b has n = 4 and gives 3 bytes. Building the string from the pointer alone would stop at
    // the first NUL and lose the part these cases need. In the literals, the escape must not be
    // followed by an octal digit, which would become part of it.
    return std::string(text, n - 1);
}

// Expected when a permitted list exists for the form of the name and no entry of it admits the
// name.
const int32_t kOutside = orvval::NAME_NOT_PERMITTED;
const int32_t kExcluded = orvval::NAME_EXCLUDED;
// The name in the certificate cannot be compared, for instance because of a NUL, a space or a
// partial wildcard such as w*.example.test. It is reported only if a constraint of the same form
// is in force: the DNS name with the NUL passes under a permit that lists just an IP range.
const int32_t kMalformedName = orvval::NAME_MALFORMED;
const int32_t kMalformedSubtree = orvval::SUBTREE_MALFORMED;

std::vector<NameCase> nameCases() {
    // The unchanged path has its CA 2 and end-entity subjects under O=Test, so as a permit this
    // name admits them and as a base it lets a case move just one subject out.
    const Name testOrg = dn({{"O", "Test"}});
    return {
        {"NoConstraints",
         [](TestPath& p) { leaf(p).add(ext::subjectAltName({GeneralName::dns("x.other")})); }, 0},
        // Alternative names.
        {"DNSNameInside", leafNamed({GeneralName::dns("www.example.com")}), 0},
        {"DNSNameEqualToTheConstraint", leafNamed({GeneralName::dns("EXAMPLE.com")}), 0},
        {"DNSNameOutside", leafNamed({GeneralName::dns("www.other.com")}), kOutside},
        {"DNSNameGluedToTheConstraint", leafNamed({GeneralName::dns("badexample.com")}), kOutside},
        {"DNSNameExcluded", leafNamed({GeneralName::dns("x.bad.example.com")}), kExcluded},
        {"SecondNameOutside",
         leafNamed({GeneralName::dns("www.example.com"), GeneralName::dns("www.other.com")}),
         kOutside},
        {"MailBelowTheDomain", leafNamed({GeneralName::email("a@mail.example.com")}), 0},
        {"MailAtTheDomainItself", leafNamed({GeneralName::email("a@example.com")}), kOutside},
        {"MailWithoutAtSign", leafNamed({GeneralName::email("mail.example.com")}), kMalformedName},
        {"UnconstrainedFormPasses", leafNamed({GeneralName::uri("https://anywhere.other/")}), 0},
        {"OtherNamePasses",
         leafNamed({GeneralName::otherUtf8("1.3.6.1.4.1.55555.2", "x"),
                    GeneralName::dns("a.example.com")}),
         0},
        // The subject's e-mail address attribute.
        {"MailAttributeInside", leafWithMailAttribute("a@mail.example.com", StrType::IA5), 0},
        {"MailAttributeOutside", leafWithMailAttribute("a@other.com", StrType::IA5), kOutside},
        {"MailAttributeIgnoredBesideAltNames",
         leafWithMailAttribute("a@other.com", StrType::IA5, {GeneralName::dns("www.example.com")}),
         0},
        {"MailAttributeAsUTF8StringIgnored", leafWithMailAttribute("a@other.com", StrType::UTF8),
         0},
        // Every address attribute is tested, whichever comes last.
        {"FirstOfTwoMailAttributesOutside",
         [](TestPath& p) {
             // The outside address comes first and an inside one follows. Keeping only the last
             // address read would give 0 here.
             ca1(p).add(exampleConstraints());
             leaf(p).subject = Name{{{"CN", "Leaf"}},
                                    {{"emailAddress", "a@other.com", StrType::IA5}},
                                    {{"emailAddress", "b@mail.example.com", StrType::IA5}}};
         },
         kOutside},
        {"SecondOfTwoMailAttributesOutside",
         [](TestPath& p) {
             // The same two addresses in reverse order, which catches a check that stops after the
             // first address.
             ca1(p).add(exampleConstraints());
             leaf(p).subject = Name{{{"CN", "Leaf"}},
                                    {{"emailAddress", "b@mail.example.com", StrType::IA5}},
                                    {{"emailAddress", "a@other.com", StrType::IA5}}};
         },
         kOutside},
        {"TwoMailAttributesInOneRDNFirstExcluded",
         [](TestPath& p) {
             ca1(p).add(ext::nameConstraints({}, {GeneralName::email("bad.example.com")}));
             leaf(p).subject = Name{{{"CN", "Leaf"}},
                                    {{"emailAddress", "a@bad.example.com", StrType::IA5},
                                     {"emailAddress", "b@mail.example.com", StrType::IA5}}};
         },
         kExcluded},
        {"TwoMailAttributesInside",
         [](TestPath& p) {
             ca1(p).add(exampleConstraints());
             leaf(p).subject = Name{{{"CN", "Leaf"}},
                                    {{"emailAddress", "a@mail.example.com", StrType::IA5}},
                                    {{"emailAddress", "b@www.example.com", StrType::IA5}}};
         },
         0},
        // Wildcards: the set of names they stand for.
        {"WildcardCoveringAnExcludedName",
         constrained({}, {GeneralName::dns("evil.example.test")},
                     {GeneralName::dns("*.example.test")}),
         kExcluded},
        {"WildcardUnderAnExcludedDomain",
         constrained({}, {GeneralName::dns("example.test")}, {GeneralName::dns("*.example.test")}),
         kExcluded},
        {"WildcardBesideAnExclusionTwoLabelsDown",
         constrained({}, {GeneralName::dns("a.evil.example.test")},
                     {GeneralName::dns("*.example.test")}),
         0},
        {"WildcardWiderThanThePermittedName",
         constrained({GeneralName::dns("www.example.test")}, {},
                     {GeneralName::dns("*.example.test")}),
         kOutside},
        {"WildcardInsideThePermittedDomain",
         constrained({GeneralName::dns("example.test")}, {}, {GeneralName::dns("*.example.test")}),
         0},
        {"WildcardInsideALeadingDotPermit",
         constrained({GeneralName::dns(".example.test")}, {},
                     {GeneralName::dns("*.www.example.test")}),
         0},
        {"WildcardAsALabelPrefixUnderConstraints",
         constrained({GeneralName::dns("example.test")}, {}, {GeneralName::dns("w*.example.test")}),
         kMalformedName},
        // A leading dot: strictly below the domain.
        {"LeadingDotExcludesNamesBelow",
         constrained({}, {GeneralName::dns(".evil.test")}, {GeneralName::dns("www.evil.test")}),
         kExcluded},
        {"LeadingDotExcludesNotTheDomainItself",
         constrained({}, {GeneralName::dns(".evil.test")}, {GeneralName::dns("evil.test")}), 0},
        {"LeadingDotPermitsNamesBelow",
         constrained({GeneralName::dns(".example.test")}, {},
                     {GeneralName::dns("www.example.test"), GeneralName::dns("a.b.example.test")}),
         0},
        {"LeadingDotPermitsNotTheDomainItself",
         constrained({GeneralName::dns(".example.test")}, {}, {GeneralName::dns("example.test")}),
         kOutside},
        // One trailing dot is removed, from names and constraints.
        {"TrailingDotOnTheName",
         constrained({}, {GeneralName::dns("evil.test")}, {GeneralName::dns("www.evil.test.")}),
         kExcluded},
        {"TrailingDotOnTheConstraint",
         constrained({}, {GeneralName::dns("evil.test.")}, {GeneralName::dns("www.evil.test")}),
         kExcluded},
        {"TrailingDotInsideThePermittedDomain",
         constrained({GeneralName::dns("example.test")}, {},
                     {GeneralName::dns("www.example.test.")}),
         0},
        // Characters other than letters, digits, hyphens and dots.
        {"DNSNameWithAnEmbeddedNul",
         constrained({GeneralName::dns("example.test")}, {},
                     {GeneralName::dns(withNul("www.evil.test\0.example.test"))}),
         kMalformedName},
        {"DNSNameWithASpaceUnderExclusions",
         constrained({}, {GeneralName::dns("evil.test")}, {GeneralName::dns("www .evil.test")}),
         kMalformedName},
        {"MailDomainWithAnEmbeddedNul",
         leafNamed({GeneralName::email(withNul("a@evil.test\0.mail.example.com"))}),
         kMalformedName},
        {"MalformedDNSNameWithoutDNSConstraints",
         constrained({GeneralName::ip("192.0.2.0/24")}, {},
                     {GeneralName::dns(withNul("www.evil.test\0.example.test"))}),
         0},
        // URIs: the host as RFC 3986 reads it.
        {"URIUserinfoHidingTheHost",
         constrained({GeneralName::uri("example.test")}, {},
                     {GeneralName::uri("https://example.test:x@evil.test/")}),
         kOutside},
        {"URIUserinfoAndPortAroundAnExcludedHost",
         constrained({}, {GeneralName::uri("evil.test")},
                     {GeneralName::uri("http://user:pw@evil.test:8080/x")}),
         kExcluded},
        {"URIUserBeforeAnExcludedHost",
         constrained({}, {GeneralName::uri("evil.test")},
                     {GeneralName::uri("https://u@evil.test/")}),
         kExcluded},
        {"URIWithUserinfoAndPortInsideThePermittedHost",
         constrained({GeneralName::uri("example.test")}, {},
                     {GeneralName::uri("https://user@example.test:8443/x")}),
         0},
        {"URIHostBelowALeadingDotPermit",
         constrained({GeneralName::uri(".example.test")}, {},
                     {GeneralName::uri("https://www.example.test/")}),
         0},
        {"URIHostEqualToALeadingDotPermit",
         constrained({GeneralName::uri(".example.test")}, {},
                     {GeneralName::uri("https://example.test/")}),
         kOutside},
        {"URIHostWithALeadingDot",
         constrained({GeneralName::uri(".example.test")}, {},
                     {GeneralName::uri("https://.example.test/")}),
         kMalformedName},
        {"URIWithAnIPLiteralUnderURIExclusions",
         constrained({}, {GeneralName::uri("evil.test")},
                     {GeneralName::uri("https://[2001:db8::1]/")}),
         kMalformedName},
        {"URIWithAnIPv4HostUnderURIPermits",
         constrained({GeneralName::uri("example.test")}, {},
                     {GeneralName::uri("https://192.0.2.1/")}),
         kMalformedName},
        {"URIWithAnIPHostWithoutURIConstraints",
         leafNamed({GeneralName::uri("https://192.0.2.1/"), GeneralName::dns("a.example.com")}), 0},
        // Constraints that are malformed are refused at the CA that carries them.
        {"NonContiguousIPMask",
         constrained({GeneralName::ipRaw({10, 0, 0, 0, 255, 0, 255, 0})}, {},
                     {GeneralName::ip("10.1.0.1")}),
         kMalformedSubtree},
        {"NonContiguousIPMaskWithoutAddressNames",
         constrained({}, {GeneralName::ipRaw({10, 0, 0, 0, 255, 0, 255, 0})}, {}),
         kMalformedSubtree},
        {"ContiguousIPMaskInside",
         constrained({GeneralName::ipRaw({10, 0, 0, 0, 255, 255, 0, 0})}, {},
                     {GeneralName::ip("10.0.7.1")}),
         0},
        {"WildcardDNSConstraint",
         constrained({}, {GeneralName::dns("*.evil.test")}, {GeneralName::dns("www.other.test")}),
         kMalformedSubtree},
        {"URIConstraintThatIsAURI",
         constrained({GeneralName::uri("https://example.test/")}, {}, {}), kMalformedSubtree},
        // The empty dNSName constraint is the root: every DNS name.
        {"EmptyDNSExclusionExcludesEveryDNSName",
         constrained({}, {GeneralName::dns("")}, {GeneralName::dns("www.example.test")}),
         kExcluded},
        {"EmptyDNSExclusionLeavesOtherForms",
         constrained({}, {GeneralName::dns("")},
                     {GeneralName::ip("192.0.2.1"), GeneralName::email("a@example.test")}),
         0},
        // Directory names.
        {"SubjectBelowTheDirectoryConstraint",
         [testOrg](TestPath& p) {
             // No subject is changed: CA 2 and the end entity are both tested against O=Test and
             // both lie below it.
             ca1(p).add(ext::nameConstraints({GeneralName::dir(testOrg)}, {}));
         },
         0},
        {"EndEntitySubjectOutsideTheDirectoryConstraint",
         [testOrg](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::dir(testOrg)}, {}));
             // Only the end entity leaves O=Test, so the refusal comes from position 4. No
             // certificate is issued by it, so no issuer name has to follow the change.
             leaf(p).subject = dn({{"O", "Other"}, {"CN", "Leaf"}});
         },
         kOutside},
        {"CASubjectBelowAConstraintIsTestedToo",
         [testOrg](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::dir(testOrg)}, {}));
             ca2(p).subject = dn({{"O", "Other"}, {"CN", "CA 2"}});
             // The issuer has to follow the new subject of CA 2; otherwise the names would no
             // longer chain and the path could fail for that reason instead. The end entity's own
             // subject stays under O=Test, which leaves CA 2 as the one outside.
             leaf(p).issuer = ca2(p).subject;
             // Removed so that the authority key identifier plays no part in linking the end
             // entity to the renamed CA 2.
             removeExtension(leaf(p), kAuthorityKeyId);
         },
         kOutside},
        {"OwnConstraintsDoNotApplyToTheCertificate",
         [](TestPath& p) {
             // CA 2 is named O=Test; only the end entity below it is O=Elsewhere.
             ca2(p).add(ext::nameConstraints({GeneralName::dir(dn({{"O", "Elsewhere"}}))}, {}));
             // CA 2 would fail its own constraint, as O=Test is not below O=Elsewhere. A status of
             // 0 therefore needs its constraints to be taken up only after its own names have been
             // tested.
             leaf(p).subject = dn({{"O", "Elsewhere"}, {"CN", "Leaf"}});
         },
         0},
        {"ExcludedDirectoryName",
         [testOrg](TestPath& p) {
             // A subtree includes its base, so a subject equal to O=Test, CN=Leaf is excluded, not
             // just names below it. CA 2 has another common name and is not affected.
             ca1(p).add(
                 ext::nameConstraints({}, {GeneralName::dir(dn({{"O", "Test"}, {"CN", "Leaf"}}))}));
         },
         kExcluded},
        {"AnchorConstraintsApplyBelow",
         [](TestPath& p) {
             // The root's constraints go into the state like those of a CA below it: with none on
             // CA 1 or CA 2, this is the only source of the refusal.
             root(p).add(ext::nameConstraints({GeneralName::dns("example.com")}, {}));
             leaf(p).add(ext::subjectAltName({GeneralName::dns("www.other.com")}));
         },
         kOutside},
        {"EmptySubjectTestedOnlyThroughAltNames",
         [testOrg](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::dir(testOrg)}, {}));
             // An empty subject is not compared with the directory permit; tested against O=Test
             // it would be refused. The DNS name passes because only directory names are limited.
             // RFC 5280 wants the alternative names critical when the subject is empty, hence the
             // extra argument in the next line.
             leaf(p).subject = Name{};
             leaf(p).add(ext::subjectAltName({GeneralName::dns("anything.other")}, true));
         },
         0},
        // IP addresses.
        {"IPAddressInside",
         [](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::ip("192.0.2.0/24")}, {}));
             leaf(p).add(ext::subjectAltName({GeneralName::ip("192.0.2.10")}));
         },
         0},
        {"IPAddressOutside",
         [](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::ip("192.0.2.0/24")}, {}));
             leaf(p).add(ext::subjectAltName({GeneralName::ip("198.51.100.1")}));
         },
         kOutside},
        {"MalformedIPAddressWithoutIPConstraints",
         [](TestPath& p) {
             // Five bytes are no IP address, but with only DNS and mail constraints in force the
             // entry is not examined. The DNS name beside it is still tested and lies inside.
             ca1(p).add(exampleConstraints());
             leaf(p).add(ext::subjectAltName(
                 {GeneralName::ipRaw({192, 0, 2, 1, 9}), GeneralName::dns("a.example.com")}));
         },
         0},
        {"MalformedIPAddressUnderIPConstraints",
         [](TestPath& p) {
             // The same five bytes, now with an address constraint in force. They fit neither the
             // 4 bytes of IPv4 nor the 16 of IPv6, and validation fails instead of passing over
             // the name.
             ca1(p).add(ext::nameConstraints({GeneralName::ip("192.0.2.0/24")}, {}));
             leaf(p).add(ext::subjectAltName({GeneralName::ipRaw({192, 0, 2, 1, 9})}));
         },
         571016},
        // Constraints of two CA certificates.
        {"NarrowerSecondConstraintLeavesNoName",
         [](TestPath& p) {
             // The name lies below both permits, yet the refusal is expected: the narrower
             // a.example.com is not taken as the overlap of the two lists, and no DNS name stays
             // permitted. Compare the next case, where both CAs list the same domain.
             ca1(p).add(ext::nameConstraints({GeneralName::dns("example.com")}, {}));
             ca2(p).add(ext::nameConstraints({GeneralName::dns("a.example.com")}, {}));
             leaf(p).add(ext::subjectAltName({GeneralName::dns("www.a.example.com")}));
         },
         kOutside},
        {"SameConstraintInOtherLetterCaseKept",
         [](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::dns("example.com")}, {}));
             ca2(p).add(ext::nameConstraints({GeneralName::dns("EXAMPLE.COM")}, {}));
             leaf(p).add(ext::subjectAltName({GeneralName::dns("www.example.com")}));
         },
         0},
        {"ExclusionsAccumulate",
         [](TestPath& p) {
             // Only the entry of CA 2 covers x.worse.example.com, so this fails to be refused if
             // the second list is dropped because one already exists.
             ca1(p).add(ext::nameConstraints({}, {GeneralName::dns("bad.example.com")}));
             ca2(p).add(ext::nameConstraints({}, {GeneralName::dns("worse.example.com")}));
             leaf(p).add(ext::subjectAltName({GeneralName::dns("x.worse.example.com")}));
         },
         kExcluded},
        {"SecondCAOutsideTheFirstsConstraint",
         [](TestPath& p) {
             ca1(p).add(ext::nameConstraints({GeneralName::dns("example.com")}, {}));
             // The end entity is left alone, so the refusal comes from the alternative name of CA
             // 2: an intermediate's alternative names are tested as well as its subject.
             ca2(p).add(ext::subjectAltName({GeneralName::dns("ca.other.com")}));
         },
         kOutside},
    };
}
// Produces one test per row, named after it, as in
// Names/NameConstraintPath.Status/IPAddressInside.
INSTANTIATE_TEST_SUITE_P(Names, NameConstraintPath, ::testing::ValuesIn(nameCases()), caseName);

// ---------------------------------------------------------------------------------------------
// The bound on name comparisons

const std::string kBoundText = "bound of 1048576 name comparisons";

// A path whose intermediate permits subtrees DNS names, of which only the last in the name
// state's order (the longest) admits the end entity's names, and whose end entity carries
// names DNS names: every name is compared with every subtree.
TestPath manyNamesPath(size_t subtrees, size_t names) {
    TestPath path = validPath(3);
    const std::string wanted = "the-only-matching-subtree.example";
    GeneralNames permitted;
    // The loop makes one permit fewer than asked for, and the matching one after it completes the
    // count: 2,000 gives 1,999 fillers and the match. Writing i + 1 < subtrees avoids the unsigned
    // wrap that subtrees - 1 would have at 0, where the path still gets the one matching permit.
    for (size_t i = 0; i + 1 < subtrees; ++i)
        permitted.push_back(GeneralName::dns(numbered("s", i) + ".example"));
    permitted.push_back(GeneralName::dns(wanted));
    ca(path).add(ext::nameConstraints(permitted, {}));
    GeneralNames altNames;
    // The differing first labels make every name distinct, and each lies below the matching
    // permit. A refusal can thus come only from the bound, not from a name that is outside.
    for (size_t i = 0; i < names; ++i)
        altNames.push_back(GeneralName::dns(numbered("h", i) + "." + wanted));
    leaf(path).add(ext::subjectAltName(altNames));
    return path;
}

class NameComparisonBound : public PinnedClockTest<> {
protected:
    // The entry point is called first so that its records are already written when a test body
    // creates its capture. The base SetUp still has to be called, as this override replaces it.
    void SetUp() override {
        (void)peltrixEntry(); // the load-time records are not part of any test
        PinnedClockTest::SetUp();
    }
};

// 1,000 times 2,000 is 2,000,000, above the limit of 1,048,576. The status is the one an ordinary
// mismatch gives, so the trace text is what tells the two apart, and it must appear exactly once
// for the certificate.
TEST_F(NameComparisonBound, CertificateNeedingMoreComparisonsFails) {
    // 1,000 names against 2,000 subtrees: about 2,000,000 comparisons.
    const TestPath path = manyNamesPath(2000, 1000);
    // Created after the path is built and before validation, so the record is caught when it is
    // written.
    TraceCapture capture(ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(validatePathAs<ORVVALMethod::PKIX>(path).status, orvval::NAME_NOT_PERMITTED);
    EXPECT_EQ(capture.withText(kBoundText, ORVTrace::LEVEL_FAILURE).size(), 1u);
}

// Half the names give 1,000,000 comparisons, which leaves 48,576 to spare. The permits are the
// same as in the test above, so the number of names alone decides between success and failure.
TEST_F(NameComparisonBound, CertificateWithinTheBoundValidates) {
    // 500 names against 2,000 subtrees: about 1,000,000 comparisons, just under the bound.
    const TestPath path = manyNamesPath(2000, 500);
    TraceCapture capture(ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(validatePathAs<ORVVALMethod::PKIX>(path).status, 0);
    EXPECT_TRUE(capture.withText(kBoundText, ORVTrace::LEVEL_FAILURE).empty());
}

TEST_F(NameComparisonBound, AnOrdinaryMismatchSaysNothingOfTheBound) {
    TestPath path = manyNamesPath(3, 2);
    // Takes the place of the names built by manyNamesPath. One name against three permits is
    // nowhere near the bound, so the same status must come without the bound's text.
    putExtension(leaf(path), ext::subjectAltName({GeneralName::dns("www.other.com")}));
    TraceCapture capture(ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(validatePathAs<ORVVALMethod::PKIX>(path).status, orvval::NAME_NOT_PERMITTED);
    EXPECT_TRUE(capture.withText(kBoundText, ORVTrace::LEVEL_FAILURE).empty());
}

// A CA whose name constraints come after tens of thousands of other extensions: they are
// found and enforced wherever they stand in its list.
TEST(NameConstraintsFarDown, EnforcedAfterManyOtherExtensions) {
    // Both names are needed: the refusal shows that the constraints were found, and the success
    // shows that the many extensions before them do not fail the path by themselves.
    for (const auto& [name, expected] : std::vector<std::pair<std::string, int32_t>>{
             {"www.example.com", 0}, {"www.other.com", orvval::NAME_NOT_PERMITTED}}) {
        SCOPED_TRACE(name);
        TestPath path = validPath(3);
        // Every extension gets its own OID, since a certificate may not carry the same extension
        // twice, and is non-critical, since an unknown critical one would have to be refused.
        for (int i = 0; i < 40000; ++i)
            ca(path).add(
                ext::unknown("1.3.6.1.4.1.55555.7." + std::to_string(i), false, derNull()));
        ca(path).add(ext::nameConstraints({GeneralName::dns("example.com")}, {}));
        putExtension(leaf(path), ext::subjectAltName({GeneralName::dns(name)}));
        EXPECT_EQ(validatePathAs<ORVVALMethod::PKIX>(path).status, expected);
    }
}

} // namespace
