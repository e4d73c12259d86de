/*
 * Converts between the content octets of primitive ASN.1 values and C++ values: booleans,
 * integers, bit strings, object identifiers, character strings and times. Decoding checks the
 * octets before they are taken, while setters build DER content and pass it to setContent, which
 * keeps its own copy. Fields with a default store that default as absence, so getters supply it
 * and encoders leave it out. Failures come back as non-zero codes.
 */
#include "asnprim.h"

#include <climits>
#include <cstdio>

#include "orvcmsglobal.h"

using namespace orverr;

// --- ORVASNPrimitive ---

int ORVASNPrimitive::decodeContent(const ORVDERHeader& h, const unsigned char* content, int) {
    // The check runs first, so malformed input leaves the value held before as it was.
    ORVASNCBuffer c(content, h.contentLength);
    if (int rc = validateContent(c))
        return rc;
    takeDecodedContent(c);
    return 0;
}

int ORVASNPrimitive::encodeContent(ORVASNBuffer& out) const {
    // Presence is a flag of its own because zero octets can be a legitimate value, such as an
    // empty string.
    if (!m_hasValue)
        return ASN_NOT_PRESENT;
    out.append(m_value);
    return 0;
}

void ORVASNPrimitive::setContent(const unsigned char* data, size_t length) {
    // m_value refers to the octets in m_own and must be set again after each assign, which may
    // move them. The source must not lie within m_own.
    m_own.assign(data, data + length);
    m_value = ORVASNCBuffer(m_own.data(), m_own.size());
    m_hasValue = true;
    contentChanged();
    markModified();
}

// --- BOOLEAN ---

int ORVASNBoolean::get_value(bool& v) const {
    // An absent field with a default reads as that default, so success does not mean the field was
    // there.
    if (!is_present() && m_hasDefault) {
        v = m_default;
        return 0;
    }
    if (int rc = readable())
        return rc;
    v = content()[0] != 0;
    return 0;
}

void ORVASNBoolean::set_value(bool v) {
    // DER leaves out a value equal to its default, so setting the default makes the field absent.
    if (m_hasDefault && v == m_default) {
        set_present(false);
        return;
    }
    const unsigned char b = v ? 0xff : 0x00;
    setContent(&b, 1);
}

int ORVASNBoolean::encodeContent(ORVASNBuffer& out) const {
    if (!holdsContent())
        return ASN_NOT_PRESENT;
    // Reading takes a non-zero octet as true, but DER has one form for it: 01 comes out as ff.
    out.append(static_cast<unsigned char>(content()[0] ? 0xff : 0x00));
    return 0;
}

int ORVASNBoolean::encodeElement(ORVASNBuffer& out) const {
    // The default is dropped only when no encoding is kept. A decoded element that spelled its
    // default out goes on to the base class, so encoding it again does not lose it.
    if (encoding().empty() && m_hasDefault && has_value() && (content()[0] != 0) == m_default)
        return 0;
    return ORVASNPrimitive::encodeElement(out);
}

// --- INTEGER ---

ORVASNCBuffer orvIntegerNormalize(const ORVASNCBuffer& c) {
    // Drops a leading octet that merely repeats the sign of the next one. 00 00 7f becomes 7f and
    // ff ff 80 becomes 80, but 00 80 stays, since 80 alone would be -128. The last octet is never
    // dropped, and empty input stays empty.
    size_t i = 0;
    while (i + 1 < c.length() &&
           ((c[i] == 0x00 && !(c[i + 1] & 0x80)) || (c[i] == 0xff && (c[i + 1] & 0x80))))
        ++i;
    return c.sub(i, c.length() - i);
}

ORVASNCBuffer ORVASNInteger::normalized() const {
    return orvIntegerNormalize(content());
}

int ORVASNInteger::get_value(long& v) const {
    if (!is_present() && m_hasDefault) {
        v = m_default;
        return 0;
    }
    if (int rc = readable())
        return rc;
    // One octet, as versions and most small values are, is its own normal form.
    if (content().length() == 1) {
        // The signed type extends the sign: ff reads as -1.
        v = static_cast<signed char>(content()[0]);
        return 0;
    }
    ORVASNCBuffer n = normalized();
    // The length is tested after normalising, so a small number with redundant leading octets
    // still fits.
    if (n.length() > sizeof(long))
        return ASN_VALUE_RANGE;
    // Starting from all ones extends the sign of a short negative number: ff 7f gives -129. The
    // shifts are done unsigned, where losing high bits is well defined.
    unsigned long u = (n[0] & 0x80) ? ~0UL : 0UL;
    for (unsigned char b : n)
        u = (u << 8) | b;
    v = static_cast<long>(u);
    return 0;
}

int ORVASNInteger::get_value(int& v) const {
    long l;
    if (int rc = get_value(l))
        return rc;
    // Has an effect only where long is wider than int; the caller's variable is not written on
    // failure.
    if (l < INT_MIN || l > INT_MAX)
        return ASN_VALUE_RANGE;
    v = static_cast<int>(l);
    return 0;
}

void ORVASNInteger::set_value(long v) {
    if (m_hasDefault && v == m_default) {
        set_present(false);
        return;
    }
    // Lays the value out big-endian at full width, then trims it to the shortest form: 127 becomes
    // 7f, while 128 keeps its sign octet and becomes 00 80.
    unsigned char b[sizeof(long)];
    for (size_t i = 0; i < sizeof(long); ++i)
        b[sizeof(long) - 1 - i] =
            static_cast<unsigned char>(static_cast<unsigned long>(v) >> (8 * i));
    ORVASNCBuffer n = orvIntegerNormalize(ORVASNCBuffer(b, sizeof b));
    setContent(n.data(), n.length());
}

int ORVASNInteger::get_bytes(ORVASNCBuffer& bytes) const {
    // Gives the octets as stored, not normalised, so a caller comparing them must normalise first.
    // bytes is assigned even when the result is an error.
    bytes = content();
    return readable();
}

int ORVASNInteger::set_bytes(const ORVASNCBuffer& bytes) {
    // An INTEGER has at least one octet. Redundant leading octets are accepted here and removed on
    // encoding and comparing.
    if (bytes.empty())
        return ASN_BAD_VALUE;
    setContent(bytes.data(), bytes.length());
    return 0;
}

int ORVASNInteger::compareValue(const ORVASNInteger& a, const ORVASNInteger& b) {
    // Compares by sign, then length, then octets, so numbers too long for a long work too. Empty
    // content counts as non-negative and sorts just below zero.
    ORVASNCBuffer x = a.normalized(), y = b.normalized();
    const bool nx = !x.empty() && (x[0] & 0x80), ny = !y.empty() && (y[0] & 0x80);
    if (nx != ny)
        return nx ? -1 : 1;
    // In shortest form a longer positive number is the larger, a longer negative one the smaller:
    // 128 (00 80) is above 127 (7f), and -129 (ff 7f) is below -128 (80).
    if (x.length() != y.length()) {
        const bool longer = x.length() > y.length();
        return (longer != nx) ? 1 : -1;
    }
    return x.compare(y);
}

int ORVASNInteger::encodeContent(ORVASNBuffer& out) const {
    if (!holdsContent())
        return ASN_NOT_PRESENT;
    out.append(normalized());
    return 0;
}

int ORVASNInteger::encodeElement(ORVASNBuffer& out) const {
    long v;
    // A number beyond the range of long makes get_value fail; it cannot equal the default, so it
    // is encoded.
    if (encoding().empty() && m_hasDefault && has_value() && get_value(v) == 0 && v == m_default)
        return 0;
    return ORVASNPrimitive::encodeElement(out);
}

// --- BIT STRING ---

int ORVASNBitString::validateContent(const ORVASNCBuffer& c) const {
    if (c.empty())
        return ASN_BAD_BITSTRING;
    // The first octet counts the unused low bits of the last one, hence 0 to 7.
    const unsigned unused = c[0];
    if (unused > 7)
        return ASN_BAD_BITSTRING;
    // Without data octets there are no bits to leave unused.
    if (c.length() == 1)
        return unused == 0 ? 0 : ASN_BAD_BITSTRING;
    // DER: the unused bits are zero.
    if (c[c.length() - 1] & ((1u << unused) - 1))
        return ASN_BAD_BITSTRING;
    return 0;
}

int ORVASNBitString::get_value(ORVASNCBuffer& bits, size_t& bitCount) const {
    if (int rc = readable())
        return rc;
    bits = content().sub(1, content().length() - 1);
    // For content 06 40 this gives one octet and 8 - 6 = 2 bits. The subtraction cannot wrap, as
    // validateContent refuses a non-zero count without data.
    bitCount = bits.length() * 8 - content()[0];
    return 0;
}

void ORVASNBitString::set_value(const ORVASNCBuffer& bits, size_t bitCount) {
    // Rounds up to whole octets: 10 bits take 2 octets and leave 6 bits unused.
    const size_t nbytes = (bitCount + 7) / 8;
    std::vector<unsigned char> c(nbytes + 1, 0);
    c[0] = static_cast<unsigned char>(nbytes * 8 - bitCount);
    // Missing input octets stay zero, and input beyond bitCount is ignored.
    for (size_t i = 0; i < nbytes && i < bits.length(); ++i)
        c[i + 1] = bits[i];
    // Clears the unused bits, which validateContent insists on; with 6 unused the mask is c0. With
    // no data octets, c[nbytes] would be the count octet itself, hence the test.
    if (nbytes)
        c[nbytes] &= static_cast<unsigned char>(0xff << c[0]);
    setContent(c.data(), c.size());
}

bool ORVASNBitString::is_set(size_t bit) const {
    ORVASNCBuffer bits;
    size_t n;
    // A bit past the end reads as false, which named bits need because their trailing zeros are
    // not stored.
    if (get_value(bits, n) != 0 || bit >= n)
        return false;
    // Bit 0 is the most significant bit of the first octet.
    return (bits[bit / 8] >> (7 - bit % 8)) & 1;
}

void ORVASNBitString::set_bit(size_t bit, bool on) {
    ORVASNCBuffer bits;
    size_t n = 0;
    std::vector<unsigned char> v;
    // A missing or unreadable value is treated as having no bits set.
    if (get_value(bits, n) == 0)
        v.assign(bits.begin(), bits.end());
    // Grows just far enough to hold the bit: bit 9 needs 2 octets.
    if (bit >= v.size() * 8)
        v.resize(bit / 8 + 1, 0);
    if (on)
        v[bit / 8] = static_cast<unsigned char>(v[bit / 8] | (0x80 >> (bit % 8)));
    else
        v[bit / 8] = static_cast<unsigned char>(v[bit / 8] & ~(0x80 >> (bit % 8)));
    // Named bits: no trailing zero bits.
    size_t count = v.size() * 8;
    // Clearing bit 5 of 84 leaves 80, and the count falls from 8 to 1. When no bit remains set,
    // the count reaches 0 and the content is the single octet 00.
    while (count > 0 && !((v[(count - 1) / 8] >> (7 - (count - 1) % 8)) & 1))
        --count;
    v.resize((count + 7) / 8);
    set_value(ORVASNCBuffer(v.data(), v.size()), count);
}

// --- OBJECT IDENTIFIER ---

int ORVASNObjectID::validateContent(const ORVASNCBuffer& c) const {
    if (c.empty())
        return ASN_BAD_OID;
    if (c[c.length() - 1] & 0x80)
        return ASN_BAD_OID; // last arc unterminated
    // An arc is a run of 7-bit groups with the high bit set on all but its last. 80 at the start
    // would be a leading zero group, but is valid further in, as in 81 80 00 (16384).
    bool arcStart = true;
    for (unsigned char b : c) {
        if (arcStart && b == 0x80)
            return ASN_BAD_OID; // arc not in shortest form
        arcStart = !(b & 0x80);
    }
    return 0;
}

int ORVASNObjectID::get_value(std::vector<unsigned long>& arcs) const {
    if (int rc = readable())
        return rc;
    arcs.clear();
    unsigned long v = 0;
    bool first = true;
    for (unsigned char b : content()) {
        // Tested before the shift, which would otherwise push the top bits out. On this failure
        // arcs holds the arcs read so far.
        if (v > (ULONG_MAX >> 7))
            return ASN_VALUE_RANGE;
        v = (v << 7) | (b & 0x7f);
        if (b & 0x80)
            continue;
        if (first) {
            // The first number packs two arcs as 40 * first + second. 42 is 1.2, and 1079 (88 37)
            // is 2.999, because under 2 the second arc may exceed 39.
            const unsigned long top = v < 40 ? 0 : (v < 80 ? 1 : 2);
            arcs.push_back(top);
            arcs.push_back(v - top * 40);
            first = false;
        } else {
            arcs.push_back(v);
        }
        v = 0;
    }
    return 0;
}

int ORVASNObjectID::get_value(const unsigned long*& arcs, int& count) const {
    // The pointer handed out refers to m_arcs and lasts until the next call on this object. As a
    // const call rewrites m_arcs, threads must not make it on one object at the same time.
    if (int rc = get_value(m_arcs))
        return rc;
    arcs = m_arcs.data();
    count = static_cast<int>(m_arcs.size());
    return 0;
}

bool ORVASNObjectID::is_equal(const unsigned long* value, int n) const {
    // Decodes and compares in one pass, without building a vector. Requiring two arcs makes
    // value[0] and value[1] readable below.
    if (!has_value() || n < 2)
        return false;
    int i = 0;
    unsigned long v = 0;
    bool first = true;
    for (unsigned char b : content()) {
        if (v > (ULONG_MAX >> 7))
            return false;
        v = (v << 7) | (b & 0x7f);
        if (b & 0x80)
            continue;
        if (first) {
            const unsigned long top = v < 40 ? 0 : (v < 80 ? 1 : 2);
            if (value[0] != top || value[1] != v - top * 40)
                return false;
            i = 2;
            first = false;
        } else {
            if (i >= n || value[i] != v)
                return false;
            ++i;
        }
        v = 0;
    }
    // Content that ends early leaves i short of n, so a mere prefix is not equal.
    return i == n;
}

int ORVASNObjectID::set_value(const unsigned long* arcs, int count) {
    // Under 0 and 1 the second arc must stay below 40, or decoding would split the number
    // differently: 1.40 packs to 80, which reads as 2.0. The count is tested first, so both arcs
    // exist.
    if (count < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40))
        return ASN_BAD_OID;
    // The packed sum adds at most 80 and must not wrap.
    if (arcs[1] > ULONG_MAX - 80)
        return ASN_BAD_OID;
    std::vector<unsigned char> out;
    auto put = [&out](unsigned long v) {
        // Ten groups of 7 bits hold a 64-bit number. They are collected lowest first and written
        // highest first: 300 gives 2c, 02 and goes out as 82 2c.
        unsigned char tmp[10];
        int k = 0;
        do {
            tmp[k++] = v & 0x7f;
            v >>= 7;
        } while (v);
        while (k > 1)
            out.push_back(static_cast<unsigned char>(tmp[--k] | 0x80));
        out.push_back(tmp[0]);
    };
    put(arcs[0] * 40 + arcs[1]);
    for (int i = 2; i < count; ++i)
        put(arcs[i]);
    setContent(out.data(), out.size());
    return 0;
}

int ORVASNObjectID::set_value(const char* dotted) {
    std::vector<unsigned long> arcs;
    const char* s = dotted;
    if (!s || !*s)
        return ASN_BAD_OID;
    while (*s) {
        // An arc must begin with a digit, which refuses a leading dot and two dots in a row.
        if (*s < '0' || *s > '9')
            return ASN_BAD_OID;
        unsigned long v = 0;
        while (*s >= '0' && *s <= '9') {
            const unsigned long digit = static_cast<unsigned long>(*s++ - '0');
            // Tests for overflow before multiplying, since unsigned arithmetic would wrap
            // unnoticed.
            if (v > (ULONG_MAX - digit) / 10)
                return ASN_BAD_OID;
            v = v * 10 + digit;
        }
        arcs.push_back(v);
        if (*s == '.') {
            ++s;
            // A dot at the very end has no arc after it.
            if (!*s)
                return ASN_BAD_OID;
        } else if (*s) {
            return ASN_BAD_OID;
        }
    }
    // The overload applies the remaining rules, so a lone arc such as "1" is refused there.
    return set_value(arcs.data(), static_cast<int>(arcs.size()));
}

std::string ORVASNObjectID::toString() const {
    std::vector<unsigned long> arcs;
    // An unreadable identifier gives an empty string, not an error.
    if (get_value(arcs) != 0)
        return {};
    std::string s;
    for (size_t i = 0; i < arcs.size(); ++i) {
        if (i)
            s += '.';
        s += std::to_string(arcs[i]);
    }
    return s;
}

// --- character strings ---

bool orvIsStringType(uint32_t t) {
    switch (t) {
    case ORVASN_UTF8String:
    case ORVASN_NumericString:
    case ORVASN_PrintableString:
    case ORVASN_TeletexString:
    case ORVASN_VideotexString:
    case ORVASN_IA5String:
    case ORVASN_GraphicString:
    case ORVASN_VisibleString:
    case ORVASN_GeneralString:
    case ORVASN_UniversalString:
    case ORVASN_BMPString:
        return true;
    default:
        return false;
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when malformed.
static size_t utf8Next(const ORVASNCBuffer& s, size_t i, uint32_t& cp) {
    const unsigned char b = s[i];
    size_t n;
    // The smallest code point that needs this length. It catches overlong forms: c0 80 decodes to
    // 0, below 0x80, and is refused.
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xe0) == 0xc0) {
        n = 2, cp = b & 0x1f, min = 0x80;
    } else if ((b & 0xf0) == 0xe0) {
        n = 3, cp = b & 0x0f, min = 0x800;
    } else if ((b & 0xf8) == 0xf0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // The sequence must not run past the end; the octets read below rely on this.
    if (i + n > s.length())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((s[i + k] & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Surrogates are no characters in UTF-8: ed a0 80 decodes to U+D800 and is refused.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

static void utf8Append(std::string& out, uint32_t cp) {
    // Checks nothing, so callers must keep out surrogates and values above U+10FFFF. U+20AC takes
    // the three-octet branch and gives e2 82 ac.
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

int orvValidateString(uint32_t t, const ORVASNCBuffer& s) {
    switch (t) {
    case ORVASN_UTF8String:
        // Moves by whole sequences, so a continuation octet is never taken for a start. Empty text
        // passes.
        for (size_t i = 0; i < s.length();) {
            uint32_t cp;
            size_t n = utf8Next(s, i, cp);
            if (!n)
                return ASN_BAD_STRING;
            i += n;
        }
        return 0;
    case ORVASN_NumericString:
        for (unsigned char c : s)
            if (!(c == ' ' || (c >= '0' && c <= '9')))
                return ASN_BAD_STRING;
        return 0;
    case ORVASN_PrintableString:
    case ORVASN_IA5String:
    case ORVASN_VisibleString:
        // Seven-bit text; PrintableString is read leniently, as many issuers put '@' or '*'
        // in it.
        for (unsigned char c : s)
            if (c >= 0x80)
                return ASN_BAD_STRING;
        return 0;
    case ORVASN_BMPString:
        // Only the length is checked here. Surrogates are found by orvStringToUTF8, so text that
        // passes may still fail to convert.
        return s.length() % 2 ? ASN_BAD_STRING : 0;
    case ORVASN_UniversalString:
        return s.length() % 4 ? ASN_BAD_STRING : 0;
    default:
        // The remaining string types accept all octets; tags that are not string types are
        // refused.
        return orvIsStringType(t) ? 0 : ASN_BAD_STRING;
    }
}

int orvStringToUTF8(uint32_t t, const ORVASNCBuffer& s, std::string& out) {
    // After a failure out is empty or, for the wide types, holds the characters before the bad
    // one.
    out.clear();
    switch (t) {
    case ORVASN_UTF8String:
        if (int rc = orvValidateString(t, s))
            return rc;
        out.assign(s.view());
        return 0;
    case ORVASN_BMPString:
        if (s.length() % 2)
            return ASN_BAD_STRING;
        for (size_t i = 0; i < s.length(); i += 2) {
            uint32_t cp = (uint32_t(s[i]) << 8) | s[i + 1];
            // Units are taken one by one and surrogate pairs are not joined, so a surrogate is an
            // error.
            if (cp >= 0xd800 && cp <= 0xdfff)
                return ASN_BAD_STRING;
            utf8Append(out, cp);
        }
        return 0;
    case ORVASN_UniversalString:
        if (s.length() % 4)
            return ASN_BAD_STRING;
        for (size_t i = 0; i < s.length(); i += 4) {
            uint32_t cp = (uint32_t(s[i]) << 24) | (uint32_t(s[i + 1]) << 16) |
                          (uint32_t(s[i + 2]) << 8) | s[i + 3];
            if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                return ASN_BAD_STRING;
            utf8Append(out, cp);
        }
        return 0;
    case ORVASN_TeletexString:
    case ORVASN_VideotexString:
    case ORVASN_GraphicString:
    case ORVASN_GeneralString:
        // Read as Latin-1, the common practice for these legacy types.
        for (unsigned char c : s)
            utf8Append(out, c);
        return 0;
    default:
        if (int rc = orvValidateString(t, s))
            return rc;
        // Text that passed the check is seven-bit, which is already UTF-8.
        out.assign(s.view());
        return 0;
    }
}

int ORVASNString::get_text(std::string& utf8) const {
    if (int rc = readable())
        return rc;
    return orvStringToUTF8(m_type, content(), utf8);
}

int ORVASNString::set_value(const ORVASNCBuffer& bytes) {
    // Refused text leaves the old value in place.
    if (int rc = orvValidateString(m_type, bytes))
        return rc;
    setContent(bytes.data(), bytes.length());
    return 0;
}

// --- DirectoryString ---

int ORVASNDirectoryString::get_value(ORVASNCBuffer& bytes) const {
    // bytes is assigned even on failure; a zero m_type means that no string type has been chosen.
    bytes = m_value;
    return is_present() && m_type ? 0 : ASN_NOT_PRESENT;
}

int ORVASNDirectoryString::get_text(std::string& utf8) const {
    if (!is_present() || !m_type)
        return ASN_NOT_PRESENT;
    return orvStringToUTF8(m_type, m_value, utf8);
}

int ORVASNDirectoryString::set_value(uint32_t type, const ORVASNCBuffer& bytes) {
    if (int rc = orvValidateString(type, bytes))
        return rc;
    m_type = type;
    // The value keeps its own copy, and m_value must then be pointed at it, as assign may move the
    // storage. bytes must not lie within m_own.
    m_own.assign(bytes.begin(), bytes.end());
    m_value = ORVASNCBuffer(m_own.data(), m_own.size());
    markModified();
    return 0;
}

int ORVASNDirectoryString::decodeElement(const unsigned char*& p, const unsigned char* end,
                                         int depth) {
    if (depth > ORVASN_MAX_DEPTH)
        return ASN_NESTING_TOO_DEEP;
    ORVDERHeader h;
    if (int rc = orvDerParseHeader(p, static_cast<size_t>(end - p), h))
        return rc;
    if (!matchesTag(h.tag))
        return ASN_TAG_MISMATCH;
    if (int rc = decodeContent(h, p + h.headerLength, depth))
        return rc;
    // Comes after the content has passed, and p moves last: on failure the caller's position still
    // stands at the start of this element.
    setDecoded(p, h.totalLength());
    p += h.totalLength();
    return 0;
}

int ORVASNDirectoryString::decodeContent(const ORVDERHeader& h, const unsigned char* content, int) {
    ORVASNCBuffer c(content, h.contentLength);
    // The element's own tag number picks the string type, so a tag that is not a string type fails
    // here.
    if (int rc = orvValidateString(h.tag.number, c))
        return rc;
    m_type = h.tag.number;
    m_value = c;
    return 0;
}

int ORVASNDirectoryString::encodeElement(ORVASNBuffer& out) const {
    // An absent value writes nothing and succeeds, whereas a present one without a type has no tag
    // to write and fails.
    if (!is_present())
        return 0;
    if (!m_type)
        return ASN_NO_SELECTION;
    // A kept encoding is written back octet for octet instead of being built again.
    if (!encoding().empty()) {
        out.append(encoding());
        return 0;
    }
    orvDerAppendHeader(out, {ORVASN_UNIVERSAL, false, m_type}, m_value.length());
    out.append(m_value);
    return 0;
}

int ORVASNDirectoryString::encodeContent(ORVASNBuffer& out) const {
    out.append(m_value);
    return 0;
}

// --- times ---

int64_t orvDaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so the year within the 400-year era stays 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0, 31, 61, 92 and so
    // on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01: era 4, day 135080 of it, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void orvCivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The inverse of orvDaysFromCivil. Leap days are taken out before dividing by 365, as a plain
    // division would drift into the next year. Day 135080 of an era gives (135080 - 92 + 3) / 365
    // = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February return to the calendar year they were moved out of.
    y += m <= 2;
}

static bool digits(const ORVASNCBuffer& c, size_t at, size_t n, unsigned& v) {
    // Reads n octets without checking the length, so callers check it first.
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (c[i] < '0' || c[i] > '9')
            return false;
        v = v * 10 + (c[i] - '0');
    }
    return true;
}

static bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Checks month, day, hour, minute and second and gives the instant.
static int civilToSeconds(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                          int64_t& seconds) {
    static const unsigned mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1)
        return ASN_BAD_TIME;
    // 29 February passes in 2000 but not in 1900, by the century rule in isLeap.
    if (d > mdays[mo - 1] + (mo == 2 && isLeap(y) ? 1 : 0))
        return ASN_BAD_TIME;
    // A leap second (60) is refused, since the count of seconds has no place for it.
    if (h > 23 || mi > 59 || s > 59)
        return ASN_BAD_TIME;
    seconds = orvDaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return 0;
}

int ORVASNTimeBase::get_value(int64_t& seconds) const {
    if (int rc = readable())
        return rc;
    // Decoding has already parsed the content, so its result is returned without parsing again.
    if (m_parsed) {
        seconds = m_seconds;
        return 0;
    }
    return parse(content(), seconds);
}

int ORVASNTimeBase::decodeContent(const ORVDERHeader& h, const unsigned char* content, int) {
    const ORVASNCBuffer c(content, h.contentLength);
    int64_t seconds = 0;
    // Content that is no valid time fails the decoding itself and leaves the old value alone.
    if (int rc = parse(c, seconds))
        return rc;
    takeDecodedContent(c);
    m_seconds = seconds;
    m_parsed = true;
    return 0;
}

int ORVASNUTCTime::parse(const ORVASNCBuffer& c, int64_t& seconds) const {
    unsigned yy, mo, d, h, mi, s;
    if (c.length() != 13 || c[12] != 'Z')
        return ASN_BAD_TIME;
    if (!digits(c, 0, 2, yy) || !digits(c, 2, 2, mo) || !digits(c, 4, 2, d) ||
        !digits(c, 6, 2, h) || !digits(c, 8, 2, mi) || !digits(c, 10, 2, s))
        return ASN_BAD_TIME;
    // Two-digit years fall in 1950 to 2049: 49 is 2049 and 50 is 1950.
    return civilToSeconds(yy < 50 ? 2000 + yy : 1900 + yy, mo, d, h, mi, s, seconds);
}

// Writes YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ (the year must be 0..9999); a hot path of every
// validity check, so no printf.
static void formatTime(int64_t seconds, bool fourDigitYear, char* buf, size_t size) {
    // Rounds down to the day, so the remainder is never negative: -1 gives day -1 and 86399
    // seconds, which is 23:59:59 on 31 December 1969.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rem = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    orvCivilFromDays(days, y, m, d);
    char* o = buf;
    auto two = [&o](unsigned v) {
        *o++ = static_cast<char>('0' + v / 10);
        *o++ = static_cast<char>('0' + v % 10);
    };
    if (fourDigitYear)
        two(static_cast<unsigned>(y / 100));
    two(static_cast<unsigned>(y % 100));
    two(m);
    two(d);
    two(static_cast<unsigned>(rem / 3600));
    two(static_cast<unsigned>(rem / 60 % 60));
    two(static_cast<unsigned>(rem % 60));
    *o++ = 'Z';
    // size guards only the terminator, so buf must have room for the 13 or 15 characters.
    if (static_cast<size_t>(o - buf) < size)
        *o = '\0';
}

// The first and last instants of the years 1950 and 2049, and of 0000 and 9999.
static constexpr int64_t kUtcMin = -631152000, kUtcMax = 2524607999;
static constexpr int64_t kGenMin = -62167219200, kGenMax = 253402300799;

int ORVASNUTCTime::set_value(int64_t seconds) {
    // Outside these years two digits would read back wrongly: 1949 would return as 2049.
    if (seconds < kUtcMin || seconds > kUtcMax)
        return ASN_VALUE_RANGE;
    char buf[32];
    formatTime(seconds, false, buf, sizeof buf);
    setContent(reinterpret_cast<const unsigned char*>(buf), 13);
    return 0;
}

int ORVASNGeneralizedTime::parse(const ORVASNCBuffer& c, int64_t& seconds) const {
    unsigned y, mo, d, h, mi, s;
    if (c.length() < 15 || c[c.length() - 1] != 'Z')
        return ASN_BAD_TIME;
    if (!digits(c, 0, 4, y) || !digits(c, 4, 2, mo) || !digits(c, 6, 2, d) || !digits(c, 8, 2, h) ||
        !digits(c, 10, 2, mi) || !digits(c, 12, 2, s))
        return ASN_BAD_TIME;
    if (c.length() > 15) {
        // DER fractions: a full stop, digits, no trailing zero.
        if (c[14] != '.' || c.length() < 17 || c[c.length() - 2] == '0')
            return ASN_BAD_TIME;
        for (size_t i = 15; i + 1 < c.length(); ++i)
            if (c[i] < '0' || c[i] > '9')
                return ASN_BAD_TIME;
    }
    // A fraction is checked for form but dropped from the result, so 12:00:00.5 gives the same
    // instant as 12:00:00.
    return civilToSeconds(y, mo, d, h, mi, s, seconds);
}

int ORVASNGeneralizedTime::set_value(int64_t seconds) {
    if (seconds < kGenMin || seconds > kGenMax)
        return ASN_VALUE_RANGE;
    char buf[32];
    formatTime(seconds, true, buf, sizeof buf);
    setContent(reinterpret_cast<const unsigned char*>(buf), 15);
    return 0;
}

// --- Time ---

int ORVASNPelanTime::get_value(int64_t& seconds) const {
    switch (selected()) {
    case UTC:
        return utcTime.get_value(seconds);
    case GENERALIZED:
        return generalTime.get_value(seconds);
    default:
        return ASN_NO_SELECTION;
    }
}

int ORVASNPelanTime::get_value(ORVASNGeneralizedTime& out) const {
    int64_t s;
    if (int rc = get_value(s))
        return rc;
    // Brings either form to GeneralizedTime, whose range includes the whole UTCTime range.
    return out.set_value(s);
}

int ORVASNPelanTime::set_value(int64_t seconds) {
    // X.509 writes the years 1950 to 2049 as UTCTime and others as GeneralizedTime. The
    // alternative is selected only after its value has been set, so a refused instant does not
    // change the selection.
    if (seconds >= kUtcMin && seconds <= kUtcMax) {
        if (int rc = utcTime.set_value(seconds))
            return rc;
        return select(UTC);
    }
    if (int rc = generalTime.set_value(seconds))
        return rc;
    return select(GENERALIZED);
}

int ORVASNPelanTime::set_now() {
    return set_value(ORVCMSGlobal::instance().now());
}

int ORVASNPelanTime::compare(const ORVASNPelanTime& a, int64_t seconds) {
    int64_t x;
    // A time that cannot be read counts as earlier than every instant, and the caller cannot tell
    // the two cases apart.
    if (a.get_value(x) != 0)
        return -1;
    return x < seconds ? -1 : (x > seconds ? 1 : 0);
}

int ORVASNPelanTime::now(int64_t& seconds) {
    const int64_t t = ORVCMSGlobal::instance().now();
    // A clock reading that GeneralizedTime could not express is refused, and seconds keeps its old
    // value.
    if (t < kGenMin || t > kGenMax)
        return ASN_VALUE_RANGE;
    seconds = t;
    return 0;
}

int ORVASNPelanTime::compare(const ORVASNPelanTime& a, const ORVASNPelanTime& b) {
    int64_t x, y;
    const bool okA = a.get_value(x) == 0, okB = b.get_value(y) == 0;
    // An unreadable time sorts before a readable one, and two unreadable ones are equal; x and y
    // are used only when both were read.
    if (!okA || !okB)
        return okA == okB ? 0 : (okA ? 1 : -1);
    return x < y ? -1 : (x > y ? 1 : 0);
}
