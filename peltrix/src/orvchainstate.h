// The state that travels along one certification path while its certificates are validated.
#pragma once

#include <cstdint>

// Positions are 1-based: 1 is the trust anchor, length the target. Later path-processing
// members follow the two position fields.
class ORVChainState {
public:
    // Throws ORVException 571002 for a length of 0.
    explicit ORVChainState(unsigned length);
    ~ORVChainState();
    ORVChainState(const ORVChainState&) = delete;
    ORVChainState& operator=(const ORVChainState&) = delete;

    bool isAnchor() const { return index == 1; }
    bool isTarget() const { return index == length; }

    uint32_t length;
    uint32_t index = 1;
};
