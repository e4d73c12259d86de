#include "orvnamestate.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"
#include "orvvalsupport.h"

namespace {

// The value bytes of an IA5 string alternative; an unreadable value raises.
ORVASNCBuffer ia5Bytes(const ORVASNIA5String& s) {
    ORVASNCBuffer bytes;
    if (int rc = s.get_value(bytes))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return bytes;
}

ORVASNCBuffer octets(const ORVASNOctetString& s) {
    ORVASNCBuffer bytes;
    if (int rc = s.get_value(bytes))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return bytes;
}

// Four 32-bit words in network byte order from 16 bytes at p.
void readWords(const unsigned char* p, int count, uint32_t* words) {
    for (int w = 0; w < count; ++w, p += 4)
        words[w] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                   uint32_t{p[3]};
}

// What makes two constraint names of one form the same constraint: the IA5 forms up to letter
// case, directory names by their normalised comparison key, other forms by their encoding.
std::string constraintKey(const ORVASNGeneralName& name) {
    std::string key;
    auto upper = [&key](const ORVASNCBuffer& bytes) {
        key.reserve(bytes.length());
        for (unsigned char c : bytes)
            key += static_cast<char>(ORVASNIA5String::toUpper(c));
    };
    switch (name.selected()) {
    case ORVASNGeneralName::RFC822_NAME:
        upper(ia5Bytes(name.rfc822Name));
        break;
    case ORVASNGeneralName::DNS_NAME:
        upper(ia5Bytes(name.dNSName));
        break;
    case ORVASNGeneralName::URI:
        upper(ia5Bytes(name.uniformResourceIdentifier));
        break;
    case ORVASNGeneralName::DIRECTORY_NAME:
        key = name.directoryName.get().key();
        break;
    default: {
        ORVBuffer der;
        if (int rc = ORVASNUtility::getDEREncoding(name, der))
            raiseToolkitError(__FILE__, __LINE__, rc);
        key.assign(reinterpret_cast<const char*>(der.data()), der.getLength());
    }
    }
    return key;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// General-name matching

bool strnIA5cmp(const unsigned char* a, const unsigned char* b, size_t n) {
    ORV_TRACE_SCOPE("strnIA5cmp");
    for (size_t i = 0; i < n; ++i)
        if (ORVASNIA5String::toUpper(a[i]) != ORVASNIA5String::toUpper(b[i]))
            return false;
    return true;
}

bool matchPattern(const ORVASNCBuffer& name, const ORVASNCBuffer& pattern) {
    ORV_TRACE_SCOPE("matchPattern");
    if (!pattern.empty() && pattern[0] == '.') {
        // A domain: the name must end with it, dot included, and have more in front.
        return name.length() > pattern.length() &&
               strnIA5cmp(name.data() + (name.length() - pattern.length()), pattern.data(),
                          pattern.length());
    }
    return name.length() == pattern.length() &&
           strnIA5cmp(name.data(), pattern.data(), pattern.length());
}

bool matchRFC822(const ORVASNIA5String& nameString, const ORVASNIA5String& patternString) {
    ORV_TRACE_SCOPE("matchRFC822");
    const ORVASNCBuffer name = ia5Bytes(nameString);
    const ORVASNCBuffer pattern = ia5Bytes(patternString);
    if (std::memchr(pattern.data(), '@', pattern.length()) != nullptr) {
        // One mailbox: the whole address.
        return name.length() == pattern.length() &&
               strnIA5cmp(name.data(), pattern.data(), pattern.length());
    }
    const void* at = std::memchr(name.data(), '@', name.length());
    if (at == nullptr)
        return false;
    const size_t offset = static_cast<size_t>(static_cast<const unsigned char*>(at) - name.data());
    if (offset == 0 || offset + 1 == name.length())
        return false;
    return matchPattern(name.sub(offset + 1, name.length() - offset - 1), pattern);
}

bool matchDNS(const ORVASNIA5String& nameString, const ORVASNIA5String& patternString) {
    ORV_TRACE_SCOPE("matchDNS");
    const ORVASNCBuffer name = ia5Bytes(nameString);
    const ORVASNCBuffer pattern = ia5Bytes(patternString);
    if (name.length() == pattern.length())
        return strnIA5cmp(name.data(), pattern.data(), pattern.length());
    if (name.length() < pattern.length())
        return false;
    // At least one label character and a dot in front of the pattern.
    const size_t d = name.length() - pattern.length();
    return d >= 2 && name[d - 1] == '.' &&
           strnIA5cmp(name.data() + d, pattern.data(), pattern.length());
}

bool matchDN(const ORVASNx500Name& name, const ORVASNx500Name& pattern) {
    ORV_TRACE_SCOPE("matchDN");
    const int p = pattern.get_child_count();
    const int q = name.get_child_count();
    if (q < p)
        return false;
    for (int i = 0; i < p; ++i)
        if (ORVASNRDN::compare(*name.get_child(i), *pattern.get_child(i)) != 0)
            return false;
    return true;
}

bool matchURI(const ORVASNIA5String& nameString, const ORVASNIA5String& patternString) {
    ORV_TRACE_SCOPE("matchURI");
    const ORVASNCBuffer name = ia5Bytes(nameString);
    const ORVASNCBuffer pattern = ia5Bytes(patternString);
    const unsigned char* p = name.begin();
    const unsigned char* end = name.end();
    const void* colon = std::memchr(p, ':', name.length());
    if (colon == nullptr)
        return false; // no scheme, so no host
    p = static_cast<const unsigned char*>(colon) + 1;
    while (p != end && *p == '/')
        ++p;
    const unsigned char* host = p;
    while (p != end && *p != '/' && *p != ':')
        ++p;
    if (p == host)
        return false;
    return matchPattern(ORVASNCBuffer(host, static_cast<size_t>(p - host)), pattern);
}

bool matchIPAddress(const ORVASNOctetString& nameString, const ORVASNOctetString& patternString) {
    // Called once per comparison in the tightest loop: no trace scope.
    const ORVASNCBuffer name = octets(nameString);
    const ORVASNCBuffer pattern = octets(patternString);
    // Start from the IPv4-mapped prefix ::ffff:0.0.0.0 with a mask over its first 96 bits, so
    // that IPv4 values only replace the last word.
    uint32_t address[4] = {0, 0, 0x0000FFFFu, 0};
    uint32_t patternAddress[4] = {0, 0, 0x0000FFFFu, 0};
    uint32_t mask[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    if (name.length() == 4)
        readWords(name.data(), 1, address + 3);
    else if (name.length() == 16)
        readWords(name.data(), 4, address);
    else
        throw ORVVALException(__FILE__, __LINE__, orverr::BAD_IPADDRESS_SIZE,
                              "IPAddress size must be 4 (IPv4) or 16 (IPv6).");
    if (pattern.length() == 8) {
        readWords(pattern.data(), 1, patternAddress + 3);
        readWords(pattern.data() + 4, 1, mask + 3);
    } else if (pattern.length() == 32) {
        readWords(pattern.data(), 4, patternAddress);
        readWords(pattern.data() + 16, 4, mask);
    } else {
        throw ORVVALException(__FILE__, __LINE__, orverr::BAD_IPADDRESS_SIZE,
                              "IPAddress and mask size must be 8 (IPv4) or 32 (IPv6).");
    }
    for (int w = 0; w < 4; ++w)
        if ((address[w] & mask[w]) != patternAddress[w])
            return false;
    return true;
}

bool patternMatches(const ORVASNGeneralName& name, const ORVASNGeneralName& pattern) {
    ORV_TRACE_SCOPE("patternMatches");
    switch (pattern.selected()) {
    case ORVASNGeneralName::RFC822_NAME:
        return matchRFC822(name.rfc822Name, pattern.rfc822Name);
    case ORVASNGeneralName::DNS_NAME:
        return matchDNS(name.dNSName, pattern.dNSName);
    case ORVASNGeneralName::DIRECTORY_NAME:
        // The string forms fail on reading an absent value; a name is read here without a
        // read, so the same rule is applied by hand.
        if (!name.directoryName.is_present() ||
            name.selected() != ORVASNGeneralName::DIRECTORY_NAME)
            raiseToolkitError(__FILE__, __LINE__, orverr::ASN_NOT_PRESENT);
        return matchDN(name.directoryName.get(), pattern.directoryName.get());
    case ORVASNGeneralName::URI:
        return matchURI(name.uniformResourceIdentifier, pattern.uniformResourceIdentifier);
    case ORVASNGeneralName::IP_ADDRESS:
        return matchIPAddress(name.iPAddress, pattern.iPAddress);
    default:
        throw ORVVALException(__FILE__, __LINE__, orverr::UNKNOWN_NAME_CONSTRAINT_TYPE,
                              "Unknown ORVASNGeneralName constraint type.");
    }
}

// ---------------------------------------------------------------------------------------------
// Name-constraint state

ORVNameStateImpl::ORVNameStateImpl(bool universal) : ORVPtrContainer(OWNED, universal) {
    ORV_TRACE_SCOPE("ORVNameStateImpl::ctor");
}

ORVNameStateImpl::~ORVNameStateImpl() {
    ORV_TRACE_SCOPE("ORVNameStateImpl::dtor");
}

bool ORVNameStateImpl::insertCopy(const ORVASNGeneralName& name) {
    ORV_TRACE_SCOPE("insertCopy");
    ORVBuffer der;
    if (int rc = ORVASNUtility::getDEREncoding(name, der))
        raiseToolkitError(__FILE__, __LINE__, rc);
    auto copy = std::make_unique<ORVASNGeneralName>();
    if (int rc = ORVASNUtility::setDEREncoding(der.get(), *copy))
        raiseToolkitError(__FILE__, __LINE__, rc);
    // insert takes the copy over, deleting it at once when it is a duplicate.
    return insert(copy.release()).second;
}

// Brings the flat lists up to date when a change ends, however it ends.
class ORVNameState::OrderRefresh {
public:
    explicit OrderRefresh(ORVNameState& state) : m_state(state) {}
    ~OrderRefresh() {
        try {
            m_state.refreshOrder();
            m_state.sets().orderValid = true;
        } catch (...) {
            // Out of memory: the checks walk the sets themselves.
            m_state.sets().orderValid = false;
        }
    }
    OrderRefresh(const OrderRefresh&) = delete;
    OrderRefresh& operator=(const OrderRefresh&) = delete;

private:
    ORVNameState& m_state;
};

ORVNameState::Sets::Sets(bool unbounded) {
    for (auto& state : states)
        state.emplace(unbounded);
}

ORVNameState::ORVNameState(bool unbounded) : m_unbounded(unbounded) {
    ORV_TRACE_SCOPE("ORVNameState::ctor");
    if (ORVTrace::s_defaultTracePtr->isEnabled())
        m_sets = std::make_unique<Sets>(unbounded);
}

ORVNameState::Sets& ORVNameState::sets() const {
    if (!m_sets)
        m_sets = std::make_unique<Sets>(m_unbounded);
    return *m_sets;
}

ORVNameState::~ORVNameState() {
    ORV_TRACE_SCOPE("ORVNameState::dtor");
}

int ORVNameState::formOf(const ORVASNGeneralName& name) {
    const int form = name.selected();
    return form >= 0 && form < FORM_COUNT ? form : -1;
}

void ORVNameState::refreshOrder() {
    Sets& all = sets();
    for (int form = 0; form < FORM_COUNT; ++form) {
        const ORVNameStateImpl& set = *all.states[static_cast<size_t>(form)];
        std::vector<const ORVASNGeneralName*>& order = all.order[static_cast<size_t>(form)];
        order.assign(set.begin(), set.end());
    }
}

namespace {

// Whether patternMatches(name, c) for a constraint c of constraints, in their order; out of
// budget, the failing answer outOfBudget, so that a bound reached never lets a name pass.
template <class Constraints>
bool matchesAnyOf(const ORVASNGeneralName& name, const Constraints& constraints,
                  ORVNameMatchBudget* budget, bool outOfBudget) {
    for (const ORVASNGeneralName* constraint : constraints) {
        if (budget != nullptr && !budget->take())
            return outOfBudget;
        if (patternMatches(name, *constraint))
            return true;
    }
    return false;
}

} // namespace

bool ORVNameState::matchesAny(const ORVASNGeneralName& name, int form, ORVNameMatchBudget* budget,
                              bool outOfBudget) const {
    // Sets not yet made hold no names.
    if (!m_sets)
        return false;
    if (m_sets->orderValid)
        return matchesAnyOf(name, m_sets->order[static_cast<size_t>(form)], budget, outOfBudget);
    return matchesAnyOf(name, *m_sets->states[static_cast<size_t>(form)], budget, outOfBudget);
}

bool ORVNameState::haveConstraints() const {
    ORV_TRACE_SCOPE("haveConstraints");
    // Sets as built: universal ones are constraints in this sense, empty ones are not.
    if (!m_sets)
        return m_unbounded;
    for (const auto& state : m_sets->states)
        if (!state->isEmpty())
            return true;
    return false;
}

bool ORVNameState::unboundedConstraints() const {
    ORV_TRACE_SCOPE("unboundedConstraints");
    if (!m_sets)
        return m_unbounded;
    for (const auto& state : m_sets->states)
        if (!state->isUniversal())
            return false;
    return true;
}

bool ORVNameState::isPermitted(const ORVASNGeneralName& name, ORVNameMatchBudget* budget) const {
    ORV_TRACE_SCOPE("isPermitted");
    const int form = formOf(name);
    if (form < 0)
        return true;
    if (!m_sets)
        return m_unbounded; // universal, or empty and matching nothing
    if (m_sets->states[static_cast<size_t>(form)]->isUniversal())
        return true;
    return matchesAny(name, form, budget, false);
}

bool ORVNameState::isExcluded(const ORVASNGeneralName& name, ORVNameMatchBudget* budget) const {
    ORV_TRACE_SCOPE("isExcluded");
    const int form = formOf(name);
    if (form < 0)
        return false;
    return matchesAny(name, form, budget, true);
}

void ORVNameState::unionWith(const ORVASNGeneralSubtrees& subtrees) {
    ORV_TRACE_SCOPE("unionWith");
    Sets& all = sets();
    OrderRefresh refresh(*this);
    for (int i = 0; i < subtrees.get_child_count(); ++i) {
        const ORVASNGeneralName& base = subtrees.get_child(i)->base;
        const int form = formOf(base);
        // A universal set already covers every name of its form.
        if (form >= 0 && !all.states[static_cast<size_t>(form)]->isUniversal())
            (void)all.states[static_cast<size_t>(form)]->insertCopy(base);
    }
}

void ORVNameState::intersectWith(const ORVASNGeneralSubtrees& subtrees) {
    ORV_TRACE_SCOPE("intersectWith");
    Sets& all = sets();
    OrderRefresh refresh(*this);
    for (int form = 0; form < FORM_COUNT; ++form) {
        // The listed base names of this form, ordered, duplicates collapsed; borrowed from the
        // extension, which outlives the call.
        ORVGenNameSet listed(false);
        for (int k = 0; k < subtrees.get_child_count(); ++k) {
            ORVASNGeneralName* base = &subtrees.get_child(k)->base;
            if (base->selected() == form)
                listed.insert(base);
        }
        if (listed.size() == 0)
            continue; // no constraint of this form: the form is not narrowed
        ORVNameStateImpl& set = *all.states[static_cast<size_t>(form)];
        if (set.isUniversal()) {
            set.setUniversal(false);
            for (const ORVASNGeneralName* base : listed)
                (void)set.insertCopy(*base);
            continue;
        }
        // A held constraint survives when the new list restates it (the same constraint up
        // to letter case, or the same name). Neither a narrower nor a wider new constraint
        // keeps it, and the answer does not depend on the order of either list.
        std::set<std::string> restated;
        for (const ORVASNGeneralName* base : listed)
            restated.insert(constraintKey(*base));
        for (auto i = set.begin(); i != set.end();) {
            if (restated.count(constraintKey(**i)) != 0)
                ++i;
            else
                i = set.erase(i);
        }
    }
}
