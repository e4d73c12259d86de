// Certificate-policy processing of the PKIX method along real paths: the root (position 1),
// two CA certificates (positions 2 and 3) and an end entity (position 4), each carrying the
// policy extensions a case gives it, validated through the plug-in as a given chain.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvfixtures.h"
#include "orvplugintest.h"
#include "orvtestpath.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;

// Checks the status the PKIX method gives a four-certificate path for different combinations of
// policy extensions, and how the X509 method answers to extensions of the same kind. Small
// builders wrap the extension factories, a table pairs lists of (position, extension) with an
// expected status, and one parameterized body builds a fresh path, adds the row's extensions,
// validates it and compares. A row can be read on its own, since it shares no path with its
// neighbours. The X509 test stands outside the table and validates one path twice, adding to it in
// between.
const std::string P1 = "2.999.1";
const std::string P2 = "2.999.2";
const std::string P3 = "2.999.3";
const std::string kAnyPolicy = "2.5.29.32.0";

// Counted from 1 because the skip counts in the table are added to these numbers: a limit of n at
// position p takes effect from position p + n. Indexing into the path's certificates therefore
// needs a subtraction of 1.
constexpr size_t kRoot = 1, kCA1 = 2, kCA2 = 3, kLeaf = 4;

// Critical policies narrow the set the path still holds: P1 at position 2 and then P2 at position
// 3 leave nothing in common.
Extension critical(const std::vector<std::string>& policies) {
    return ext::certificatePolicies(policies, true);
}
// Non-critical policies do not narrow the set, so P1, P2 and P3 on successive certificates pass.
// They still count as having a policy where an explicit one is required.
Extension nonCritical(const std::vector<std::string>& policies) {
    return ext::certificatePolicies(policies, false);
}
// The issuer's policy comes first in each pair. With {P1} held and P1 to P2 mapped at position 2,
// the set offered to position 3 is {P1, P2}, so a critical P2 there passes and leaves {P2}. Marked
// non-critical because the PKIX method without a profile refuses critical mappings with a status
// of their own, which would hide the result a row is after.
Extension mappings(std::vector<std::pair<std::string, std::string>> issuerToSubject) {
    return ext::policyMappings(issuerToSubject, false);
}
// At position 2, a count of 0 demands a policy from position 2 on, 2 demands it from the end
// entity (2 + 2 = 4), and 3 gives position 5, beyond this path, so nothing is demanded. When two
// certificates set it, the smaller position holds: 3 at position 2 gives 5, 1 at position 3 gives
// 4, and 4 applies.
Extension requireExplicit(long skipCerts) {
    return ext::policyConstraints(skipCerts, std::nullopt);
}
// At position 2, a count of 0 drops that certificate's own mappings, 1 still blocks their use at
// position 3, and 2 moves the limit to position 4, so position 3 can use them.
Extension inhibitMapping(long skipCerts) {
    return ext::policyConstraints(std::nullopt, skipCerts);
}

// One row of the table. A position may appear several times in the list; its extensions then all
// go on the same certificate, in the order listed.
struct PolicyCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores, or GoogleTest rejects the suite when it registers the tests.
    std::string name;
    // Extensions added to the certificate at a position (1 = root, 4 = end entity).
    std::vector<std::pair<size_t, Extension>> extensions;
    // 0 means the path is accepted; otherwise the exact error, so a path refused for another
    // reason fails the row.
    int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) {
    *os << c.name;
}

class PolicyPath : public PinnedClockTest<::testing::TestWithParam<PolicyCase>> {};

TEST_P(PolicyPath, Status) {
    const PolicyCase& c = GetParam();
    TestPath path = validPath(4);
    // The path starts out valid, as the row without extensions shows, so a refusal comes from what
    // is added here. The checked at() turns a position of 0 or 5 into an exception instead of a
    // write outside the list.
    for (const auto& [position, extension] : c.extensions)
        path.certs.at(position - 1).add(extension);
    const Outcome out = validatePathAs<ORVVALMethod::PKIX>(path);
    EXPECT_EQ(out.status, c.expected)
        << "got " << codeText(out.status) << ", expected " << codeText(c.expected);
}

const int32_t kNoCommon = orvval::NO_COMMON_CRITICAL_POLICY;
const int32_t kExplicit = orvval::EXPLICIT_POLICY_REQUIRED;

// The order inside one extension matters: {anyPolicy, P1} leaves just P1, while {P1, anyPolicy}
// leaves every policy open. An anyPolicy that is inhibited counts as absent, so a critical
// extension holding nothing else empties the set. The rows with 2147483647 guard the addition of
// position and count: 3 + 2147483647 does not fit in 32 signed bits, and a wrapped sum would
// replace or undercut the real limit. This array copies the policy strings while it is
// initialized, so they must be defined above it.
const PolicyCase kPolicyCases[] = {
    {"NoPolicyExtensions", {}, 0},
    {"CriticalPoliciesWithoutCommonPolicy",
     {{kCA1, critical({P1})}, {kCA2, critical({P2})}},
     kNoCommon},
    {"CriticalPoliciesOnTheAnchorNarrowToo",
     {{kRoot, critical({P1})}, {kCA1, critical({P2})}},
     kNoCommon},
    {"CriticalPoliciesWithACommonPolicy",
     {{kCA1, critical({P1, P2})}, {kCA2, critical({P2, P3})}, {kLeaf, critical({P2})}},
     0},
    {"NonCriticalPoliciesAreNotIntersected",
     {{kCA1, nonCritical({P1})}, {kCA2, nonCritical({P2})}, {kLeaf, nonCritical({P3})}},
     0},
    {"NonCriticalThenCritical", {{kCA1, nonCritical({P1})}, {kCA2, critical({P2})}}, 0},
    {"PoliciesWithQualifiersAreRead",
     {{kCA1,
       ext::certificatePolicies(std::vector<Policy>{{P1, {"http://cps.example/"}, {}}}, true)},
      {kCA2, critical({P1})}},
     0},
    // Mappings.
    {"MappingLetsTheNextCertificatesPolicyThrough",
     {{kCA1, critical({P1})}, {kCA1, mappings({{P1, P2}})}, {kCA2, critical({P2})}},
     0},
    {"MappingOfAPolicyNotHeldAddsNothing",
     {{kCA1, critical({P1})}, {kCA1, mappings({{P3, P2}})}, {kCA2, critical({P2})}},
     kNoCommon},
    {"MappingsFollowEachOtherInOneStep",
     {{kCA1, critical({P1})}, {kCA1, mappings({{P1, P2}, {P2, P3}})}, {kCA2, critical({P3})}},
     0},
    {"MappingHoldsForTheNextCertificateOnly",
     {{kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P2})},
      {kLeaf, critical({P2})}},
     0},
    {"MappingIsForgottenByACertificateWithoutMappings",
     {{kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P1})},
      {kLeaf, critical({P2})}},
     kNoCommon},
    {"MappedAwayPolicyIsGoneAfterANarrowing",
     {{kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P2})},
      {kLeaf, critical({P1})}},
     kNoCommon},
    {"MappingOnTheEndEntityIsNotRecorded",
     {{kCA2, critical({P1})}, {kLeaf, mappings({{P1, P2}})}, {kLeaf, critical({P2})}},
     kNoCommon},
    // Inhibiting mappings.
    {"InhibitMappingZeroStopsTheCertificatesOwnMappings",
     {{kCA1, inhibitMapping(0)},
      {kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P2})}},
     kNoCommon},
    {"InhibitMappingOneStopsTheirUseAtTheNextCertificate",
     {{kCA1, inhibitMapping(1)},
      {kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P2})}},
     kNoCommon},
    {"InhibitMappingTwoLetsTheNextCertificateUseThem",
     {{kCA1, inhibitMapping(2)},
      {kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P2})}},
     0},
    {"InhibitMappingAtTheAnchor",
     {{kRoot, inhibitMapping(0)},
      {kCA1, critical({P1})},
      {kCA1, mappings({{P1, P2}})},
      {kCA2, critical({P2})}},
     kNoCommon},
    // Explicit policy.
    {"RequireExplicitZeroAndNoPolicy", {{kCA1, requireExplicit(0)}}, kExplicit},
    {"RequireExplicitZeroAppliesToEveryLaterCertificate",
     {{kCA1, requireExplicit(0)}, {kCA1, nonCritical({P1})}, {kCA2, nonCritical({P1})}},
     kExplicit},
    {"RequireExplicitZeroWithPoliciesEverywhere",
     {{kCA1, requireExplicit(0)},
      {kCA1, nonCritical({P1})},
      {kCA2, nonCritical({P2})},
      {kLeaf, nonCritical({P3})}},
     0},
    {"RequireExplicitTwoReachesTheEndEntity",
     {{kCA1, requireExplicit(2)}, {kCA1, nonCritical({P1})}},
     kExplicit},
    {"RequireExplicitTwoWithAPolicyOnTheEndEntity",
     {{kCA1, requireExplicit(2)}, {kLeaf, nonCritical({P1})}},
     0},
    {"RequireExplicitBeyondThePath", {{kCA1, requireExplicit(3)}}, 0},
    {"SmallerOfTwoRequireExplicitPositionsHolds",
     {{kCA1, requireExplicit(3)}, {kCA2, requireExplicit(1)}, {kCA2, nonCritical({P1})}},
     kExplicit},
    {"RequireExplicitOnTheEndEntityIsNotRead", {{kLeaf, requireExplicit(0)}}, 0},
    {"RequireExplicitMetByAnyPolicy",
     {{kCA1, requireExplicit(0)},
      {kCA1, nonCritical({kAnyPolicy})},
      {kCA2, nonCritical({kAnyPolicy})},
      {kLeaf, nonCritical({kAnyPolicy})}},
     0},
    // anyPolicy and its inhibition.
    {"AnyPolicyThenAPolicyLeavesThatPolicy",
     {{kCA1, critical({kAnyPolicy, P1})}, {kCA2, critical({P2})}},
     kNoCommon},
    {"APolicyThenAnyPolicyLeavesEveryPolicy",
     {{kCA1, critical({P1, kAnyPolicy})}, {kCA2, critical({P2})}},
     0},
    {"InhibitAnyPolicyZeroIgnoresTheCertificatesOwnAnyPolicy",
     {{kCA1, requireExplicit(0)},
      {kCA1, ext::inhibitAnyPolicy(0)},
      {kCA1, nonCritical({kAnyPolicy})}},
     kExplicit},
    {"InhibitAnyPolicyOneHonoursItOnceMore",
     {{kCA1, requireExplicit(0)},
      {kCA1, ext::inhibitAnyPolicy(1)},
      {kCA1, nonCritical({kAnyPolicy})},
      {kCA2, nonCritical({kAnyPolicy})}},
     kExplicit},
    {"InhibitAnyPolicyTwo",
     {{kCA1, requireExplicit(0)},
      {kCA1, ext::inhibitAnyPolicy(2)},
      {kCA1, nonCritical({kAnyPolicy})},
      {kCA2, nonCritical({kAnyPolicy})},
      {kLeaf, nonCritical({P1})}},
     0},
    {"IgnoredAnyPolicyNarrowsACriticalSetToNothing",
     {{kCA1, ext::inhibitAnyPolicy(0)}, {kCA1, critical({kAnyPolicy})}},
     kNoCommon},
    {"SmallerInhibitAnyPolicyPositionHolds",
     {{kCA1, ext::inhibitAnyPolicy(2)},
      {kCA2, ext::inhibitAnyPolicy(0)},
      {kCA2, critical({kAnyPolicy})}},
     kNoCommon},
    // SkipCerts values at the ends of their range.
    {"LargeInhibitAnyPolicyDoesNotLiftAnEarlierOne",
     {{kCA1, ext::inhibitAnyPolicy(0)},
      {kCA2, ext::inhibitAnyPolicy(2147483647)},
      {kCA2, critical({kAnyPolicy})}},
     kNoCommon},
    {"LargeInhibitAnyPolicyNeverApplies",
     {{kCA1, ext::inhibitAnyPolicy(2147483647)},
      {kCA1, requireExplicit(0)},
      {kCA1, nonCritical({kAnyPolicy})},
      {kCA2, nonCritical({kAnyPolicy})},
      {kLeaf, nonCritical({kAnyPolicy})}},
     0},
    {"LargeRequireExplicitNeverApplies", {{kCA1, requireExplicit(2147483647)}}, 0},
    {"NegativeRequireExplicitRefused", {{kCA1, requireExplicit(-1)}}, orvval::ASN_EXCEPTION},
    {"NegativeInhibitMappingRefused", {{kCA1, inhibitMapping(-3)}}, orvval::ASN_EXCEPTION},
    {"NegativeInhibitAnyPolicyRefused", {{kCA1, ext::inhibitAnyPolicy(-1)}}, orvval::ASN_EXCEPTION},
    {"NonCriticalInhibitAnyPolicyFailsEvenWithPolicies",
     {{kCA1, ext::inhibitAnyPolicy(0, false)}, {kCA1, nonCritical({P1})}},
     orvval::INHIBIT_ANY_POLICY_NOT_CRITICAL},
};

std::string caseName(const ::testing::TestParamInfo<PolicyCase>& info) {
    return info.param.name;
}
INSTANTIATE_TEST_SUITE_P(Policies, PolicyPath, ::testing::ValuesIn(kPolicyCases), caseName);

// The same path under the X509 method: policy extensions it does not process are ignored when
// non-critical and refused when critical.
TEST(PolicyPathX509, PolicyExtensionsAreNotProcessed) {
    // A plain TEST has no fixture to hold the clock, so this local must live until both
    // validations are done.
    PinnedClock clock;
    TestPath path = validPath(4);
    path.certs[1].add(nonCritical({P1}));
    path.certs[2].add(nonCritical({P2}));
    // Asks for an explicit policy from position 3 on while the end entity has none, so the status
    // 0 below shows that the request is not acted on. The last argument makes the extension
    // non-critical.
    path.certs[2].add(ext::policyConstraints(0, std::nullopt, false));
    EXPECT_EQ(validatePathAs<ORVVALMethod::X509>(path).status, 0);
    // Critical unless told otherwise. The same path has just been accepted, so the refusal that
    // follows can come only from this one extension.
    path.certs[2].add(ext::inhibitAnyPolicy(0));
    EXPECT_EQ(validatePathAs<ORVVALMethod::X509>(path).status, orvval::UNKNOWN_CRITICAL_EXTENSION);
}

} // namespace
