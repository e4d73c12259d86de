// Certificate-policy identifiers, policy sets and the policy-mapping table of PKIX policy
// processing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "asnprim.h"
#include "orviset.h"

// A policy identifier held as its arcs, ordered arc by arc (each arc as an unsigned number;
// a proper prefix orders first), so that 1.2 < 1.2.0 < 1.9 < 1.10.
//
// Arcs are kept at the width the toolkit decodes (64 bits), so that two identifiers whose
// arcs differ only above 32 bits never compare equal.
class ORVCertPolicy {
public:
    // Copies the arcs of oid; an identifier without a readable value raises ORVASNException
    // carrying the toolkit's code.
    explicit ORVCertPolicy(const ORVASNObjectID& oid);
    // From arcs given directly (constants such as anyPolicy, tests).
    ORVCertPolicy(const unsigned long* arcs, int count);
    ORVCertPolicy(const ORVCertPolicy&) = default;
    ORVCertPolicy& operator=(const ORVCertPolicy&) = default;
    ORVCertPolicy(ORVCertPolicy&&) noexcept = default;
    ORVCertPolicy& operator=(ORVCertPolicy&&) noexcept = default;
    ~ORVCertPolicy() = default;

    // Negative, 0 or positive in the arc order described above.
    static int compare(const ORVCertPolicy& a, const ORVCertPolicy& b);
    bool operator<(const ORVCertPolicy& o) const { return compare(*this, o) < 0; }
    bool operator==(const ORVCertPolicy& o) const { return arcs == o.arcs; }
    bool operator!=(const ORVCertPolicy& o) const { return !(*this == o); }

    // Whether the identifier is exactly value[0..n-1] (e.g. ORVASNOID::VALUE_... constants).
    bool is_equal(const unsigned long* value, int n) const;
    // Whether this is anyPolicy (2.5.29.32.0).
    bool isAnyPolicy() const;
    // Dotted text, for traces.
    std::string toString() const;

    const std::vector<unsigned long>& getArcs() const { return arcs; }

private:
    std::vector<unsigned long> arcs;
};

// A set of policies; universal stands for every policy.
using ORVCertPolicySet = ORVISet<ORVCertPolicy>;

// The policy-mapping table: issuer-domain policy to the set of its subject-domain policies.
// Looking up a missing key (operator[]) creates a universal value, which the first insert
// turns into a set of exactly that one policy.
using ORVCertPolicyMap = std::map<ORVCertPolicy, ORVCertPolicySet>;

// Applies mappings to policies in place: for each entry in key order whose issuer-domain
// policy is an element of policies at that moment, every subject-domain policy of the entry is
// inserted. Mapped policies stay in the set. Nothing happens when policies is universal or the
// table has no entries.
void unionMap(ORVCertPolicySet& policies, const ORVCertPolicyMap& mappings);
