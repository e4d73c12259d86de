// Owning lists of decoded objects, as lookups hand them to their callers.
#pragma once

#include <deque>
#include <memory>

#include "asnbase.h"

class ORVASNx509Certificate;
class ORVASNCertificateList;

template <class T> class ORVASNOwningList {
public:
    ORVASNOwningList() = default;
    ORVASNOwningList(ORVASNOwningList&&) noexcept = default;
    ORVASNOwningList& operator=(ORVASNOwningList&&) noexcept = default;

    // Takes ownership of item.
    void push_back(T* item) { m_items.emplace_back(item); }
    void push_back(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); }
    // Removes the first element and hands it to the caller (null when empty).
    std::unique_ptr<T> pop_front() {
        if (m_items.empty())
            return nullptr;
        std::unique_ptr<T> f = std::move(m_items.front());
        m_items.pop_front();
        return f;
    }
    T* front() const { return m_items.empty() ? nullptr : m_items.front().get(); }
    void erase(size_t i) {
        if (i < m_items.size())
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T* operator[](size_t i) const { return m_items[i].get(); }
    void clear() { m_items.clear(); }

private:
    std::deque<std::unique_ptr<T>> m_items;
};

using ORVASNObjectContainer = ORVASNOwningList<ORVASNObject>;
using ORVASNCertificateContainer = ORVASNOwningList<ORVASNx509Certificate>;
using ORVASNCRLContainer = ORVASNOwningList<ORVASNCertificateList>;
