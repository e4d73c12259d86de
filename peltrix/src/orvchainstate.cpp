#include "orvchainstate.h"

#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"

// The policy limits start beyond the last certificate (32-bit arithmetic, as every position).
ORVChainState::ORVChainState(unsigned pathLength)
    : length(pathLength), explicitPolicyIndex(pathLength + 1u),
      policyMappingIndex(pathLength + 1u) {
    ORV_TRACE_SCOPE("ORVChainState::ctor");
    // A path always holds at least its trust anchor.
    if (length == 0)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "");
}

ORVChainState::~ORVChainState() {
    ORV_TRACE_SCOPE("ORVChainState::dtor");
    // The members go in the reverse order of their declaration: mappings, policy sets, then
    // the excluded and permitted name states.
}

void ORVChainState::updateExplicitPolicyState(unsigned position) {
    ORV_TRACE_SCOPE("updateExplicitPolicyState");
    if (position < explicitPolicyIndex)
        explicitPolicyIndex = position;
    explicitPolicySet = true;
}

void ORVChainState::updatePolicyMappingState(unsigned position) {
    ORV_TRACE_SCOPE("updatePolicyMappingState");
    if (position < policyMappingIndex)
        policyMappingIndex = position;
    policyMappingSet = true;
}
