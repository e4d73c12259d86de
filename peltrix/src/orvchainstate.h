// The state that travels along one certification path while its certificates are validated:
// the position, and the policy and name-constraint state the PKIX checks read and update.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvcertpolicy.h"
#include "orvnamestate.h"

// Positions are 1-based: 1 is the trust anchor, length the target. The policy limits are
// absolute positions in the path (a SkipCerts value k read at position p is p + k).
class ORVChainState {
public:
    // Throws ORVException 571002 for a length of 0.
    explicit ORVChainState(unsigned length);
    ~ORVChainState();
    ORVChainState(const ORVChainState&) = delete;
    ORVChainState& operator=(const ORVChainState&) = delete;

    bool isAnchor() const { return index == 1; }
    bool isTarget() const { return index == length; }

    // Lowers explicitPolicyIndex to position when that is smaller; marks it recorded.
    void updateExplicitPolicyState(unsigned position);
    // Lowers policyMappingIndex to position when that is smaller; marks it recorded.
    void updatePolicyMappingState(unsigned position);

    // Whether the current certificate must carry an acceptable policy.
    bool isExplicitPolicyRequired() const {
        return explicitPolicySet && explicitPolicyIndex <= index;
    }
    // Whether policy mappings are applied and recorded at the current certificate.
    bool isPolicyMappingAllowed() const { return !policyMappingSet || policyMappingIndex > index; }
    // Whether an anyPolicy entry counts at the current certificate (-1 wraps to the largest
    // unsigned value: always).
    bool isAnyPolicyHonoured() const {
        return index < static_cast<uint32_t>(inhibitAnyPolicyIndex);
    }

    uint32_t length;
    uint32_t index = 1;
    // Permitted subtrees (unbounded at first) and excluded subtrees (none at first).
    ORVNameState permitted{true};
    ORVNameState excluded{false};
    // The reference policy set, only ever extended by mappings, and the policy set narrowed
    // by critical certificate-policies extensions; both start as every policy.
    ORVCertPolicySet initialPolicies{true};
    ORVCertPolicySet authorityPolicies{true};
    bool explicitPolicySet = false;
    uint32_t explicitPolicyIndex;
    bool policyMappingSet = false;
    uint32_t policyMappingIndex;
    // The previous certificate's mappings: issuer-domain policy to subject-domain policies.
    ORVCertPolicyMap policyMappings;
    // -1: anyPolicy is never ignored.
    int32_t inhibitAnyPolicyIndex = -1;
    // Under a profile: how many more CA certificates that are not self-issued may follow
    // (RFC 5280's max_path_length); -1 while no pathLenConstraint limits it.
    int64_t remainingPathLength = -1;
    // Under a profile: the general-name forms (bit 1 << form) that name constraints on the path
    // constrain but the name matching cannot match; a name of such a form below is refused.
    uint32_t unsupportedNameForms = 0;
    // Of those, the otherName constraints' type-ids (dotted): only an otherName of one of these
    // types is governed by them.
    std::vector<std::string> otherNameTypes;
};
