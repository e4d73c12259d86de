// The one reading of DNS names shared by peer-name matching and name-constraint matching.
#include "orvdnsname.h"

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

namespace orvdns {

std::string_view withoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool isWellFormed(std::string_view text) {
    if (text.empty())
        return false;
    bool labelEmpty = true;
    for (char c : text) {
        if (c == '.') {
            if (labelEmpty)
                return false;
            labelEmpty = true;
        } else if (isLabelCharacter(c)) {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

bool isWithin(std::string_view name, std::string_view domain) {
    if (domain.empty())
        return true;
    if (name.size() == domain.size())
        return equalsIgnoringCase(name, domain);
    if (name.size() < domain.size() + 2)
        return false; // at least one label character and a dot in front
    const size_t dot = name.size() - domain.size() - 1;
    return name[dot] == '.' && equalsIgnoringCase(name.substr(dot + 1), domain);
}

bool isBelow(std::string_view name, std::string_view domain) {
    return name.size() > domain.size() && isWithin(name, domain);
}

} // namespace orvdns

std::optional<ORVDnsName> ORVDnsName::parse(std::string_view bytes, bool allowWildcard) {
    const std::string_view text = orvdns::withoutTrailingDot(bytes);
    if (allowWildcard && text.size() > 2 && text[0] == '*' && text[1] == '.') {
        if (!orvdns::isWellFormed(text.substr(2)))
            return std::nullopt;
        return ORVDnsName(text, true);
    }
    if (!orvdns::isWellFormed(text))
        return std::nullopt;
    return ORVDnsName(text, false);
}

bool ORVDnsName::covers(std::string_view host) const {
    if (!m_wildcard)
        return orvdns::equalsIgnoringCase(m_text, host);
    // Exactly one label in place of the "*".
    const size_t dot = host.find('.');
    return dot != std::string_view::npos && dot > 0 &&
           orvdns::equalsIgnoringCase(host.substr(dot + 1), base());
}

std::optional<ORVDnsConstraint> ORVDnsConstraint::parse(std::string_view bytes, Form form) {
    const std::string_view text = orvdns::withoutTrailingDot(bytes);
    if (text.empty())
        return ORVDnsConstraint(Kind::EVERYTHING, text);
    if (text[0] == '.') {
        if (!orvdns::isWellFormed(text.substr(1)))
            return std::nullopt;
        return ORVDnsConstraint(Kind::BELOW, text.substr(1));
    }
    if (!orvdns::isWellFormed(text))
        return std::nullopt;
    return ORVDnsConstraint(form == Form::DNS_NAME ? Kind::SUBTREE : Kind::HOST, text);
}

bool ORVDnsConstraint::containsAll(const ORVDnsName& name) const {
    switch (m_kind) {
    case Kind::EVERYTHING:
        return true;
    case Kind::BELOW:
        // One label in front of a base at or below the domain is strictly below it.
        return name.isWildcard() ? orvdns::isWithin(name.base(), m_domain)
                                 : orvdns::isBelow(name.text(), m_domain);
    case Kind::SUBTREE:
        return orvdns::isWithin(name.base(), m_domain);
    case Kind::HOST:
        break;
    }
    // A wildcard stands for many hosts, never for exactly one.
    return !name.isWildcard() && orvdns::equalsIgnoringCase(name.text(), m_domain);
}

bool ORVDnsConstraint::containsAny(const ORVDnsName& name) const {
    if (!name.isWildcard())
        return containsAll(name);
    switch (m_kind) {
    case Kind::EVERYTHING:
        return true;
    case Kind::BELOW:
        // A name one label below the base is strictly below the domain only when the base is
        // at or below it.
        return orvdns::isWithin(name.base(), m_domain);
    case Kind::SUBTREE:
        // The whole wildcard lies inside, or the domain is one of the names it stands for.
        return orvdns::isWithin(name.base(), m_domain) || name.covers(m_domain);
    case Kind::HOST:
        break;
    }
    return name.covers(m_domain);
}
