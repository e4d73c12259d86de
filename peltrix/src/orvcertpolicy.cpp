#include "orvcertpolicy.h"

#include <algorithm>

#include "asnoid.h"
#include "orvtrace.h"
#include "orvvalsupport.h"

ORVCertPolicy::ORVCertPolicy(const ORVASNObjectID& oid) {
    ORV_TRACE_SCOPE("ORVCertPolicy::ctor");
    // Into this object's own vector: the identifier may be shared with other threads.
    std::vector<unsigned long> value;
    if (int rc = oid.get_value(value))
        raiseToolkitError(__FILE__, __LINE__, rc);
    arcs.assign(value.begin(), value.end());
}

ORVCertPolicy::ORVCertPolicy(const unsigned long* value, int count) {
    ORV_TRACE_SCOPE("ORVCertPolicy::ctor");
    if (count > 0)
        arcs.assign(value, value + count);
}

int ORVCertPolicy::compare(const ORVCertPolicy& a, const ORVCertPolicy& b) {
    const size_t n = std::min(a.arcs.size(), b.arcs.size());
    for (size_t i = 0; i < n; ++i)
        if (a.arcs[i] != b.arcs[i])
            return a.arcs[i] < b.arcs[i] ? -1 : 1;
    if (a.arcs.size() == b.arcs.size())
        return 0;
    return a.arcs.size() < b.arcs.size() ? -1 : 1;
}

bool ORVCertPolicy::is_equal(const unsigned long* value, int n) const {
    return n >= 0 && arcs.size() == static_cast<size_t>(n) &&
           std::equal(arcs.begin(), arcs.end(), value);
}

bool ORVCertPolicy::isAnyPolicy() const {
    return is_equal(ORVASNOID::VALUE_CertificatePolicies_anyPolicy,
                    orvOidArcs(ORVASNOID::VALUE_CertificatePolicies_anyPolicy));
}

std::string ORVCertPolicy::toString() const {
    std::string text;
    for (size_t i = 0; i < arcs.size(); ++i) {
        if (i)
            text += '.';
        // Digits written by hand: std::to_string would pin the plug-in in memory at unload.
        char digits[24];
        int len = 0;
        unsigned long v = arcs[i];
        do {
            digits[len++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (len)
            text += digits[--len];
    }
    return text;
}

void unionMap(ORVCertPolicySet& policies, const ORVCertPolicyMap& mappings) {
    ORV_TRACE_SCOPE("unionMap");
    if (policies.universal || mappings.empty())
        return;
    // Membership is tested as the walk goes, so images added by earlier entries are mapped in
    // turn when their key comes later in the order.
    for (const auto& [issuerPolicy, subjectPolicies] : mappings) {
        if (!policies.contains(issuerPolicy))
            continue;
        for (const ORVCertPolicy& p : subjectPolicies.elements)
            policies.insert(p);
    }
}
