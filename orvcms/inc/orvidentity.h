// Matching an end-entity certificate against the identity a client asked for (a reference
// identity: a DNS name, an IP address or an e-mail address), as the web PKI applies RFC 9525:
// only subjectAltName entries of the reference's own form count, never the subject's common
// name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ORVASNx509Certificate;
class ORVPublicSuffixList;

// A reference identity, checked when it is made. Malformed text raises ORVException
// BAD_REFERENCE_IDENTITY saying what is wrong with it.
class ORVReferenceIdentity {
public:
    enum class Type { DNS_NAME, IP_ADDRESS, EMAIL };

    // A DNS name of A-labels (letters, digits and hyphens; internationalised labels in their
    // "xn--" form), one trailing dot ignored; kept in lowercase. An IP address in text form is
    // refused: it is never a DNS name.
    static ORVReferenceIdentity dnsName(std::string_view text);
    // An IPv4 dotted quad (four decimal numbers up to 255, no leading zeros) or an IPv6
    // address in any RFC 4291 text form (compressed, with a dotted quad in the last 32 bits),
    // without a zone. An IPv4-mapped IPv6 address stays 16 bytes.
    static ORVReferenceIdentity ipAddress(std::string_view text);
    // local-part@domain: a local part of printable ASCII without spaces, and a domain as
    // dnsName takes it (no trailing dot).
    static ORVReferenceIdentity email(std::string_view text);

    Type type() const { return m_type; }
    // The text as given (for messages and reports).
    const std::string& text() const { return m_text; }
    // DNS_NAME: the lowercase name without a trailing dot. EMAIL: the local part, "@", the
    // lowercase domain. IP_ADDRESS: the 4 or 16 address bytes.
    const std::string& value() const { return m_value; }
    // "DNS name", "IP address" or "e-mail address".
    static const char* typeName(Type type);

private:
    ORVReferenceIdentity(Type type, std::string text, std::string value)
        : m_type(type), m_text(std::move(text)), m_value(std::move(value)) {}

    Type m_type;
    std::string m_text;
    std::string m_value;
};

// What a certificate presents for one form of reference identity.
struct ORVPresentedIdentities {
    // The subjectAltName entries of the form, as text (IP addresses in their usual notation);
    // an entry that is not valid for its form is shown escaped and never matches.
    std::vector<std::string> names;
    // Whether the certificate has a subjectAltName extension that could be read.
    bool hasSubjectAltName = false;
};

// Matches certificates against reference identities. Matching never changes a certificate and
// is thread-safe; the suffix list must outlive the matcher.
class ORVIdentityMatcher {
public:
    explicit ORVIdentityMatcher(const ORVPublicSuffixList& suffixes) : m_suffixes(suffixes) {}

    // True when a subjectAltName entry of the reference's form matches it:
    //  - DNS name: a dNSName read as ORVDnsName reads it (orvdnsname.h, the reading name
    //    constraints use too: one trailing dot removed, only letters, digits, hyphens and
    //    dots) that is equal to it in ASCII case-insensitive comparison, or a wildcard dNSName
    //    "*.<domain>" that covers it (the "*" standing for exactly its left-most label), where
    //    that label is not an "xn--" label and <domain> has at least two labels and is not a
    //    public suffix;
    //  - IP address: an iPAddress of the same bytes (an IPv4 address does not match its
    //    IPv4-mapped IPv6 form, nor the other way round);
    //  - e-mail address: an rfc822Name with the same local part (exactly) and the same domain
    //    (ASCII case-insensitive, one trailing dot of the entry's domain removed).
    // A certificate without a readable subjectAltName matches nothing.
    [[nodiscard]] bool matches(const ORVASNx509Certificate& certificate,
                               const ORVReferenceIdentity& reference) const;

    // The entries of the given form the certificate presents.
    static ORVPresentedIdentities presented(const ORVASNx509Certificate& certificate,
                                            ORVReferenceIdentity::Type type);

    // Whether a presented dNSName matches a reference DNS name (lowercase, no trailing dot).
    [[nodiscard]] bool matchesDnsName(std::string_view presented, std::string_view reference) const;

private:
    const ORVPublicSuffixList& m_suffixes;
};
