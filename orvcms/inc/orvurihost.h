// The authority of a URI as RFC 3986 (section 3) reads it: scheme ":" "//" [userinfo "@"]
// host [":" port], the authority ending at the first "/", "?" or "#". What a certificate names
// as a URI's host is taken from here, so that the host compared is the host a client would
// connect to: "https://example.test:x@evil.test/" names evil.test.
#pragma once

#include <optional>
#include <string_view>

// Views over the URI's bytes, which must outlive it.
class ORVUriHost {
public:
    enum class Kind {
        NONE,       // no authority ("urn:...", "mailto:...") or an empty host ("file:///x")
        NAME,       // a registered name: host() is its text, not yet checked as a DNS name
        IPV4,       // a numeric host ("192.0.2.1", and the forms some clients read as IPv4:
                    // "0x7f.1", "3221225985")
        IP_LITERAL, // a bracketed literal ("[2001:db8::1]"): host() is the text inside
    };

    // The URI's authority, or nothing when the URI is malformed: no scheme (letters first,
    // then letters, digits, "+", "-", "."), a byte outside printable ASCII anywhere, a
    // userinfo character RFC 3986 does not allow there (besides "@": the userinfo runs to the
    // last "@" of the authority), an unclosed literal, a port that is not decimal digits.
    [[nodiscard]] static std::optional<ORVUriHost> parse(std::string_view uri);

    Kind kind() const { return m_kind; }
    std::string_view scheme() const { return m_scheme; }
    std::string_view userinfo() const { return m_userinfo; }
    std::string_view host() const { return m_host; }
    std::string_view port() const { return m_port; }

private:
    ORVUriHost() = default;

    Kind m_kind = Kind::NONE;
    std::string_view m_scheme, m_userinfo, m_host, m_port;
};
