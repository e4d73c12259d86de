// The distribution-point fetches of one validator call: each URL fetched at most once, its
// result (the bytes, or the failure) used again by later certificates and paths of the call,
// and the call's fetches bounded in number and in network time. The OCSP exchanges of the call
// count as network fetches too (each one, since a request is not asked twice the same way), and
// the nested validations of OCSP responder certificates draw on the same memo.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orvbuffer.h"
#include "orvhttp.h"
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
    // One network exchange through client, counted against the call's bounds: its time limit
    // cut to what is left of the network budget, its response limit to maxResponseBytes; the
    // client's own settings are put back afterwards, however it ends. The client's status.
    // Ask mayFetch first.
    [[nodiscard]] int send(ORVHTTPClient& client, const ORVBuffer& url, const ORVBuffer& body,
                           ORVBuffer& response, size_t maxResponseBytes);
    // Records what a URL gave (bytes null for a failure) for later certificates and paths.
    // Bytes beyond what the memo keeps (twice the CRL limit in all) are not kept, so such a
    // URL would be fetched again.
    void record(const std::string& url, Bytes bytes);

    // What a remote data source gave for a distribution-point URL before in this call (its
    // CRLs' encodings), keyed by source and URL; null when it was not asked yet.
    using CRLList = std::vector<Bytes>;
    const CRLList* findList(const std::string& key) const;
    // Records such a lookup, counted as one network fetch; a list beyond what the memo keeps
    // is not kept, so the source would be asked again.
    void recordList(const std::string& key, CRLList crls, Clock::duration spent);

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
    std::map<std::string, CRLList, std::less<>> m_lists;
};
