// Settings whose every change is seen: readers that remember an outcome keep the revision the
// settings had, and an outcome is used again only while the revision is the same.
#pragma once

#include <cstdint>
#include <utility>

#include "orvcmsglobal.h"

// A value of T read through get() and written only through change(), which names the new
// state with a fresh revision (a number never handed out before in this process). There is no
// other way to reach a writable T, so no setter can change the value and leave the revision.
// A copy keeps the revision: it holds the same settings.
template <class T> class ORVRevised {
public:
    ORVRevised() : m_revision(fresh()) {}
    explicit ORVRevised(T value) : m_value(std::move(value)), m_revision(fresh()) {}

    const T& get() const { return m_value; }
    const T* operator->() const { return &m_value; }

    // Applies edit to the value and takes a new revision.
    template <class Edit> void change(Edit&& edit) {
        std::forward<Edit>(edit)(m_value);
        m_revision = fresh();
    }

    // Never 0; different for any two states that may differ.
    uint64_t revision() const { return m_revision; }

private:
    static uint64_t fresh() { return ORVCMSGlobal::instance().newStamp(); }

    T m_value{};
    uint64_t m_revision;
};
