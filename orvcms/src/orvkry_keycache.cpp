// The bounded store of parsed public keys.
#include "orvkry.h"

#include <string>

// ---- ORVKRYKeyCache ----

std::shared_ptr<const ORVKRYKey> ORVKRYKeyCache::findLocked(std::string_view der) {
    auto found = m_index.find(der);
    if (found == m_index.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, found->second);
    return found->second->key;
}

std::shared_ptr<const ORVKRYKey> ORVKRYKeyCache::get(const ORVASNCBuffer& spkiDer) {
    const std::string_view der = spkiDer.view();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto key = findLocked(der))
            return key;
    }
    // Parsed without the lock, so a slow parse holds up no other thread. Two threads may
    // parse the same key at once; the first stored is the one both get.
    auto parsed = std::make_shared<const ORVKRYKey>(ORVKRYKey::fromPublicKeyInfo(spkiDer));
    if (m_capacity == 0)
        return parsed;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto key = findLocked(der))
        return key;
    if (m_order.size() >= m_capacity) {
        m_index.erase(m_order.back().der);
        m_order.pop_back();
    }
    m_order.push_front(Entry{std::string(der), parsed});
    try {
        m_index.emplace(m_order.front().der, m_order.begin());
    } catch (...) {
        m_order.pop_front(); // list and index stay in step
        throw;
    }
    return parsed;
}

size_t ORVKRYKeyCache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.size();
}

void ORVKRYKeyCache::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_order.clear();
}
