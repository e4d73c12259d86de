/*
 * Compares X.500 names by turning each into a byte-string key, and holds helpers for extensions,
 * general names and the version field. An attribute's key carries its type and its prepared text,
 * or its encoding where no text rule applies; an RDN sorts its attributes' keys, and a name joins
 * its RDNs' keys in order. A name builds its key on first use and caches it in m_key, with
 * m_keyState telling whether it is stale, being built or ready. Fast and general paths must write
 * the same bytes for equal values.
 */
#include "asnx509.h"

#include <thread>

#include "asnutility.h"

#include <algorithm>
#include <cstdio>

using namespace orverr;

// --- name comparison (RFC 5280 section 7.1) ---

namespace {

// The directory-string types whose values compare by prepared text.
bool isDirectoryStringType(uint32_t t) {
    return t == ORVASN_UTF8String || t == ORVASN_PrintableString || t == ORVASN_TeletexString ||
           t == ORVASN_UniversalString || t == ORVASN_BMPString;
}

uint32_t foldCase(uint32_t c) {
    // Maps one character to one lower-case character; a character outside the ranges below is
    // returned as it is, so its two cases stay different.
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if ((c >= 0xc0 && c <= 0xde && c != 0xd7))
        return c + 32; // Latin-1
    // Must come before the range below, which would turn U+0178 into U+0179.
    if (c == 0x178)
        return 0xff;
    if (c >= 0x100 && c <= 0x17f && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17f) { // Latin Extended-A
        // Pairs are neighbours, with the upper case on the even number in most of the block
        // (U+0100 to U+0101) but on the odd number in these two runs (U+0139 to U+013A). A
        // lower-case letter stays put either way.
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
        return oddPairs ? (c % 2 ? c + 1 : c) : (c % 2 ? c : c + 1);
    }
    if (c >= 0x391 && c <= 0x3a9 && c != 0x3a2)
        return c + 32; // Greek
    if (c >= 0x410 && c <= 0x42f)
        return c + 32; // Cyrillic
    if (c >= 0x400 && c <= 0x40f)
        return c + 80;
    return c;
}

bool isSpace(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xa0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
           c == 0x202f || c == 0x205f || c == 0x3000;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Case-folds valid UTF-8 and removes insignificant space: leading and trailing space
// dropped, inner runs collapsed to one.
void prepareText(const std::string& in, std::string& out) {
    // A space is held back until another character follows, so trailing space is never written and
    // a run counts once: "  Foo \t Bar " becomes "foo bar". out must be empty on entry, because
    // out.empty() is the test for leading space.
    bool pendingSpace = false;
    for (size_t i = 0; i < in.size();) {
        const unsigned char b = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t n = b < 0x80 ? 1 : (b < 0xe0 ? 2 : (b < 0xf0 ? 3 : 4));
        // The shift leaves the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three,
        // 0x07 for four.
        cp = n == 1 ? b : (b & (0x7f >> n));
        for (size_t k = 1; k < n && i + k < in.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3f);
        i += n;
        if (isSpace(cp)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !out.empty())
            out += ' ';
        pendingSpace = false;
        appendUtf8(out, foldCase(cp));
    }
}

void appendLength(std::string& key, size_t n) {
    key += static_cast<char>((n >> 24) & 0xff);
    key += static_cast<char>((n >> 16) & 0xff);
    key += static_cast<char>((n >> 8) & 0xff);
    key += static_cast<char>(n & 0xff);
}

// Fills in the length prefix written as a placeholder at offset at: the bytes after it.
void setLength(std::string& key, size_t at) {
    const size_t n = key.size() - at - 4;
    for (int i = 0; i < 4; ++i)
        key[at + i] = static_cast<char>((n >> (8 * (3 - i))) & 0xff);
}

// The common case of atvKey's prepared text, written straight into key: a one-octet-per-
// character string (UTF8String, PrintableString, TeletexString) of printable ASCII and ASCII
// space, which decodes to the same characters and prepares as prepareText would. False, with
// key unchanged, for anything else.
bool appendPreparedAscii(uint32_t type, const ORVASNCBuffer& content, std::string& key) {
    if (type != ORVASN_UTF8String && type != ORVASN_PrintableString && type != ORVASN_TeletexString)
        return false;
    auto asciiSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    for (unsigned char c : content)
        if (!(c >= 0x20 && c < 0x7f) && !asciiSpace(c))
            return false;
    // Same layout as the general path in atvKey, so a PrintableString "Abc" and a BMPString "ABC"
    // get the same key.
    key += 'S';
    const size_t at = key.size();
    appendLength(key, 0);
    bool pendingSpace = false;
    // key already holds other data, so leading space is recognised by comparing with this offset
    // instead of by an empty string.
    const size_t start = key.size();
    for (unsigned char c : content) {
        if (asciiSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && key.size() != start)
            key += ' ';
        pendingSpace = false;
        key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    setLength(key, at);
    return true;
}

// Key of one attribute: its type, then either its prepared text or its encoding. The
// length prefixes keep the concatenation unambiguous, so comparing keys is a total order
// that agrees with equality.
void atvKey(const ORVASNAttributeTypeAndValue& atv, std::string& key) {
    ORVASNCBuffer type = atv.type.get_content();
    appendLength(key, type.length());
    key.append(type.view());
    ORVASNCBuffer tlv;
    if (atv.value.get_value(tlv) != 0) {
        // No value to be had: an entry of length zero. The letter before each length keeps the
        // four forms apart, so a text never equals an encoding with the same bytes.
        key += 'X';
        appendLength(key, 0);
        return;
    }
    const ORVASNTag& t = atv.value.valueTag();
    if (t.cls == ORVASN_UNIVERSAL && !t.constructed && isDirectoryStringType(t.number)) {
        ORVDERHeader h;
        if (orvDerParseHeader(tlv.data(), tlv.length(), h) == 0) {
            const ORVASNCBuffer content = tlv.sub(h.headerLength, h.contentLength);
            if (appendPreparedAscii(t.number, content, key))
                return;
            std::string text, prepared;
            if (orvStringToUTF8(t.number, content, text) == 0) {
                prepareText(text, prepared);
                key += 'S';
                appendLength(key, prepared.size());
                key += prepared;
                return;
            }
        }
    }
    // IA5String values (domainComponent, emailAddress) match without regard to ASCII case, as
    // caseIgnoreIA5Match has it; space stays significant. A byte outside ASCII is no IA5
    // character: such a value is compared by its encoding.
    if (t.cls == ORVASN_UNIVERSAL && !t.constructed && t.number == ORVASN_IA5String) {
        ORVDERHeader h;
        if (orvDerParseHeader(tlv.data(), tlv.length(), h) == 0) {
            const ORVASNCBuffer content = tlv.sub(h.headerLength, h.contentLength);
            if (std::all_of(content.begin(), content.end(),
                            [](unsigned char c) { return c < 0x80; })) {
                key += 'I';
                // Folding ASCII does not change the number of bytes, so the length can be written
                // first.
                appendLength(key, content.length());
                for (unsigned char c : content)
                    key += static_cast<char>(foldCase(c));
                return;
            }
        }
    }
    key += 'E';
    appendLength(key, tlv.length());
    key.append(tlv.view());
}

} // namespace

int ORVASNRDN::decodeContent(const ORVDERHeader& h, const unsigned char* content, int depth) {
    if (int rc = ORVASNSetOf::decodeContent(h, content, depth))
        return rc;
    return get_child_count() == 0 ? ASN_EMPTY_LIST : 0;
}

void ORVASNRDN::appendKey(std::string& key) const {
    if (get_child_count() == 1) {
        // The common single-valued RDN needs no sorting: write its attribute's key in place.
        appendLength(key, 1);
        // Must give the same bytes as the general path below would for one attribute: the count 1,
        // the key's length, the key.
        const size_t at = key.size();
        appendLength(key, 0);
        atvKey(*get_child(0), key);
        setLength(key, at);
        return;
    }
    std::vector<std::string> parts(static_cast<size_t>(get_child_count()));
    for (int i = 0; i < get_child_count(); ++i)
        atvKey(*get_child(i), parts[i]);
    // A SET has no order of its own, so sorting makes CN=a+OU=b equal to OU=b+CN=a.
    std::sort(parts.begin(), parts.end());
    appendLength(key, parts.size());
    for (const auto& p : parts) {
        appendLength(key, p.size());
        key += p;
    }
}

int ORVASNRDN::compare(const ORVASNRDN& a, const ORVASNRDN& b) {
    std::string ka, kb;
    a.appendKey(ka);
    b.appendKey(kb);
    int c = ka.compare(kb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void ORVASNx500Name::adoptKey(const ORVASNx500Name& same) {
    // The caller vouches that the two names are equal, as nothing here compares them. A key that
    // is stale or still being built is not waited for, and nothing is copied then.
    if (same.m_keyState.load(std::memory_order_acquire) == kKeyReady)
        adoptKey(same.m_key);
}

void ORVASNx500Name::adoptKey(const std::string& key) {
    if (m_keyState.load(std::memory_order_acquire) != kKeyStale)
        return;
    m_key = key;
    m_keyState.store(kKeyReady, std::memory_order_release);
}

const std::string& ORVASNx500Name::key() const {
    if (m_keyState.load(std::memory_order_acquire) == kKeyReady)
        return m_key;
    int expected = kKeyStale;
    // The state goes from stale to building to ready: the exchange succeeds for one thread, which
    // builds the key, while the others wait below.
    if (m_keyState.compare_exchange_strong(expected, kKeyBuilding, std::memory_order_acquire)) {
        try {
            // Removes what an attempt that threw may have left.
            m_key.clear();
            // About the size of the encoding: one allocation for most names.
            m_key.reserve(encoding().length() + 16 * static_cast<size_t>(get_child_count()));
            // RDNs are taken in their own order, unlike the attributes inside one, so the same
            // RDNs in another order make a different name.
            for (int i = 0; i < get_child_count(); ++i) {
                // Each RDN's key is length-prefixed; the prefix is filled in once it is written.
                const size_t at = m_key.size();
                appendLength(m_key, 0);
                get_child(i)->appendKey(m_key);
                setLength(m_key, at);
            }
        } catch (...) {
            // Back to stale before rethrowing, or the waiting threads would spin for ever; one
            // that sees it calls key() again and may become the builder.
            m_keyState.store(kKeyStale, std::memory_order_release);
            throw;
        }
        m_keyState.store(kKeyReady, std::memory_order_release);
        return m_key;
    }
    // Another thread is building it: short work, waited for.
    while (m_keyState.load(std::memory_order_acquire) != kKeyReady) {
        if (m_keyState.load(std::memory_order_acquire) == kKeyStale)
            return key(); // it failed
        std::this_thread::yield();
    }
    return m_key;
}

int ORVASNx500Name::compare(const ORVASNx500Name& a, const ORVASNx500Name& b) {
    // Identical encodings are equal names; the common case needs no normalisation.
    if (!a.encoding().empty() && a.encoding() == b.encoding())
        return 0;
    // The order follows the keys' bytes, length prefixes included, and is not alphabetical: the
    // name CN=b sorts before CN=aa because its length prefix is smaller.
    int c = a.key().compare(b.key());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- extensions ---

const ORVASNx509Extension* ORVASNx509Extensions::find(const unsigned long* oid, int arcs) const {
    // The first match wins; a later extension with the same OID is not seen.
    for (int i = 0; i < get_child_count(); ++i)
        if (get_child(i)->extnID.is_equal(oid, arcs))
            return get_child(i);
    return nullptr;
}

// --- general names ---

int ORVASNGeneralName::compare(const ORVASNGeneralName& a, const ORVASNGeneralName& b) {
    // Different alternatives are ordered by their selector, so the base comparison below meets
    // only names of the same kind.
    if (a.selected() != b.selected())
        return a.selected() < b.selected() ? -1 : 1;
    return ORVASNObject::compare(a, b);
}

static std::string hexOf(const ORVASNCBuffer& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string ORVASNGeneralName::toString() const {
    ORVASNCBuffer v;
    switch (selected()) {
    case RFC822_NAME:
        return "email:" + std::string(rfc822Name.get_content().view());
    case DNS_NAME:
        return "DNS:" + std::string(dNSName.get_content().view());
    case URI:
        return "URI:" + std::string(uniformResourceIdentifier.get_content().view());
    case REGISTERED_ID:
        return "RID:" + registeredID.toString();
    case IP_ADDRESS: {
        v = iPAddress.get_content();
        char buf[64];
        std::string s = "IP:";
        if (v.length() == 4 || v.length() == 8) {
            std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
            s += buf;
            if (v.length() == 8) {
                std::snprintf(buf, sizeof buf, "/%u.%u.%u.%u", v[4], v[5], v[6], v[7]);
                s += buf;
            }
            return s;
        }
        if (v.length() == 16 || v.length() == 32) {
            // Two bytes a group, with the mask starting at byte 16. Runs of zeros are not
            // shortened, so the loopback address reads 0:0:0:0:0:0:0:1.
            for (size_t i = 0; i < v.length(); i += 2) {
                if (i == 16)
                    s += '/';
                else if (i)
                    s += ':';
                std::snprintf(buf, sizeof buf, "%x", (v[i] << 8) | v[i + 1]);
                s += buf;
            }
            return s;
        }
        return s + hexOf(v);
    }
    case OTHER_NAME:
        return "othername:" + otherName.typeId.toString();
    case DIRECTORY_NAME:
        return "DirName:" + ORVASNUtility::getRFC2253String(directoryName.get(), false, 5).str();
    case EDI_PARTY_NAME:
        return "EdiPartyName";
    case X400_ADDRESS:
        return "X400Name";
    default:
        return "(none)";
    }
}

// --- version ---

int ORVASNVersion::get_value(long& v) const {
    // An absent version means the default, 0, and is no error.
    if (!is_present()) {
        v = 0;
        return 0;
    }
    return get().get_value(v);
}

int ORVASNVersion::encodeElement(ORVASNBuffer& out) const {
    long v;
    // DER leaves out a field that holds its default, so 0 is written as nothing. A version with an
    // encoding of its own goes to the base class even if it is 0. The order of the tests matters:
    // v has a value only once get_value has succeeded.
    if (encoding().empty() && is_present() && get().get_value(v) == 0 && v == 0)
        return 0;
    return ORVASNExplicit::encodeElement(out);
}

void ORVASNVersion::set_value(long v) {
    // The default is stored as absence, which get_value reads back as 0.
    if (v == 0) {
        set_present(false);
        return;
    }
    get().set_value(v);
}
