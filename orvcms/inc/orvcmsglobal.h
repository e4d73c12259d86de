// The core library's global object, built when the library loads, before any plug-in's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

class ORVCMSGlobal {
public:
    static ORVCMSGlobal& instance();

    ORVCMSGlobal(const ORVCMSGlobal&) = delete;
    ORVCMSGlobal& operator=(const ORVCMSGlobal&) = delete;

    // The toolkit clock: seconds since the epoch, the real clock unless pinned.
    int64_t now() const;
    // Every later now() answers seconds until unpinClock. INT64_MIN is refused (it marks the
    // unpinned state) with ORVException orverr::INVALID_ARGUMENT.
    void pinClock(int64_t seconds);
    void unpinClock();
    bool isClockPinned() const;

    // A number never handed out before in this process (never 0): names a state of some
    // object that readers may remember and compare later.
    uint64_t newStamp() { return m_stamps.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    static constexpr int64_t kUnpinned = std::numeric_limits<int64_t>::min();

    constexpr ORVCMSGlobal() = default;

    // One atomic holds both the flag and the value so that a reader never sees them torn.
    std::atomic<int64_t> m_pinned{kUnpinned};
    std::atomic<uint64_t> m_stamps{0};
};
