// The authority of a URI, read as RFC 3986 has it.
#include "orvurihost.h"

#include "orvdnsname.h"

namespace {

// Plain ASCII ranges rather than the C library's isalpha, whose answer depends on the locale.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// unreserved and sub-delims of RFC 3986.
bool isUnreservedOrSubDelim(char c) {
    if (isAlpha(c) || isDigit(c))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Whether every character of text is allowed by isAllowed or is a percent-encoded octet.
template <class Allowed> bool onlyAllowed(std::string_view text, Allowed isAllowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both hex digits must lie inside the text: in "a%4" the "%" is at 1 and 1 + 2 reaches
            // the size 3, so it is refused, while "a%41" passes.
            if (i + 2 >= text.size())
                return false;
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            // Skips the two digits; the loop's own increment then steps past the last of them.
            i += 2;
        } else if (!isAllowed(text[i])) {
            return false;
        }
    }
    return true;
}

// Accepts an empty text, since RFC 3986 allows "host:" with nothing after the colon. Only digits
// are checked, not the range of the number.
bool isPort(std::string_view text) {
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// Whether a registered name is what clients read as an IPv4 address: its last label (one
// trailing dot aside) a decimal number or a "0x" hexadecimal one.
bool looksNumeric(std::string_view host) {
    // The trailing dot goes first, or the last label of "10.0.0.1." would be empty and the host
    // would pass for a name.
    host = orvdns::withoutTrailingDot(host);
    const size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty())
        return false;
    size_t start = 0;
    bool hex = false;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        start = 2;
        hex = true;
    }
    for (size_t i = start; i < last.size(); ++i)
        if (!(hex ? isHexDigit(last[i]) : isDigit(last[i])))
            return false;
    return true;
}

} // namespace

std::optional<ORVUriHost> ORVUriHost::parse(std::string_view uri) {
    for (char c : uri) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses spaces, control characters and non-ASCII bytes anywhere in the URI. The cast
        // matters: with a signed char, bytes from 0x80 up would be negative.
        if (byte <= 0x20 || byte >= 0x7f)
            return std::nullopt;
    }
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(uri[0]))
        return std::nullopt;
    ORVUriHost out;
    out.m_scheme = uri.substr(0, colon);
    for (char c : out.m_scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;

    std::string_view rest = uri.substr(colon + 1);
    // A URI such as "mailto:a@b" is valid but has no host, so only the scheme is filled in.
    if (rest.substr(0, 2) != "//")
        return out; // no authority
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    std::string_view hostPort = authority;
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        out.m_userinfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        // An "@" inside the userinfo is beyond RFC 3986, but every reader takes the host
        // from after the last one, as here.
        if (!onlyAllowed(out.m_userinfo,
                         [](char c) { return isUnreservedOrSubDelim(c) || c == ':' || c == '@'; }))
            return std::nullopt;
    }

    std::string_view afterHost;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        // Refuses a missing "]" and the empty literal "[]", where the bracket closes at index 1.
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        // The brackets are dropped: "[::1]:80" gives the host "::1" and leaves ":80". The content
        // is checked only for its characters, not parsed as an address.
        out.m_host = hostPort.substr(1, close - 1);
        if (!onlyAllowed(out.m_host, [](char c) { return isUnreservedOrSubDelim(c) || c == ':'; }))
            return std::nullopt;
        out.m_kind = Kind::IP_LITERAL;
        afterHost = hostPort.substr(close + 1);
    } else {
        // The colon stays in afterHost, so both host forms share the port check below. Without a
        // colon, substr takes npos as its length and the host is all of hostPort.
        const size_t portColon = hostPort.find(':');
        out.m_host = hostPort.substr(0, portColon);
        afterHost =
            portColon == std::string_view::npos ? std::string_view() : hostPort.substr(portColon);
        if (!onlyAllowed(out.m_host, isUnreservedOrSubDelim))
            return std::nullopt;
        if (!out.m_host.empty())
            out.m_kind = looksNumeric(out.m_host) ? Kind::IPV4 : Kind::NAME;
    }
    if (!afterHost.empty()) {
        // After a bracketed host anything but a port is refused, such as "[::1]x".
        if (afterHost[0] != ':' || !isPort(afterHost.substr(1)))
            return std::nullopt;
        out.m_port = afterHost.substr(1);
    }
    return out;
}
