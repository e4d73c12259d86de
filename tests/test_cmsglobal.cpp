/*
 * Checks the clock held by the one ORVCMSGlobal object: unpinned, it follows the system clock in
 * whole seconds; pinned, it answers the fixed value. That object is shared by the tests, so the
 * fixture's TearDown unpins the clock, even when an assertion ended the test body early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "orvcmsglobal.h"
#include "orverrors.h"
#include "orvexception.h"

namespace {

int64_t systemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { ORVCMSGlobal::instance().unpinClock(); }
};

TEST_F(ClockTest, InstanceIsOneObject) {
    EXPECT_EQ(&ORVCMSGlobal::instance(), &ORVCMSGlobal::instance());
}

TEST_F(ClockTest, UnpinnedClockFollowsTheSystemClock) {
    ORVCMSGlobal& g = ORVCMSGlobal::instance();
    EXPECT_FALSE(g.isClockPinned());
    // Reading the system clock on both sides of g.now() needs no tolerance: a second that ticks
    // over in between still satisfies before <= now <= after.
    int64_t before = systemSeconds();
    int64_t now = g.now();
    int64_t after = systemSeconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST_F(ClockTest, PinnedClockAnswersThePinnedValueUntilUnpinned) {
    ORVCMSGlobal& g = ORVCMSGlobal::instance();
    for (int64_t pinned : {int64_t{0}, int64_t{-1}, int64_t{1798000000}, int64_t{253402300799},
                           std::numeric_limits<int64_t>::max()}) {
        g.pinClock(pinned);
        EXPECT_TRUE(g.isClockPinned());
        EXPECT_EQ(g.now(), pinned);
    }
    g.unpinClock();
    EXPECT_FALSE(g.isClockPinned());
    EXPECT_GT(g.now(), 1600000000);
}

TEST_F(ClockTest, TheUnpinnedMarkerCannotBePinned) {
    ORVCMSGlobal& g = ORVCMSGlobal::instance();
    g.pinClock(5);
    try {
        g.pinClock(std::numeric_limits<int64_t>::min());
        FAIL() << "INT64_MIN was accepted";
    } catch (const ORVException& e) {
        EXPECT_EQ(e.getError(), orverr::INVALID_ARGUMENT);
    }
    // The refused call must leave the earlier pin of 5 in force.
    EXPECT_EQ(g.now(), 5);
}

} // namespace
