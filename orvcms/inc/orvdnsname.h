// DNS names as certificates carry them (dNSName entries, the hosts of URIs, the domains of
// e-mail addresses) and as name constraints bound them, read one way for every check that
// compares them: matching a peer's name against a certificate and matching a certificate's
// names against its issuers' constraints.
//
// The reading: letter case is ignored (ASCII); one trailing dot is removed, from names and
// constraints alike ("www.example.test." is "www.example.test"); a name is one or more
// non-empty labels of letters, digits and hyphens, separated by dots, and anything else (a
// NUL, a space, an underscore, a byte above 0x7F) makes it malformed; a presented dNSName may
// be a wildcard, "*." followed by such a name, and stands for every name that puts exactly one
// label in the place of the "*".
#pragma once

#include <optional>
#include <string_view>

namespace orvdns {

// Without one trailing dot ("a.test." -> "a.test", "." -> "", "a.test.." -> "a.test.").
[[nodiscard]] std::string_view withoutTrailingDot(std::string_view name);
// Equal up to ASCII letter case.
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Whether text is one or more non-empty labels of letters, digits and hyphens separated by
// dots (no leading, trailing or doubled dot).
[[nodiscard]] bool isWellFormed(std::string_view text);
// Whether name is domain itself or a name below it, whole labels only, letter case ignored.
// Every name lies within the empty domain (the root).
[[nodiscard]] bool isWithin(std::string_view name, std::string_view domain);
// Whether name lies below domain: within it and not domain itself.
[[nodiscard]] bool isBelow(std::string_view name, std::string_view domain);

} // namespace orvdns

// A name a certificate presents, as a view over its bytes (which must outlive it).
class ORVDnsName {
public:
    // The name read from its bytes, or nothing when it is malformed. With allowWildcard (the
    // dNSName form) a left-most label "*" makes it a wildcard; elsewhere "*" is malformed.
    [[nodiscard]] static std::optional<ORVDnsName> parse(std::string_view bytes,
                                                         bool allowWildcard);

    bool isWildcard() const { return m_wildcard; }
    // The name without its trailing dot, a wildcard's "*." included.
    std::string_view text() const { return m_text; }
    // The domain a wildcard stands under ("example.test" of "*.example.test"); for any other
    // name the name itself.
    std::string_view base() const { return m_wildcard ? m_text.substr(2) : m_text; }
    // Whether host (a name without wildcard and trailing dot) is one this name stands for:
    // the name itself, or for a wildcard one label, a dot and base(), letter case ignored.
    [[nodiscard]] bool covers(std::string_view host) const;

private:
    ORVDnsName(std::string_view text, bool wildcard) : m_text(text), m_wildcard(wildcard) {}

    std::string_view m_text;
    bool m_wildcard;
};

// The base of a name constraint of the DNS kinds, as a view over its bytes (which must outlive
// it): empty (every name: the root), a domain with a leading dot (every name strictly below
// it), or a name, which a dNSName constraint reads as that domain and every name below it and
// a URI or e-mail constraint as that one host (RFC 5280, 4.2.1.10).
class ORVDnsConstraint {
public:
    enum class Form {
        DNS_NAME, // a dNSName constraint
        HOST,     // the host or domain part of a URI or rfc822Name constraint
    };

    // The constraint read from its bytes, or nothing when it is malformed (a wildcard, an
    // empty label, a character other than a letter, digit, hyphen or dot).
    [[nodiscard]] static std::optional<ORVDnsConstraint> parse(std::string_view bytes, Form form);

    // Whether every name the presented name stands for lies within the constraint: the test
    // for permitted subtrees. "*.example.test" is within "example.test" and ".example.test",
    // not within "www.example.test".
    [[nodiscard]] bool containsAll(const ORVDnsName& name) const;
    // Whether some name the presented name stands for lies within the constraint: the test
    // for excluded subtrees. "*.example.test" is within "evil.example.test".
    [[nodiscard]] bool containsAny(const ORVDnsName& name) const;

private:
    enum class Kind { EVERYTHING, BELOW, SUBTREE, HOST };
    ORVDnsConstraint(Kind kind, std::string_view domain) : m_kind(kind), m_domain(domain) {}

    Kind m_kind;
    std::string_view m_domain; // without the leading dot of BELOW
};
