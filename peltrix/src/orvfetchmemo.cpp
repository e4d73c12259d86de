/*
 * Keeps one call's network use within a fetch count and a time budget, and remembers what each URL
 * or list key gave. A caller looks up an earlier result first, asks mayFetch, then sends and
 * records the outcome, as send itself neither checks the limits nor stores the answer. Both kinds
 * of fetch draw on the same count, time and kept-bytes total.
 */
#include "orvfetchmemo.h"

#include <algorithm>
#include <sstream>

#include "orvhttperrors.h"

ORVFetchMemo::ORVFetchMemo(const ORVVALMethod::OBJECT& method)
    : m_maxFetches(method.getMaxFetches()), m_budgetMs(method.getNetworkBudgetMs()),
      m_maxCRLBytes(method.getMaxCRLBytes()) {}

const ORVFetchMemo::Outcome* ORVFetchMemo::find(const std::string& url) const {
    auto found = m_outcomes.find(url);
    // Null means nothing is recorded for the URL; an outcome whose bytes are null means it was
    // tried and gave nothing.
    return found == m_outcomes.end() ? nullptr : &found->second;
}

bool ORVFetchMemo::mayFetch(std::string& why) const {
    std::ostringstream text;
    // The count is tested first, so it is the reason given when both limits are met. why is
    // written only on refusal.
    if (m_fetches >= m_maxFetches) {
        text << "network fetch limit of " << m_maxFetches << " reached";
    } else if (remainingMs() <= 0) {
        text << "network time budget of " << m_budgetMs << " ms spent";
    } else {
        return true;
    }
    why = text.str();
    return false;
}

int64_t ORVFetchMemo::remainingMs() const {
    // The cast drops part milliseconds, so 4999.9 ms spent of 5000 still leaves 1. The result goes
    // negative when an exchange overran the budget.
    const int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(m_spent).count();
    return m_budgetMs - spent;
}

int ORVFetchMemo::send(ORVHTTPClient& client, const ORVBuffer& url, const ORVBuffer& body,
                       ORVBuffer& response, size_t maxResponseBytes) {
    // Puts the client's settings back and counts the exchange, however it ends.
    class Counted {
    public:
        Counted(ORVFetchMemo& memo, ORVHTTPClient& client)
            : m_memo(memo), m_client(client), m_saved(client.settings()), m_start(Clock::now()) {}
        ~Counted() {
            m_client.setSettings(m_saved);
            ++m_memo.m_fetches;
            m_memo.m_spent += Clock::now() - m_start;
            // Raises the time spent to at least the whole budget and never lowers it, after which
            // remainingMs is zero or less.
            if (m_spendAll)
                m_memo.m_spent = std::max<Clock::duration>(
                    m_memo.m_spent, std::chrono::milliseconds(m_memo.m_budgetMs));
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        const ORVHTTPSettings& saved() const { return m_saved; }
        void spendBudget() { m_spendAll = true; }

    private:
        ORVFetchMemo& m_memo;
        ORVHTTPClient& m_client;
        const ORVHTTPSettings m_saved;
        const Clock::time_point m_start;
        bool m_spendAll = false;
    };

    // Must exist before the settings are changed, since it saves them and its destructor restores
    // them, also when sendRequest throws.
    Counted counted(*this, client);
    ORVHTTPSettings bounded = counted.saved();
    // At least 1 ms, so that a send made with the budget already spent does not set a zero or
    // negative timeout.
    const int64_t left = std::max<int64_t>(1, remainingMs());
    // With 1200 ms left and a client limit of 3000, both timeouts are capped at 1200, and a
    // timeout then uses up the budget. With a client limit of 1000, a timeout is the client's own
    // and only the elapsed time is charged.
    bounded.totalTimeoutMs = static_cast<long>(std::min<int64_t>(bounded.totalTimeoutMs, left));
    bounded.connectTimeoutMs = std::min(bounded.connectTimeoutMs, bounded.totalTimeoutMs);
    bounded.maxResponseBytes = std::min(bounded.maxResponseBytes, maxResponseBytes);
    client.setSettings(bounded);
    const int rc = client.sendRequest(url, body, response);
    // An exchange that ran into the time left of the budget spent it, even when the client's
    // clock ended it a little before this one says the budget is gone: no further fetch with
    // a millisecond to run.
    if (rc == orvhttp::HTTP_TIMEOUT && bounded.totalTimeoutMs == left)
        counted.spendBudget();
    return rc;
}

void ORVFetchMemo::record(const std::string& url, Bytes bytes) {
    if (bytes) {
        // Kept bytes may total twice the CRL size limit. With a limit of 10 MB and 15 MB kept, an
        // answer of 6 MB is not remembered, while a failure takes no room and is.
        if (m_keptBytes + bytes->size() > 2 * m_maxCRLBytes)
            return;
        m_keptBytes += bytes->size();
    }
    m_outcomes[url] = Outcome{std::move(bytes)};
}

const ORVFetchMemo::CRLList* ORVFetchMemo::findList(const std::string& key) const {
    auto found = m_lists.find(key);
    return found == m_lists.end() ? nullptr : &found->second;
}

void ORVFetchMemo::recordList(const std::string& key, CRLList crls, Clock::duration spent) {
    // The fetch and its time are charged before the size test, so a list too large to keep still
    // counts against the limits.
    ++m_fetches;
    m_spent += spent;
    uint64_t size = 0;
    for (const Bytes& crl : crls)
        size += crl ? crl->size() : 0;
    if (m_keptBytes + size > 2 * m_maxCRLBytes)
        return;
    m_keptBytes += size;
    m_lists[key] = std::move(crls);
}
