// The budgets of one validator call, shared by every search made for it: its own path search
// and those of the validator copies that validate OCSP responder certificates on its behalf
// (nested up to the OCSP depth limit), so that nesting cannot multiply the work. The object
// lives in the call's frame and is lent by pointer to the nested copies, which run on the
// caller's thread inside the call; it is never reachable through a validator another thread
// uses.
#pragma once

#include <cstdint>

#include "orvfetchmemo.h"
#include "orvsignaturememo.h"
#include "orvvalmethod.h"

struct ORVCallBudget {
    // The budgets come from the call's method object.
    explicit ORVCallBudget(const ORVVALMethod::OBJECT& method)
        : signatures(method.getMaxSignatures(), method.getMaxCandidates()), fetches(method),
          maxCandidates(method.getMaxCandidates()) {}
    ORVCallBudget(const ORVCallBudget&) = delete;
    ORVCallBudget& operator=(const ORVCallBudget&) = delete;

    // The signature answers of the call and its count of distinct verifications; each search
    // keeps its own memo over it. Repeated signatures over contents that failed draw on an
    // allowance as large as the candidate budget.
    ORVSignatureMemo signatures;
    // The call's network fetches (distribution points and OCSP exchanges).
    ORVFetchMemo fetches;
    const uint64_t maxCandidates;
    uint64_t candidatesExamined = 0;
    uint64_t verticesCreated = 0;
    // The first budget or bound that ended a search nested in the call.
    ORVVALMethod::SearchBound nestedBound = ORVVALMethod::SearchBound::NONE;

    ORVVALMethod::SearchWork work() const {
        return {signatures.verifications(), candidatesExamined, verticesCreated,
                signatures.failedVerifications()};
    }
};
