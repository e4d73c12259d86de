/*
 * Converts between ASN.1 objects and DER bytes, RFC 2253 name strings and PEM text. A name is
 * written by walking its RDNs and handing each attribute to a helper that picks a short or dotted
 * type name and then text or hex for the value. decodePEM and checkPEM share one scanner and
 * differ only in what they do with a block. The calls that read or write DER and those that parse
 * PEM return 0 or an error code.
 */
#include "asnutility.h"

#include <cstring>

using namespace orverr;

int ORVASNUtility::getDEREncoding(const ORVASNObject& obj, ORVBuffer& out) {
    ORVASNBuffer b;
    // out is replaced only on success; an object that encodes to nothing is reported as
    // ASN_NOT_PRESENT instead of giving an empty buffer.
    if (int rc = obj.write(b))
        return rc;
    if (b.getLength() == 0)
        return ASN_NOT_PRESENT;
    out.bytes() = std::move(b.bytes());
    return 0;
}

int ORVASNUtility::setDEREncoding(const ORVASNCBuffer& der, ORVASNObject& obj) {
    return obj.read(der);
}

// --- names ---

namespace {

// The naming attributes written by name: every attribute type of RFC 4519 and the X.520 and
// PKCS #9 types in common use, by the names OpenSSL's RFC 2253 output and LDAP servers use
// (LDAP takes type names without regard to case). Any other type is written in dotted form
// with a '#' hex value (RFC 4514 section 2.4), which a directory may not accept.
struct AttributeName {
    unsigned long arcs[8];
    int count;
    const char* name;
};
// 2.5.4.n and 0.9.2342.19200300.100.1.n.
constexpr AttributeName x520(unsigned long n, const char* name) {
    return {{2, 5, 4, n}, 4, name};
}
constexpr AttributeName pilot(unsigned long n, const char* name) {
    return {{0, 9, 2342, 19200300, 100, 1, n}, 7, name};
}
const AttributeName kAttributeNames[] = {
    x520(3, "CN"),
    x520(4, "SN"),
    x520(5, "serialNumber"),
    x520(6, "C"),
    x520(7, "L"),
    x520(8, "ST"),
    x520(9, "street"),
    x520(10, "O"),
    x520(11, "OU"),
    x520(12, "title"),
    x520(13, "description"),
    x520(14, "searchGuide"),
    x520(15, "businessCategory"),
    x520(16, "postalAddress"),
    x520(17, "postalCode"),
    x520(18, "postOfficeBox"),
    x520(19, "physicalDeliveryOfficeName"),
    x520(20, "telephoneNumber"),
    x520(21, "telexNumber"),
    x520(22, "teletexTerminalIdentifier"),
    x520(23, "facsimileTelephoneNumber"),
    x520(24, "x121Address"),
    x520(25, "internationaliSDNNumber"),
    x520(26, "registeredAddress"),
    x520(27, "destinationIndicator"),
    x520(28, "preferredDeliveryMethod"),
    x520(31, "member"),
    x520(32, "owner"),
    x520(33, "roleOccupant"),
    x520(34, "seeAlso"),
    x520(35, "userPassword"),
    x520(41, "name"),
    x520(42, "GN"),
    x520(43, "initials"),
    x520(44, "generationQualifier"),
    x520(45, "x500UniqueIdentifier"),
    x520(46, "dnQualifier"),
    x520(47, "enhancedSearchGuide"),
    x520(49, "distinguishedName"),
    x520(50, "uniqueMember"),
    x520(51, "houseIdentifier"),
    x520(54, "dmdName"),
    x520(65, "pseudonym"),
    x520(97, "organizationIdentifier"),
    pilot(1, "UID"),
    pilot(25, "DC"),
    {{1, 2, 840, 113549, 1, 9, 1}, 7, "emailAddress"},
};

const char kHex[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, const std::string& v, bool utf8) {
    for (size_t i = 0; i < v.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        const bool first = i == 0, last = i + 1 == v.size();
        // Bytes are escaped one at a time, so with utf8 false a U+00E9 held as C3 A9 comes out as
        // \C3\A9.
        if (c == 0 || (!utf8 && c >= 0x80) || c < 0x20 || c == 0x7f) {
            out += '\\';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == ';' || (first && (c == ' ' || c == '#')) || (last && c == ' ')) {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
}

void appendAttribute(std::string& out, const ORVASNAttributeTypeAndValue& atv, bool useOIDs,
                     int type) {
    const char* sn = useOIDs ? nullptr : ORVASNUtility::attributeShortName(atv.type);
    if (sn)
        out += sn;
    else
        out += atv.type.toString();
    out += '=';
    ORVASNCBuffer tlv;
    if (atv.value.get_value(tlv) != 0) {
        out += '#';
        return;
    }
    const ORVASNTag& t = atv.value.valueTag();
    // Dotted types carry their values in hex (RFC 4514 section 2.4); known types as text.
    if (sn && t.cls == ORVASN_UNIVERSAL && !t.constructed && orvIsStringType(t.number)) {
        ORVDERHeader h;
        std::string text;
        // The header is skipped so that only the content octets are converted. If either call
        // fails, the value falls through to the hex form, which covers the header too.
        if (orvDerParseHeader(tlv.data(), tlv.length(), h) == 0 &&
            orvStringToUTF8(t.number, tlv.sub(h.headerLength, h.contentLength), text) == 0) {
            appendEscaped(out, text, type == 5);
            return;
        }
    }
    out += '#';
    for (unsigned char c : tlv) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}
} // namespace

const char* ORVASNUtility::attributeShortName(const ORVASNObjectID& type) {
    for (const auto& a : kAttributeNames)
        if (type.is_equal(a.arcs, a.count))
            return a.name;
    return nullptr;
}

ORVString ORVASNUtility::getRFC2253String(const ORVASNx500Name& name, bool useOIDs, int type) {
    std::string out;
    // RFC 2253 lists the RDNs last first: C=US, O=Org, CN=x gives "CN=x,O=Org,C=US". An empty name
    // gives an empty string.
    for (int i = name.get_child_count() - 1; i >= 0; --i) {
        const ORVASNRDN* rdn = name.get_child(i);
        if (i != name.get_child_count() - 1)
            out += ',';
        for (int k = 0; k < rdn->get_child_count(); ++k) {
            if (k)
                out += '+';
            appendAttribute(out, *rdn->get_child(k), useOIDs, type);
        }
    }
    return ORVString(std::move(out));
}

// --- PEM ---

static int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Also the answer for '=', which the decoder must therefore take out beforehand.
    return -1;
}

// Decodes the Base64 body of a PEM block (white space ignored, padding checked).
static bool decodeBase64Body(std::string_view s, ORVBuffer& out) {
    // At most three bytes per four characters: reserved once, so that the kept bytes carry
    // no doubling slack.
    out.reserve(s.size() / 4 * 3 + 3);
    // acc collects six bits per character, and bits counts those not yet written out, fewer than
    // eight after each round. Bits shifted off the top of acc have already been written.
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        if (pad)
            return false;
        int v = base64Value(c);
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    // The bits left over show how the last group ended: 0 for a full group, 4 after two
    // characters, 2 after three, 6 after a lone one, which cannot make a byte. "TQ==" leaves 4
    // bits and needs 4 / 2 = 2 pads; "TWE=" leaves 2 and needs 1. Missing padding is accepted, a
    // wrong amount is not.
    if (pad > 2 || (bits == 6) || (pad && bits / 2 != pad))
        return false;
    // Unused low bits must be zero, so "TQ==" decodes but "TR==" fails, though both would yield
    // the same byte.
    return (acc & ((1u << bits) - 1)) == 0;
}

int ORVASNUtility::decodePEM(const ORVASNCBuffer& text, std::vector<PEMBlock>& blocks) {
    // Blocks are appended as they are found, so after an error the vector still holds those that
    // came before the bad one.
    return scanPEM(text, [&blocks](PEMBlock& b) { blocks.push_back(std::move(b)); });
}

int ORVASNUtility::checkPEM(const ORVASNCBuffer& text) {
    return scanPEM(text, [](PEMBlock&) {});
}

int ORVASNUtility::scanPEM(const ORVASNCBuffer& text, const std::function<void(PEMBlock&)>& visit) {
    std::string_view s = text.view();
    size_t pos = 0;
    static constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----END ", kDashes = "-----";
    // Text outside the blocks is skipped, and input with no block at all returns 0 without a call
    // to visit.
    while ((pos = s.find(kBegin, pos)) != std::string_view::npos) {
        size_t labelStart = pos + kBegin.size();
        size_t labelEnd = s.find(kDashes, labelStart);
        if (labelEnd == std::string_view::npos)
            return ASN_BAD_PEM;
        std::string label(s.substr(labelStart, labelEnd - labelStart));
        // Without this, a BEGIN line lacking its closing dashes would borrow them from a later
        // line.
        if (label.find('\n') != std::string::npos)
            return ASN_BAD_PEM;
        size_t bodyStart = labelEnd + kDashes.size();
        std::string endLine = std::string(kEnd) + label + std::string(kDashes);
        // The END label must repeat the BEGIN label exactly, or the block counts as unterminated.
        size_t endPos = s.find(endLine, bodyStart);
        if (endPos == std::string_view::npos)
            return ASN_BAD_PEM;
        std::string_view body = s.substr(bodyStart, endPos - bodyStart);
        // Encapsulated headers (RFC 1421 "Proc-Type:" lines) are not supported.
        if (body.find(':') != std::string_view::npos)
            return ASN_BAD_PEM;
        PEMBlock b;
        b.label = std::move(label);
        if (!decodeBase64Body(body, b.der))
            return ASN_BAD_PEM;
        visit(b);
        pos = endPos + endLine.size();
    }
    return 0;
}

bool ORVASNUtility::looksLikePEM(const ORVASNCBuffer& bytes) {
    // A hint only: one marker anywhere is enough, and scanPEM may still reject the text.
    return bytes.view().find("-----BEGIN ") != std::string_view::npos;
}

std::string ORVASNUtility::encodePEM(const ORVASNCBuffer& der, const char* label) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    size_t i = 0;
    // Written as i + 2 because length() - 2 would wrap around for an input shorter than two bytes.
    for (; i + 2 < der.length(); i += 3) {
        uint32_t v = (uint32_t(der[i]) << 16) | (uint32_t(der[i + 1]) << 8) | der[i + 2];
        for (int k = 3; k >= 0; --k)
            b64 += alphabet[(v >> (6 * k)) & 63];
    }
    // One byte left gives two characters and two pads, two bytes give three and one: the single
    // byte 4D yields the values 19 and 16, so "TQ==".
    if (i < der.length()) {
        uint32_t v = uint32_t(der[i]) << 16;
        if (i + 1 < der.length())
            v |= uint32_t(der[i + 1]) << 8;
        b64 += alphabet[(v >> 18) & 63];
        b64 += alphabet[(v >> 12) & 63];
        b64 += i + 1 < der.length() ? alphabet[(v >> 6) & 63] : '=';
        b64 += '=';
    }
    std::string out = std::string("-----BEGIN ") + label + "-----\n";
    // Lines hold 64 characters, the last one whatever remains; an empty der gives only the two
    // marker lines.
    for (size_t k = 0; k < b64.size(); k += 64)
        out += b64.substr(k, 64) + "\n";
    out += std::string("-----END ") + label + "-----\n";
    return out;
}
