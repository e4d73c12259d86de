// The method object each validation call writes into. The method object is written during a
// validation (the undetermined-revocation record, the last OCSP status, an HTTP client's POST
// flag), so two calls on one validator at the same time must not share it. The first call at a
// time uses the validator's own method object, as a single caller expects (the host reads the
// results from it after the call); a call that starts while another is running works on a
// private copy of the method object as the validator was made, dropped when the call ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "orvvalmethod.h"

class ORVValCallMethods {
public:
    // Keeps its own unwritten copy of method, the origin of the private copies.
    explicit ORVValCallMethods(const ORVVALMethod::OBJECT& method);
    ORVValCallMethods(const ORVValCallMethods&) = delete;
    ORVValCallMethods& operator=(const ORVValCallMethods&) = delete;

    // Marks one host-facing call for its length. Calls nested in a call on the same thread
    // join the call they are part of.
    class Scope {
    public:
        explicit Scope(ORVValCallMethods& calls);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ORVValCallMethods& m_calls;
        bool m_owner = false; // this call holds the validator's own method object
        std::unique_ptr<ORVVALMethod::OBJECT> m_private; // else this call's copy, if it made one
    };

    // The private method object of the calling thread's call, or null when the call uses the
    // validator's own (or no call is running on this thread).
    // The common case, one call at a time, costs one atomic read, here inline.
    ORVVALMethod::OBJECT* current() {
        return m_privateCalls.load(std::memory_order_acquire) == 0 ? nullptr
                                                                   : privateOfThisThread();
    }

private:
    ORVVALMethod::OBJECT* privateOfThisThread();

    std::unique_ptr<const ORVVALMethod::OBJECT> m_origin;
    std::atomic<bool> m_ownerBusy{false};
    std::atomic<std::thread::id> m_ownerThread{};
    std::atomic<int> m_privateCalls{0};
    std::mutex m_mutex; // guards m_calls
    std::vector<std::pair<std::thread::id, ORVVALMethod::OBJECT*>> m_calls;
};
