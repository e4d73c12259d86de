#include "orvnamestate.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "asnutility.h"
#include "orvdnsname.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"
#include "orvurihost.h"
#include "orvvalerrors.h"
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

std::string_view text(const ORVASNCBuffer& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.length()};
}

// Bytes as text for a message: printable ASCII as it is, anything else as \xNN.
std::string shown(const ORVASNCBuffer& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

const char* const kNotADnsName =
    "a DNS name holds only letters, digits and hyphens in labels separated by dots";

// A name of the certificate that no constraint of its form can be applied to.
[[noreturn]] void malformedName(const char* form, const ORVASNCBuffer& name, const char* why) {
    throw ORVVALException(__FILE__, __LINE__, orvval::NAME_MALFORMED,
                          std::string("The ") + form + " '" + shown(name) +
                              "' cannot be checked against name constraints: " + why + ".");
}

[[noreturn]] void malformedConstraint(const char* form, const ORVASNCBuffer& pattern) {
    throw ORVVALException(__FILE__, __LINE__, orvval::SUBTREE_MALFORMED,
                          std::string("The ") + form + " constraint '" + shown(pattern) +
                              "' is not a host or domain name.");
}

// The host or domain of a URI or rfc822Name constraint; a malformed one raises.
ORVDnsConstraint hostConstraint(const char* form, const ORVASNCBuffer& pattern) {
    std::optional<ORVDnsConstraint> constraint =
        ORVDnsConstraint::parse(text(pattern), ORVDnsConstraint::Form::HOST);
    if (!constraint)
        malformedConstraint(form, pattern);
    return *constraint;
}

// An e-mail address as constraints read it: a local part of printable ASCII without spaces and
// at signs, one at sign, and a domain read as a DNS name (no wildcard). An address with a
// quoted local part holding an at sign is refused rather than guessed at.
struct Mailbox {
    std::string_view local;
    ORVDnsName domain;

    static std::optional<Mailbox> parse(std::string_view address) {
        const size_t at = address.find('@');
        if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != address.npos)
            return std::nullopt;
        const std::string_view local = address.substr(0, at);
        for (char c : local) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte >= 0x7f)
                return std::nullopt;
        }
        std::optional<ORVDnsName> domain = ORVDnsName::parse(address.substr(at + 1), false);
        if (!domain)
            return std::nullopt;
        return Mailbox{local, *domain};
    }
};

// Whether a 128-bit mask is ones followed by zeros.
bool isContiguous(const uint32_t* mask) {
    bool zerosSeen = false;
    for (int w = 0; w < 4; ++w) {
        if (zerosSeen && mask[w] != 0)
            return false;
        if (mask[w] != 0xFFFFFFFFu) {
            const uint32_t inverted = ~mask[w];
            if ((inverted & (inverted + 1)) != 0)
                return false; // a one after a zero inside this word
            zerosSeen = true;
        }
    }
    return true;
}

// Four 32-bit words in network byte order from 16 bytes at p.
void readWords(const unsigned char* p, int count, uint32_t* words) {
    for (int w = 0; w < count; ++w, p += 4)
        words[w] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                   uint32_t{p[3]};
}

// What makes two constraint names of one form the same constraint: the IA5 forms up to letter
// case and one trailing dot (the domain ends each of them), directory names by their
// normalised comparison key, other forms by their encoding.
std::string constraintKey(const ORVASNGeneralName& name) {
    std::string key;
    auto upper = [&key](const ORVASNCBuffer& bytes) {
        const std::string_view value = orvdns::withoutTrailingDot(text(bytes));
        key.reserve(value.size());
        for (char c : value)
            key += static_cast<char>(ORVASNIA5String::toUpper(static_cast<unsigned char>(c)));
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

bool matchRFC822(const ORVASNIA5String& nameString, const ORVASNIA5String& patternString) {
    ORV_TRACE_SCOPE("matchRFC822");
    const ORVASNCBuffer name = ia5Bytes(nameString);
    const ORVASNCBuffer pattern = ia5Bytes(patternString);
    const std::optional<Mailbox> mailbox = Mailbox::parse(text(name));
    if (!mailbox)
        malformedName("rfc822Name", name,
                      "it is not one local part, an at sign and a domain "
                      "of letters, digits, hyphens and dots");
    if (std::memchr(pattern.data(), '@', pattern.length()) != nullptr) {
        // One mailbox: the whole address, letter case ignored, one trailing dot aside.
        const std::optional<Mailbox> wanted = Mailbox::parse(text(pattern));
        if (!wanted)
            malformedConstraint("rfc822Name", pattern);
        return mailbox->local.size() == wanted->local.size() &&
               strnIA5cmp(reinterpret_cast<const unsigned char*>(mailbox->local.data()),
                          reinterpret_cast<const unsigned char*>(wanted->local.data()),
                          wanted->local.size()) &&
               orvdns::equalsIgnoringCase(mailbox->domain.text(), wanted->domain.text());
    }
    return hostConstraint("rfc822Name", pattern).containsAll(mailbox->domain);
}

bool matchDNS(const ORVASNIA5String& nameString, const ORVASNIA5String& patternString,
              ORVCoverage coverage) {
    ORV_TRACE_SCOPE("matchDNS");
    const ORVASNCBuffer name = ia5Bytes(nameString);
    const ORVASNCBuffer pattern = ia5Bytes(patternString);
    const std::optional<ORVDnsName> dns = ORVDnsName::parse(text(name), true);
    if (!dns)
        malformedName("dNSName", name, kNotADnsName);
    const std::optional<ORVDnsConstraint> constraint =
        ORVDnsConstraint::parse(text(pattern), ORVDnsConstraint::Form::DNS_NAME);
    if (!constraint)
        malformedConstraint("dNSName", pattern);
    return coverage == ORVCoverage::EVERY ? constraint->containsAll(*dns)
                                          : constraint->containsAny(*dns);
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
    const std::optional<ORVUriHost> uri = ORVUriHost::parse(text(name));
    if (!uri)
        malformedName("uniformResourceIdentifier", name, "it is not a URI");
    switch (uri->kind()) {
    case ORVUriHost::Kind::NONE:
        malformedName("uniformResourceIdentifier", name, "it has no host");
    case ORVUriHost::Kind::IPV4:
    case ORVUriHost::Kind::IP_LITERAL:
        malformedName("uniformResourceIdentifier", name,
                      "its host is an IP address, which no URI constraint covers");
    case ORVUriHost::Kind::NAME:
        break;
    }
    const std::optional<ORVDnsName> host = ORVDnsName::parse(uri->host(), false);
    if (!host)
        malformedName("uniformResourceIdentifier", name, kNotADnsName);
    return hostConstraint("uniformResourceIdentifier", pattern).containsAll(*host);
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
    if (!isContiguous(mask))
        throw ORVVALException(__FILE__, __LINE__, orvval::SUBTREE_MALFORMED,
                              "An iPAddress constraint's mask is not contiguous.");
    for (int w = 0; w < 4; ++w)
        if ((address[w] & mask[w]) != patternAddress[w])
            return false;
    return true;
}

bool isWellFormedConstraint(const ORVASNGeneralName& base) {
    ORV_TRACE_SCOPE("isWellFormedConstraint");
    switch (base.selected()) {
    case ORVASNGeneralName::RFC822_NAME: {
        const ORVASNCBuffer pattern = ia5Bytes(base.rfc822Name);
        if (std::memchr(pattern.data(), '@', pattern.length()) != nullptr)
            return Mailbox::parse(text(pattern)).has_value();
        return ORVDnsConstraint::parse(text(pattern), ORVDnsConstraint::Form::HOST).has_value();
    }
    case ORVASNGeneralName::DNS_NAME:
        return ORVDnsConstraint::parse(text(ia5Bytes(base.dNSName)),
                                       ORVDnsConstraint::Form::DNS_NAME)
            .has_value();
    case ORVASNGeneralName::URI:
        return ORVDnsConstraint::parse(text(ia5Bytes(base.uniformResourceIdentifier)),
                                       ORVDnsConstraint::Form::HOST)
            .has_value();
    case ORVASNGeneralName::IP_ADDRESS: {
        const ORVASNCBuffer pattern = octets(base.iPAddress);
        if (pattern.length() != 8 && pattern.length() != 32)
            return false;
        uint32_t mask[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        if (pattern.length() == 8)
            readWords(pattern.data() + 4, 1, mask + 3);
        else
            readWords(pattern.data() + 16, 4, mask);
        return isContiguous(mask);
    }
    default:
        return true;
    }
}

bool patternMatches(const ORVASNGeneralName& name, const ORVASNGeneralName& pattern,
                    ORVCoverage coverage) {
    ORV_TRACE_SCOPE("patternMatches");
    switch (pattern.selected()) {
    case ORVASNGeneralName::RFC822_NAME:
        return matchRFC822(name.rfc822Name, pattern.rfc822Name);
    case ORVASNGeneralName::DNS_NAME:
        return matchDNS(name.dNSName, pattern.dNSName, coverage);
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
    // While scope records are written, the sets' own follow the state's.
    if (traceOn(ORVTrace::LEVEL_ENTRY))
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
                  ORVCoverage coverage, ORVNameMatchBudget* budget, bool outOfBudget) {
    for (const ORVASNGeneralName* constraint : constraints) {
        if (budget != nullptr && !budget->take())
            return outOfBudget;
        if (patternMatches(name, *constraint, coverage))
            return true;
    }
    return false;
}

} // namespace

bool ORVNameState::matchesAny(const ORVASNGeneralName& name, int form, ORVCoverage coverage,
                              ORVNameMatchBudget* budget, bool outOfBudget) const {
    // Sets not yet made hold no names.
    if (!m_sets)
        return false;
    if (m_sets->orderValid)
        return matchesAnyOf(name, m_sets->order[static_cast<size_t>(form)], coverage, budget,
                            outOfBudget);
    return matchesAnyOf(name, *m_sets->states[static_cast<size_t>(form)], coverage, budget,
                        outOfBudget);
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
    return matchesAny(name, form, ORVCoverage::EVERY, budget, false);
}

bool ORVNameState::isExcluded(const ORVASNGeneralName& name, ORVNameMatchBudget* budget) const {
    ORV_TRACE_SCOPE("isExcluded");
    const int form = formOf(name);
    if (form < 0)
        return false;
    return matchesAny(name, form, ORVCoverage::ANY, budget, true);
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
