// Reference identities and their matching against a certificate's subjectAltName entries.
#include "orvidentity.h"

#include "asnbase.h"
#include "asnoid.h"
#include "asnx509.h"
#include "orvdnsname.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvpublicsuffix.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <optional>

namespace {

// It never returns, so callers report a problem by calling it and simply carry on below, without a
// return of their own. The message quotes the text as the caller gave it.
[[noreturn]] void badReference(const char* what, std::string_view text, const std::string& why) {
    ORV_THROW(ORVException, orverr::BAD_REFERENCE_IDENTITY,
              std::string(what) + " '" + std::string(text) + "': " + why);
}

// Folds ASCII letters only and ignores the locale, so bytes from 0x80 up stay as they are and
// can't become equal to something else.
unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The length check comes first because the loop indexes both views by the length of the first.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The problem with a DNS name of A-labels (no trailing dot), or null when it is well formed.
const char* dnsNameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    // The limit follows from the 255 octets a name may take in DNS messages: the text form leaves
    // out the first label's length octet and the closing root octet.
    if (name.size() > 253)
        return "the name is longer than 253 characters";
    size_t start = 0;
    bool lastLabelNumeric = true;
    // The condition is <= so that a name ending in a dot gets one more round. For "a." start
    // becomes 2, equal to the size, and the empty label is refused; for "a.b" start becomes 4 and
    // the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view label = name.substr(start, end - start);
        if (label.empty())
            return "a label is empty";
        if (label.size() > 63)
            return "a label is longer than 63 characters";
        lastLabelNumeric = true;
        for (char c : label) {
            if (static_cast<unsigned char>(c) >= 0x80)
                return "not an A-label: give internationalised labels in their xn-- form";
            if (c != '-' && !isLetterOrDigit(c))
                return "a label holds a character other than a letter, digit or hyphen";
            lastLabelNumeric = lastLabelNumeric && isDigit(c);
        }
        // front() and back() need a non-empty label, which the check for an empty label above
        // ensures.
        if (label.front() == '-' || label.back() == '-')
            return "a label starts or ends with a hyphen";
        start = end + 1;
    }
    // No top-level domain is numeric: such a name is an IP address or a typing error.
    if (lastLabelNumeric)
        return "the last label is numeric (an IP address is not a DNS name)";
    return nullptr;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(lower(static_cast<unsigned char>(c)));
    return out;
}

// A dotted quad: four decimal numbers of 0 to 255 without leading zeros. Null on success.
const char* parseIPv4(std::string_view text, unsigned char* out) {
    // Each part is written to out as soon as it is read, so after a failure out may hold some
    // parts and must not be used.
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return "an IPv4 address has four decimal parts separated by dots";
            ++pos;
        }
        const size_t first = pos;
        unsigned value = 0;
        // Stops after four digits: enough to tell that a part is too long, and value stays at 9999
        // or less however long the input is. "1234" gives four digits and is refused below.
        while (pos < text.size() && isDigit(text[pos]) && pos - first < 4)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        const size_t digits = pos - first;
        if (digits == 0)
            return "an IPv4 address has four decimal parts separated by dots";
        // Some parsers read a leading zero as octal, so "010" could mean 8 or 10. A single "0" is
        // accepted.
        if (digits > 1 && text[first] == '0')
            return "a part of an IPv4 address has a leading zero";
        if (digits > 3 || value > 255)
            return "a part of an IPv4 address is greater than 255";
        out[part] = static_cast<unsigned char>(value);
    }
    // Catches whatever follows the fourth part, such as the ".5" of "1.2.3.4.5".
    if (pos != text.size())
        return "an IPv4 address has four decimal parts separated by dots";
    return nullptr;
}

// The 16-bit groups of one side of an IPv6 address ("1:2:3"), the last of which may be a
// dotted quad when allowed. Null on success.
const char* parseIPv6Groups(std::string_view text, bool quadAllowed,
                            std::array<uint16_t, 8>& groups, size_t& count) {
    // Empty text is a valid side with no groups: in "::1" the left side is empty, and in "::" both
    // are. An address without "::" is held to eight groups by the caller.
    count = 0;
    if (text.empty())
        return nullptr;
    size_t start = 0;
    while (true) {
        size_t end = text.find(':', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (piece.empty())
            return "an IPv6 address has an empty group";
        if (last && quadAllowed && piece.find('.') != std::string_view::npos) {
            unsigned char quad[4];
            if (const char* problem = parseIPv4(piece, quad))
                return problem;
            if (count + 2 > groups.size())
                return "an IPv6 address has more than eight groups";
            groups[count++] = static_cast<uint16_t>(quad[0] << 8 | quad[1]);
            groups[count++] = static_cast<uint16_t>(quad[2] << 8 | quad[3]);
            return nullptr;
        }
        // Four digits give at most 0xFFFF, so the later narrowing to 16 bits loses nothing.
        if (piece.size() > 4)
            return "a group of an IPv6 address has more than four hexadecimal digits";
        unsigned value = 0;
        for (char c : piece) {
            const char l = static_cast<char>(lower(static_cast<unsigned char>(c)));
            if (isDigit(l))
                value = value * 16 + static_cast<unsigned>(l - '0');
            else if (l >= 'a' && l <= 'f')
                value = value * 16 + static_cast<unsigned>(l - 'a' + 10);
            else
                return "a group of an IPv6 address holds a character that is not hexadecimal";
        }
        // Tested before the write, so that a ninth group is refused instead of being stored past
        // the end of the array.
        if (count == groups.size())
            return "an IPv6 address has more than eight groups";
        groups[count++] = static_cast<uint16_t>(value);
        if (last)
            return nullptr;
        // After a closing colon, as in "1:2:", start equals the text size, and the next round
        // finds an empty piece and refuses it.
        start = end + 1;
    }
}

// An IPv6 address in an RFC 4291 text form. Null on success.
const char* parseIPv6(std::string_view text, unsigned char* out) {
    if (text.find('%') != std::string_view::npos)
        return "an IPv6 zone is not part of an address";
    std::array<uint16_t, 8> left{}, right{};
    size_t leftCount = 0, rightCount = 0;
    const size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (const char* problem = parseIPv6Groups(text, true, left, leftCount))
            return problem;
        if (leftCount != 8)
            return "an IPv6 address without :: has eight groups";
    } else {
        // The search restarts one character after the gap, not two, so that ":::" is refused as
        // well as two separate gaps.
        if (text.find("::", gap + 1) != std::string_view::npos)
            return "an IPv6 address has :: at most once";
        // No quad is allowed on the left, because groups or the gap itself still follow it.
        if (const char* problem = parseIPv6Groups(text.substr(0, gap), false, left, leftCount))
            return problem;
        if (const char* problem = parseIPv6Groups(text.substr(gap + 2), true, right, rightCount))
            return problem;
        // The gap has to stand for at least one zero group, which leaves seven to be written out.
        if (leftCount + rightCount > 7)
            return "an IPv6 address with :: has at most seven groups";
    }
    // Left groups fill from the front and right groups end at the back; what lies between stays
    // zero. "2001:db8::1" sets all[0] to 0x2001, all[1] to 0x0DB8 and all[7] to 1.
    std::array<uint16_t, 8> all{};
    for (size_t i = 0; i < leftCount; ++i)
        all[i] = left[i];
    for (size_t i = 0; i < rightCount; ++i)
        all[8 - rightCount + i] = right[i];
    // High byte first, the order of the octets in a certificate's iPAddress entry, so that the two
    // can be compared byte for byte.
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<unsigned char>(all[i] >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(all[i]);
    }
    return nullptr;
}

// GeneralName tag numbers (context class, primitive) of the forms matched here.
constexpr uint32_t kRfc822Name = 1;
constexpr uint32_t kDnsName = 2;
constexpr uint32_t kIpAddress = 7;

uint32_t tagOf(ORVReferenceIdentity::Type type) {
    switch (type) {
    case ORVReferenceIdentity::Type::DNS_NAME:
        return kDnsName;
    case ORVReferenceIdentity::Type::IP_ADDRESS:
        return kIpAddress;
    case ORVReferenceIdentity::Type::EMAIL:
        break;
    }
    return kRfc822Name;
}

// Calls visit(content) for the subjectAltName entries with the given tag number, in order,
// walking the extension's DER in place: a certificate may carry thousands of names. Once visit
// returns true no further entry is visited, but the rest is still walked. The result is false
// when there is no subjectAltName or it is not well-formed DER throughout; a caller then takes
// nothing of what was visited.
//
// SubjectAltName ::= GeneralNames
// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
template <class Visit>
bool forEachEntry(const ORVASNx509Certificate& certificate, uint32_t tagNumber, Visit visit) {
    const auto& extensions = certificate.tbsCertificate.extensions;
    if (!extensions.is_present())
        return false;
    const ORVASNx509Extension* ext =
        extensions->find(ORVASNOID::VALUE_SubjectAlternativeName,
                         orvOidArcs(ORVASNOID::VALUE_SubjectAlternativeName));
    ORVASNCBuffer value;
    if (ext == nullptr || ext->extnValue.get_value(value) != 0)
        return false;
    ORVDERHeader outer;
    // The value must be one non-empty SEQUENCE that fills it exactly; bytes after the SEQUENCE
    // make the whole extension unreadable.
    if (orvDerParseHeader(value.data(), value.length(), outer) != 0 ||
        !(outer.tag == ORVASNTag{ORVASN_UNIVERSAL, true, 16}) ||
        outer.totalLength() != value.length() || outer.contentLength == 0)
        return false;
    const unsigned char* p = value.data() + outer.headerLength;
    const unsigned char* const end = p + outer.contentLength;
    const ORVASNTag wanted{ORVASN_CONTEXT, false, tagNumber};
    // Once set, visit isn't called again. The matching callbacks rely on this: each call assigns
    // their matched flag, so a later entry would overwrite a match with false.
    bool done = false;
    while (p < end) {
        ORVDERHeader h;
        if (orvDerParseHeader(p, static_cast<size_t>(end - p), h) != 0)
            return false;
        if (!done && h.tag == wanted)
            done = visit(std::string_view(reinterpret_cast<const char*>(p + h.headerLength),
                                          h.contentLength));
        // Steps over header and content together, so entries of other types are passed without
        // looking inside them.
        p += h.totalLength();
    }
    // Also true when no entry had the wanted tag; callers learn that from their own visit.
    return true;
}

// Bytes of a presented name as text: printable ASCII as it is, anything else as \xNN.
std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        // The backslash is escaped too, so that an escape in the output can't be confused with the
        // same characters in the name: a literal \x41 comes out as \x5Cx41.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// inet_ntop takes no input length and reads 4 or 16 bytes according to the family, so the size is
// checked first. Other sizes are shown in hex: the bytes 0A 01 give "(not an address: 2 bytes 0A
// 01)".
std::string ipText(std::string_view bytes) {
    char text[INET6_ADDRSTRLEN];
    if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), text, sizeof text))
        return text;
    if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), text, sizeof text))
        return text;
    std::string out = "(not an address: " + std::to_string(bytes.size()) + " bytes";
    for (unsigned char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", c);
        out += hex;
    }
    return out + ")";
}

} // namespace

// ---- ORVReferenceIdentity ----

ORVReferenceIdentity ORVReferenceIdentity::dnsName(std::string_view text) {
    std::string_view name = text;
    // Only one dot is dropped: "example.com." is taken as "example.com", but "example.com.." still
    // ends in a dot and fails on its empty last label.
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (const char* problem = dnsNameProblem(name))
        badReference("DNS name", text, problem);
    return ORVReferenceIdentity(Type::DNS_NAME, std::string(text), lowercase(name));
}

ORVReferenceIdentity ORVReferenceIdentity::ipAddress(std::string_view text) {
    unsigned char bytes[16];
    // A colon decides the family: every IPv6 text form has one and a dotted quad never does.
    const bool v6 = text.find(':') != std::string_view::npos;
    if (const char* problem = v6 ? parseIPv6(text, bytes) : parseIPv4(text, bytes))
        badReference("IP address", text, problem);
    return ORVReferenceIdentity(Type::IP_ADDRESS, std::string(text),
                                std::string(reinterpret_cast<const char*>(bytes), v6 ? 16 : 4));
}

ORVReferenceIdentity ORVReferenceIdentity::email(std::string_view text) {
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos)
        badReference("e-mail address", text, "there is no @");
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty())
        badReference("e-mail address", text, "the local part is empty");
    if (local.size() > 64)
        badReference("e-mail address", text, "the local part is longer than 64 characters");
    for (unsigned char c : local)
        if (c <= 0x20 || c >= 0x7f)
            badReference("e-mail address", text,
                         "the local part holds a space, a control or a non-ASCII character");
    if (const char* problem = dnsNameProblem(domain))
        badReference("e-mail address", text, std::string("domain: ") + problem);
    return ORVReferenceIdentity(Type::EMAIL, std::string(text),
                                std::string(local) + "@" + lowercase(domain));
}

const char* ORVReferenceIdentity::typeName(Type type) {
    switch (type) {
    case Type::DNS_NAME:
        return "DNS name";
    case Type::IP_ADDRESS:
        return "IP address";
    case Type::EMAIL:
        break;
    }
    return "e-mail address";
}

// ---- ORVIdentityMatcher ----

bool ORVIdentityMatcher::matchesDnsName(std::string_view presented,
                                        std::string_view reference) const {
    // Read as name constraints read it: one trailing dot aside, only letters, digits, hyphens
    // and dots, and "*" only as the whole left-most label.
    const std::optional<ORVDnsName> name = ORVDnsName::parse(presented, true);
    // A presented name that can't be parsed counts as no match, not as an error, so the other
    // entries still get their chance.
    if (!name || !name->covers(reference))
        return false;
    if (!name->isWildcard())
        return true;
    // A wildcard covers the reference; beyond that it is used only under a registered domain
    // and never for an internationalised label.
    const std::string_view label = reference.substr(0, reference.find('.'));
    if (label.size() >= 4 && equalsIgnoringCase(label.substr(0, 4), "xn--"))
        return false;
    const std::string_view domain = name->base();
    if (domain.find('.') == std::string_view::npos)
        return false; // "*.com"-style: at least two labels under the wildcard
    // "*.co.uk" passes the dot test above but is refused here when "co.uk" is a listed suffix. The
    // domain is lower-cased so that the certificate's spelling doesn't affect the lookup.
    return !m_suffixes.isPublicSuffix(lowercase(domain));
}

// Only entries of the reference's own type are compared, and the subject name is never consulted
// as a fallback.
bool ORVIdentityMatcher::matches(const ORVASNx509Certificate& certificate,
                                 const ORVReferenceIdentity& reference) const {
    const std::string& value = reference.value();
    bool matched = false;
    bool readable = false;
    switch (reference.type()) {
    case ORVReferenceIdentity::Type::DNS_NAME:
        readable = forEachEntry(certificate, kDnsName, [&](std::string_view name) {
            // The assignment records the result and, as the return value, also ends the visits at
            // the first match.
            return matched = matchesDnsName(name, value);
        });
        break;
    case ORVReferenceIdentity::Type::IP_ADDRESS:
        // Length and content must both be equal, so an entry that isn't 4 or 16 bytes long never
        // matches.
        readable = forEachEntry(certificate, kIpAddress,
                                [&](std::string_view bytes) { return matched = bytes == value; });
        break;
    case ORVReferenceIdentity::Type::EMAIL: {
        const size_t at = value.rfind('@');
        const std::string_view local = std::string_view(value).substr(0, at);
        const std::string_view domain = std::string_view(value).substr(at + 1);
        readable = forEachEntry(certificate, kRfc822Name, [&](std::string_view mailbox) {
            // A mailbox without an @ can't match. The local parts are compared exactly, the
            // domains without regard to ASCII case.
            const size_t sep = mailbox.rfind('@');
            return matched = sep != std::string_view::npos && mailbox.substr(0, sep) == local &&
                             equalsIgnoringCase(orvdns::withoutTrailingDot(mailbox.substr(sep + 1)),
                                                domain);
        });
        break;
    }
    }
    // Both are needed: a match found ahead of a malformed entry is discarded, because the walk
    // then returns false.
    return readable && matched;
}

ORVPresentedIdentities ORVIdentityMatcher::presented(const ORVASNx509Certificate& certificate,
                                                     ORVReferenceIdentity::Type type) {
    ORVPresentedIdentities out;
    const bool ip = type == ORVReferenceIdentity::Type::IP_ADDRESS;
    // The callback returns false so that every entry of the type is collected. A readable
    // extension holding only other types gives true with an empty list.
    out.hasSubjectAltName = forEachEntry(certificate, tagOf(type), [&](std::string_view bytes) {
        out.names.push_back(ip ? ipText(bytes) : printable(bytes));
        return false;
    });
    // Names gathered before the walk reached a malformed entry are dropped, so that none are
    // reported from an unreadable extension.
    if (!out.hasSubjectAltName)
        out.names.clear();
    return out;
}
