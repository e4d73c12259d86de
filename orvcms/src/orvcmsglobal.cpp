/*
 * Supplies the time in seconds since the epoch, from the system clock or from a value set with
 * pinClock. The single instance holds that value in the atomic m_pinned, where kUnpinned means
 * that the system clock applies.
 */
#include "orvcmsglobal.h"

#include <chrono>

#include "orverrors.h"
#include "orvexception.h"

ORVCMSGlobal& ORVCMSGlobal::instance() {
    static ORVCMSGlobal global;
    return global;
}

namespace {
// Builds the global object while the library loads.
[[maybe_unused]] ORVCMSGlobal& g_loadTimeGlobal = ORVCMSGlobal::instance();
} // namespace

int64_t ORVCMSGlobal::now() const {
    // Loaded once, so the value tested is the value returned even if another thread unpins
    // meanwhile.
    int64_t pinned = m_pinned.load(std::memory_order_acquire);
    if (pinned != kUnpinned)
        return pinned;
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void ORVCMSGlobal::pinClock(int64_t seconds) {
    // This value marks the unpinned state, so pinning to it would have no effect.
    if (seconds == kUnpinned)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT,
                  "the clock cannot be pinned to INT64_MIN");
    m_pinned.store(seconds, std::memory_order_release);
}

void ORVCMSGlobal::unpinClock() {
    m_pinned.store(kUnpinned, std::memory_order_release);
}

bool ORVCMSGlobal::isClockPinned() const {
    return m_pinned.load(std::memory_order_acquire) != kUnpinned;
}
