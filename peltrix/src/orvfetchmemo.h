// The distribution-point fetches of one validator call: each URL fetched at most once, its
// result (the bytes, or the failure) used again by later certificates and paths of the call,
// and the call's fetches bounded in number and in network time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvvalmethod.h"

class ORVFetchMemo {
public:
    using Bytes = std::shared_ptr<const std::vector<unsigned char>>;
    using Clock = std::chrono::steady_clock;

    // The bounds come from the method: getMaxFetches, getNetworkBudgetMs, getMaxCRLBytes.
    explicit ORVFetchMemo(const ORVVALMethod::OBJECT& method);
    ORVFetchMemo(const ORVFetchMemo&) = delete;
    ORVFetchMemo& operator=(const ORVFetchMemo&) = delete;

    // What a URL gave before in this call: null when it was not fetched yet; else the
    // outcome, whose bytes are null for a failed fetch.
    struct Outcome {
        Bytes bytes;
    };
    const Outcome* find(const std::string& url) const;

    // Whether one more network fetch may start; when not, why says which bound was spent.
    [[nodiscard]] bool mayFetch(std::string& why) const;
    // Milliseconds the next fetch may take at most: what is left of the network budget.
    int64_t remainingMs() const;
    // Records a fetch that was made: its outcome (bytes null for a failure) and, for a network
    // fetch, its time, counted against the call's bounds (a file read counts against none).
    // Bytes beyond what the memo keeps (twice the CRL limit in all) are not kept, so such a
    // URL would be fetched again.
    void record(const std::string& url, Bytes bytes, Clock::duration spent, bool network);

    uint64_t maxCRLBytes() const { return m_maxCRLBytes; }
    uint32_t fetches() const { return m_fetches; }

private:
    const uint32_t m_maxFetches;
    const int64_t m_budgetMs;
    const uint64_t m_maxCRLBytes;
    uint32_t m_fetches = 0;
    Clock::duration m_spent{};
    uint64_t m_keptBytes = 0;
    std::map<std::string, Outcome, std::less<>> m_outcomes;
};
