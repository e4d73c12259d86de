/*
 * Decides which method object a validation call writes into. Scope's constructor joins the call
 * already running on this thread, claims the validator's own object through m_ownerBusy, or copies
 * m_origin and lists the copy under the thread id. The destructor undoes the case taken, and finds
 * a copy by thread id, so a Scope must end on the thread that began it.
 */
#include "orvvalcallmethods.h"

#include <algorithm>

ORVValCallMethods::ORVValCallMethods(const ORVVALMethod::OBJECT& method)
    : m_origin(method.copy()) {}

ORVValCallMethods::Scope::Scope(ORVValCallMethods& calls) : m_calls(calls) {
    const std::thread::id self = std::this_thread::get_id();
    // Tested before the claim: a nested call would otherwise find m_ownerBusy set by its own outer
    // call and work on a separate copy.
    if (calls.m_ownerThread.load(std::memory_order_acquire) == self || calls.current() != nullptr)
        return; // nested in this thread's call
    bool expected = false;
    if (calls.m_ownerBusy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        calls.m_ownerThread.store(self, std::memory_order_release);
        m_owner = true;
        return;
    }
    // The origin is never written, so it may be copied while other calls run.
    m_private.reset(calls.m_origin->copy());
    std::lock_guard<std::mutex> lock(calls.m_mutex);
    calls.m_calls.emplace_back(self, m_private.get());
    calls.m_privateCalls.fetch_add(1, std::memory_order_release);
}

ORVValCallMethods::Scope::~Scope() {
    if (m_owner) {
        // Cleared before m_ownerBusy is released; the other order could wipe the id of the next
        // owner.
        m_calls.m_ownerThread.store(std::thread::id(), std::memory_order_release);
        m_calls.m_ownerBusy.store(false, std::memory_order_release);
        return;
    }
    if (!m_private)
        return;
    std::lock_guard<std::mutex> lock(m_calls.m_mutex);
    auto& list = m_calls.m_calls;
    list.erase(std::find(list.begin(), list.end(),
                         std::make_pair(std::this_thread::get_id(), m_private.get())));
    m_calls.m_privateCalls.fetch_sub(1, std::memory_order_release);
}

ORVVALMethod::OBJECT* ORVValCallMethods::privateOfThisThread() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [thread, method] : m_calls)
        if (thread == self)
            return method;
    return nullptr;
}
