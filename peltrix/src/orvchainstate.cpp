#include "orvchainstate.h"

#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"

ORVChainState::ORVChainState(unsigned pathLength) : length(pathLength) {
    ORV_TRACE_SCOPE("ORVChainState::ctor");
    // A path always holds at least its trust anchor.
    if (length == 0)
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "");
}

ORVChainState::~ORVChainState() {
    ORV_TRACE_SCOPE("ORVChainState::dtor");
}
