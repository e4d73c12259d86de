// Name-constraint state along a path: for each general-name form either no constraint
// (universal) or the set of constraint names; and the matching of one general name against
// one constraint name of the same form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "asnx509.h"
#include "asnx509ext.h"
#include "orvgennamecmp.h"
#include "orviset.h"
#include "orvptrcontainer.h"

// How a name that stands for several names (a wildcard dNSName) lies within a constraint:
// EVERY name it stands for (the test of permitted subtrees) or ANY of them (the test of
// excluded subtrees). Other names stand for themselves alone and match alike either way.
enum class ORVCoverage { EVERY, ANY };

// ---------------------------------------------------------------------------------------------
// Comparison budget

// Counts name comparisons (patternMatches calls made by ORVNameState::isPermitted and
// isExcluded) against a bound, so that a certificate with many names under a CA with many
// subtrees cannot make validation slow. Make one per certificate (or reset() it) and pass the
// same object to every isPermitted / isExcluded call for that certificate's names.
//
// A check that would need a comparison beyond the bound stops without making it, marks the
// budget exhausted and gives the failing answer (isPermitted false, isExcluded true), so a
// caller that forgets to look still fails the certificate. The caller tests isExhausted() to
// tell this apart from a real mismatch, and then reports that the bound was reached.
class ORVNameMatchBudget {
public:
    // The bound per certificate: 2^20 comparisons.
    static constexpr uint64_t DEFAULT_LIMIT = 1048576;

    explicit ORVNameMatchBudget(uint64_t limit = DEFAULT_LIMIT) : m_limit(limit) {}

    // Takes one comparison: true when it may be made, false (and exhausted from then on) when
    // limit comparisons have been made already.
    bool take() {
        if (m_used >= m_limit) {
            m_exhausted = true;
            return false;
        }
        ++m_used;
        return true;
    }
    // Whether some check was stopped by the bound since construction or reset().
    bool isExhausted() const { return m_exhausted; }
    uint64_t getUsed() const { return m_used; }
    uint64_t getLimit() const { return m_limit; }
    void reset() {
        m_used = 0;
        m_exhausted = false;
    }

private:
    uint64_t m_limit;
    uint64_t m_used = 0;
    bool m_exhausted = false;
};

// ---------------------------------------------------------------------------------------------
// Name-constraint state

using ORVGenNameSet = ORVISet<ORVASNGeneralName*, ORVGenNameCmp>;

// The constraint names of one form: private copies, owned (ownership mode 1) and deleted with
// the set or when removed.
class ORVNameStateImpl : public ORVPtrContainer<ORVGenNameSet> {
public:
    explicit ORVNameStateImpl(bool universal);
    ~ORVNameStateImpl() override;

    bool isUniversal() const { return items.universal; }
    // Not universal and without names: matches nothing.
    bool isEmpty() const { return items.isEmpty(); }
    size_t size() const { return items.size(); }
    void setUniversal(bool universal) { items.universal = universal; }
    // Inserts a private copy of name (a DER round trip; toolkit failures raise
    // ORVASNException). A copy equal to a name already held is deleted at once. Returns whether
    // the name was new. Inserting makes the set non-universal.
    bool insertCopy(const ORVASNGeneralName& name);
};

// Eight sets, indexed by general-name form (ORVASNChoice::selected() of ORVASNGeneralName):
// 1 rfc822Name, 2 dNSName, 3 directoryName, 5 uniformResourceIdentifier, 6 iPAddress carry
// constraints; 0, 4 and 7 keep their initial state. A name of form 8 or above (x400Address),
// or without a selected form, has no set: it is permitted and not excluded.
class ORVNameState {
public:
    static constexpr int FORM_COUNT = 8;

    // Every set universal (unbounded, the permitted state) or every set empty (the excluded
    // state).
    explicit ORVNameState(bool unbounded);
    ~ORVNameState();
    ORVNameState(const ORVNameState&) = delete;
    ORVNameState& operator=(const ORVNameState&) = delete;

    // Some set is universal or holds names.
    bool haveConstraints() const;
    // Every set is universal.
    bool unboundedConstraints() const;
    // No set has changed since construction (untraced).
    bool isAsBuilt() const { return m_sets == nullptr; }

    // Whether name lies within the set of its form: universal: true; empty: false; otherwise
    // whether patternMatches(name, c, EVERY) for some constraint c, tried in set order (a
    // wildcard is permitted when every name it stands for is). With a budget,
    // each patternMatches call takes one comparison from it (see ORVNameMatchBudget).
    // Malformed names raise the exceptions of patternMatches.
    bool isPermitted(const ORVASNGeneralName& name, ORVNameMatchBudget* budget = nullptr) const;
    // Whether patternMatches(name, c, ANY) for some constraint c of the name's form (the
    // universal flag is not consulted): a wildcard is excluded when a name it stands for is.
    // Budget as for isPermitted.
    bool isExcluded(const ORVASNGeneralName& name, ORVNameMatchBudget* budget = nullptr) const;

    // Merges excludedSubtrees: a copy of each base name joins the set of its form unless that
    // set is universal. minimum and maximum are not read.
    void unionWith(const ORVASNGeneralSubtrees& subtrees);
    // Narrows by permittedSubtrees, form by form: a form without base names is unchanged; a
    // universal form becomes exactly the listed names (copied, duplicates once); otherwise a
    // held constraint survives only when the list restates it (for the IA5 forms the same text
    // up to letter case, for directory names an equal name, otherwise the same encoding): a
    // narrower new constraint does not replace a wider held one, nor the reverse. No name is
    // matched here; unreadable names raise ORVASNException.
    void intersectWith(const ORVASNGeneralSubtrees& subtrees);

    // The set of one form (0 to FORM_COUNT - 1), for reading (traces, tests).
    const ORVNameStateImpl& get(int form) const {
        return *sets().states[static_cast<size_t>(form)];
    }

private:
    class OrderRefresh;

    // The form index of name, or -1 when the form carries no set.
    static int formOf(const ORVASNGeneralName& name);
    // Copies each set's names into its flat list (after every change, also one cut short).
    void refreshOrder();
    // Whether patternMatches(name, c, coverage) for a constraint c of form, in set order.
    bool matchesAny(const ORVASNGeneralName& name, int form, ORVCoverage coverage,
                    ORVNameMatchBudget* budget, bool outOfBudget) const;

    // The eight sets, and each one's names in set order as a flat list: the checks walk it
    // for every name of every certificate below, and a flat list is walked much faster than
    // the tree.
    struct Sets {
        explicit Sets(bool unbounded);
        std::array<std::optional<ORVNameStateImpl>, FORM_COUNT> states;
        std::array<std::vector<const ORVASNGeneralName*>, FORM_COUNT> order;
        bool orderValid = true; // false only when the lists could not be built
    };
    // The sets, made now if they are not yet. The constructor makes them while scope records
    // are written (their records follow its own); otherwise they are made when first changed or
    // read, and until then every set is as built: a validation makes two states, and most paths
    // never change them.
    Sets& sets() const;

    bool m_unbounded;
    mutable std::unique_ptr<Sets> m_sets;
};

// ---------------------------------------------------------------------------------------------
// General-name matching (free operations; no state)
//
// DNS names, the hosts of URIs and the domains of e-mail addresses are read as ORVDnsName and
// ORVDnsConstraint read them (orvdnsname.h): the same reading that matches a peer's name
// against a certificate. A name that cannot be read that way raises ORVVALException
// NAME_MALFORMED, a constraint SUBTREE_MALFORMED: neither answer of a match would be safe for
// both the permitted and the excluded test.

// Whether name lies within the constraint pattern, by the rule of the pattern's form applied
// to the same alternative of both names: rfc822Name matchRFC822, dNSName matchDNS,
// directoryName matchDN, uniformResourceIdentifier matchURI, iPAddress matchIPAddress. Any
// other form raises ORVVALException 571004. A value that cannot be read raises
// ORVASNException carrying the toolkit's code (the name's first, then the pattern's).
bool patternMatches(const ORVASNGeneralName& name, const ORVASNGeneralName& pattern,
                    ORVCoverage coverage = ORVCoverage::EVERY);

// Whether a constraint base can be matched as its form has it: rfc822Name a mailbox, a host,
// a domain with a leading dot or empty; dNSName and uniformResourceIdentifier a host or domain
// name, with or without a leading dot, or empty; iPAddress 8 or 32 bytes with a contiguous
// mask. Other forms are not judged here (true). An unreadable value raises ORVASNException.
bool isWellFormedConstraint(const ORVASNGeneralName& base);

// Equal in the first n bytes under the IA5 case mapping; true for n = 0.
bool strnIA5cmp(const unsigned char* a, const unsigned char* b, size_t n);

// The name must be one local part (printable ASCII, no space, no at sign), one '@' and a
// domain. A pattern with '@' is one mailbox (the whole address compared, letter case ignored,
// one trailing dot of the domains aside); otherwise a host (that domain exactly), a domain with
// a leading dot (any name strictly below it) or empty (every domain), against the name's
// domain.
bool matchRFC822(const ORVASNIA5String& name, const ORVASNIA5String& pattern);
// The pattern with a leading dot: the name lies strictly below that domain; without: the name
// is the domain or below it; empty: every name. A wildcard name by coverage.
bool matchDNS(const ORVASNIA5String& name, const ORVASNIA5String& pattern,
              ORVCoverage coverage = ORVCoverage::EVERY);
// The pattern's RDNs are the leading RDNs of the name (ORVASNRDN::compare); an empty pattern
// matches every name.
bool matchDN(const ORVASNx500Name& name, const ORVASNx500Name& pattern);
// The host of the URI as RFC 3986 reads it (ORVUriHost: after "//" and any userinfo up to the
// last '@', before the port), a DNS name, against a host or domain pattern as for matchRFC822.
// A URI that is malformed, has no authority or host, or whose host is an IP address raises
// NAME_MALFORMED: no URI constraint covers it.
bool matchURI(const ORVASNIA5String& name, const ORVASNIA5String& pattern);
// The name (4 or 16 bytes) within the pattern's address and mask (8 or 32 bytes): both
// brought to 128 bits, IPv4 as IPv4-mapped IPv6; (name AND mask) == pattern address, word by
// word. Other sizes raise ORVVALException 571016, a mask that is not contiguous
// SUBTREE_MALFORMED.
bool matchIPAddress(const ORVASNOctetString& name, const ORVASNOctetString& pattern);
