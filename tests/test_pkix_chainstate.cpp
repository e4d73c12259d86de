// The path-processing state of one path, tested directly: its initial values, the two
// policy-limit updates and the predicates the PKIX checks derive from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvchainstate.h"
#include "orverrors.h"
#include "orvexception.h"

namespace {

// Lengths 1, 3 and 32 cover a path of a single certificate as well as longer ones, because two of
// the limits start at a value that depends on the length.
TEST(ChainState, InitialValues) {
    for (unsigned length : {1u, 3u, 32u}) {
        ORVChainState s(length);
        EXPECT_EQ(s.index, 1u);
        // One past the last position: for length 3 the limit starts at 4 while positions run from
        // 1 to 3, so an untouched limit is not reached.
        EXPECT_EQ(s.explicitPolicyIndex, length + 1) << length;
        EXPECT_EQ(s.policyMappingIndex, length + 1) << length;
        EXPECT_FALSE(s.explicitPolicySet);
        EXPECT_FALSE(s.policyMappingSet);
        // Here -1 has to mean no limit. Taken as an ordinary position it would lie before every
        // certificate, and the last check of the loop below would fail.
        EXPECT_EQ(s.inhibitAnyPolicyIndex, -1);
        EXPECT_TRUE(s.permitted.unboundedConstraints());
        EXPECT_FALSE(s.excluded.haveConstraints());
        EXPECT_TRUE(s.initialPolicies.isUniversal());
        EXPECT_TRUE(s.authorityPolicies.isUniversal());
        EXPECT_TRUE(s.policyMappings.empty());
        // Nothing is limited until a certificate says so.
        for (s.index = 1; s.index <= length; ++s.index) {
            EXPECT_FALSE(s.isExplicitPolicyRequired());
            EXPECT_TRUE(s.isPolicyMappingAllowed());
            EXPECT_TRUE(s.isAnyPolicyHonoured());
        }
    }
}

TEST(ChainState, EmptyPathIsRefused) {
    try {
        ORVChainState s(0);
        // Reached only if the constructor returns. An exception of another type passes the handler
        // below and GoogleTest reports it as a failure.
        ADD_FAILURE() << "no exception";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::INVALID_ARGUMENT);
    }
}

// Each row: the positions given to the update in turn, the index afterwards.
struct UpdateCase {
    const char* name;
    std::vector<unsigned> positions;
    uint32_t index;
};

TEST(ChainState, UpdatesKeepTheSmallestPositionAndMarkItRecorded) {
    const UpdateCase cases[] = {
        {"AboveTheInitialPosition", {9}, 5},
        {"Lower", {2}, 2},
        {"TwoKeepTheSmaller", {3, 2}, 2},
        {"TwoKeepTheSmallerInEitherOrder", {2, 4}, 2},
        {"Zero", {0}, 0},
    };
    // For {3, 2} the limit goes from 5 to 3 to 2. {9} leaves it at 5 and still sets both flags, so
    // a flag says that an update took place, not that it lowered the limit.
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ORVChainState s(4);
        for (unsigned p : c.positions) {
            s.updateExplicitPolicyState(p);
            s.updatePolicyMappingState(p);
        }
        EXPECT_TRUE(s.explicitPolicySet);
        EXPECT_TRUE(s.policyMappingSet);
        EXPECT_EQ(s.explicitPolicyIndex, c.index);
        EXPECT_EQ(s.policyMappingIndex, c.index);
    }
}

TEST(ChainState, LimitsApplyFromTheirPositionOn) {
    ORVChainState s(4);
    s.updateExplicitPolicyState(3);
    s.updatePolicyMappingState(3);
    // Assigned directly, while the other two go through their update methods. All three take
    // effect at the position itself: 2 is still free, 3 is not.
    s.inhibitAnyPolicyIndex = 3;
    const struct {
        uint32_t index;
        bool explicitRequired, mappingAllowed, anyPolicyHonoured;
    } rows[] = {{1, false, true, true},
                {2, false, true, true},
                {3, true, false, false},
                {4, true, false, false}};
    for (const auto& r : rows) {
        s.index = r.index;
        EXPECT_EQ(s.isExplicitPolicyRequired(), r.explicitRequired) << r.index;
        EXPECT_EQ(s.isPolicyMappingAllowed(), r.mappingAllowed) << r.index;
        EXPECT_EQ(s.isAnyPolicyHonoured(), r.anyPolicyHonoured) << r.index;
    }
}

TEST(ChainState, AnExplicitPolicyRecordedBeyondThePathNeverApplies) {
    ORVChainState s(3);
    // The limit starts at 4, so 7 does not lower it and positions 1 to 3 stay before it.
    s.updateExplicitPolicyState(7);
    for (s.index = 1; s.index <= 3; ++s.index)
        EXPECT_FALSE(s.isExplicitPolicyRequired()) << s.index;
    EXPECT_TRUE(s.explicitPolicySet);
}

} // namespace
