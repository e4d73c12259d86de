#include "orvfetchmemo.h"

#include <sstream>

ORVFetchMemo::ORVFetchMemo(const ORVVALMethod::OBJECT& method)
    : m_maxFetches(method.getMaxFetches()), m_budgetMs(method.getNetworkBudgetMs()),
      m_maxCRLBytes(method.getMaxCRLBytes()) {}

const ORVFetchMemo::Outcome* ORVFetchMemo::find(const std::string& url) const {
    auto found = m_outcomes.find(url);
    return found == m_outcomes.end() ? nullptr : &found->second;
}

bool ORVFetchMemo::mayFetch(std::string& why) const {
    std::ostringstream text;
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
    const int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(m_spent).count();
    return m_budgetMs - spent;
}

void ORVFetchMemo::record(const std::string& url, Bytes bytes, Clock::duration spent,
                          bool network) {
    if (network) {
        ++m_fetches;
        m_spent += spent;
    }
    if (bytes) {
        if (m_keptBytes + bytes->size() > 2 * m_maxCRLBytes)
            return;
        m_keptBytes += bytes->size();
    }
    m_outcomes[url] = Outcome{std::move(bytes)};
}
