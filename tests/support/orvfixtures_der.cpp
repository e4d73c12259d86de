// Raw DER, hex and PEM helpers, times, and temporary files.
#include "orvfixtures_internal.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

namespace orvtest {

using namespace detail;

namespace detail {

// The 0 passed to OBJ_txt2obj lets it accept registered names as well as dotted numbers.
Asn1ObjectPtr toObject(const std::string& oidOrName) {
    Asn1ObjectPtr obj(OBJ_txt2obj(oidOrName.c_str(), 0));
    if (!obj)
        fail("not an OID or known object name: '" + oidOrName + "'");
    return obj;
}

// Reads the octets as an unsigned number, so the result is not negative and leading zeros are
// lost. An empty input gives 0, and {0x80} gives 128, encoded as 02 02 00 80. Odd encodings need
// derIntegerRaw instead.
Asn1IntegerPtr toInteger(const Bytes& bigEndian) {
    Owned<BIGNUM, BN_free> bn(
        BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
    check(bn != nullptr, "BN_bin2bn");
    Asn1IntegerPtr i(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    check(i != nullptr, "BN_to_ASN1_INTEGER");
    return i;
}

Asn1TimePtr toTime(int64_t when, TimeForm form) {
    const auto t = static_cast<time_t>(when);
    ASN1_TIME* out = nullptr;
    switch (form) {
    // OpenSSL picks UTCTime for the years 1950 to 2049 and GeneralizedTime outside them.
    case TimeForm::Auto:
        out = ASN1_TIME_adj(nullptr, t, 0, 0);
        break;
    case TimeForm::UTC:
        out = ASN1_UTCTIME_adj(nullptr, t, 0, 0);
        break;
    case TimeForm::Generalized:
        out = ASN1_GENERALIZEDTIME_adj(nullptr, t, 0, 0);
        break;
    }
    if (out == nullptr)
        fail("cannot encode time " + std::to_string(when) +
             (form == TimeForm::UTC ? " as UTCTime (years 1950..2049 only)" : ""));
    return Asn1TimePtr(out);
}

} // namespace detail

// ---- Lengths and TLVs

Bytes derLength(size_t length) {
    // Lengths up to 127 are a single octet holding the value itself.
    if (length < 0x80)
        return {static_cast<unsigned char>(length)};
    // Counts the octets needed, for the shortest long form: 300 is 0x012C, so n is 2 and the
    // result is 82 01 2C.
    size_t n = 0;
    for (size_t v = length; v != 0; v >>= 8)
        ++n;
    return derLengthLong(length, n);
}

// Pads with leading zeros when given more octets than needed, so tests can produce non-minimal
// lengths: length 5 in 3 octets gives 83 00 00 05.
Bytes derLengthLong(size_t length, size_t numOctets) {
    if (numOctets == 0 || numOctets > 126)
        fail("long-form length needs 1..126 octets");
    // The width test comes first because shifting by the full width of size_t or more is
    // undefined.
    if (numOctets < sizeof(size_t) && (length >> (8 * numOctets)) != 0)
        fail("length " + std::to_string(length) + " does not fit in " + std::to_string(numOctets) +
             " octets");
    Bytes out{static_cast<unsigned char>(0x80 | numOctets)};
    // The index is unsigned, so it is tested before being decremented. Positions beyond the width
    // of size_t are written as zero.
    for (size_t i = numOctets; i-- > 0;)
        out.push_back(i < sizeof(size_t) ? static_cast<unsigned char>(length >> (8 * i)) : 0);
    return out;
}

// The length octets are written as given and not compared with the content, so a caller can build
// a TLV whose length is wrong or oddly encoded.
Bytes tlvWithLength(uint8_t tag, const Bytes& lengthOctets, const Bytes& content) {
    Bytes out;
    out.reserve(1 + lengthOctets.size() + content.size());
    out.push_back(tag);
    out.insert(out.end(), lengthOctets.begin(), lengthOctets.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes tlv(uint8_t tag, const Bytes& content) {
    return tlvWithLength(tag, derLength(content.size()), content);
}

Bytes tlvIndefinite(uint8_t tag, const Bytes& content) {
    Bytes out = tlvWithLength(tag, indefiniteLength(), content);
    // Two zero octets are the end-of-contents marker that closes an indefinite-length value.
    out.push_back(0);
    out.push_back(0);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes seq(std::initializer_list<Bytes> items) {
    return tlv(0x30, concat(items));
}

Bytes seq(const std::vector<Bytes>& items) {
    Bytes content;
    for (const auto& p : items)
        content.insert(content.end(), p.begin(), p.end());
    return tlv(0x30, content);
}

// Items keep the order given. DER wants the elements of a SET OF sorted by encoding, so the caller
// has to pass them that way.
Bytes setOf(std::initializer_list<Bytes> items) {
    return tlv(0x31, concat(items));
}

// 0xA0 sets the context-specific class and the constructed bit, so number 3 gives tag A3. Number
// 31 is excluded because those five bits set announce a multi-octet tag.
Bytes explicitTag(unsigned number, const Bytes& inner) {
    if (number > 30)
        fail("explicitTag supports tag numbers 0..30");
    return tlv(static_cast<uint8_t>(0xA0 | number), inner);
}

// Writes the content unchanged, so padded, negative or empty integers are possible.
Bytes derIntegerRaw(const Bytes& contentOctets) {
    return tlv(0x02, contentOctets);
}

Bytes derInteger(int64_t v) {
    // Minimal two's complement, big-endian.
    Bytes c;
    for (int i = 7; i >= 0; --i)
        c.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
    size_t start = 0;
    // Drops a leading octet only while the next one carries the same sign, and keeps at least one
    // octet. So 0 becomes 00, -1 becomes FF, and 128 stays 00 80 because a lone 80 would read as
    // -128.
    while (start + 1 < c.size() && ((c[start] == 0x00 && !(c[start + 1] & 0x80)) ||
                                    (c[start] == 0xFF && (c[start + 1] & 0x80))))
        ++start;
    return derIntegerRaw(Bytes(c.begin() + static_cast<long>(start), c.end()));
}

Bytes derBool(bool v) {
    // DER allows only FF for true, although BER accepts any non-zero octet.
    return {0x01, 0x01, static_cast<unsigned char>(v ? 0xFF : 0x00)};
}
Bytes derNull() {
    return {0x05, 0x00};
}

Bytes derOid(const std::string& dottedOrName) {
    Asn1ObjectPtr obj = toObject(dottedOrName);
    return i2dBytes<ASN1_OBJECT>(i2d_ASN1_OBJECT, obj.get(), "OBJECT IDENTIFIER");
}

Bytes derOctetString(const Bytes& b) {
    return tlv(0x04, b);
}

// The unused-bit count is stored without a range check or a look at the last octet.
Bytes derBitString(const Bytes& b, uint8_t unusedBits) {
    Bytes c;
    c.reserve(1 + b.size());
    c.push_back(unusedBits);
    c.insert(c.end(), b.begin(), b.end());
    return tlv(0x03, c);
}

// Copies the characters as they are. The string helpers below do not check them against the
// character set of their tag.
static Bytes stringBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes derUtf8(const std::string& s) {
    return tlv(0x0C, stringBytes(s));
}
Bytes derPrintable(const std::string& s) {
    return tlv(0x13, stringBytes(s));
}
Bytes derIa5(const std::string& s) {
    return tlv(0x16, stringBytes(s));
}

Bytes derTime(int64_t when, TimeForm form) {
    Asn1TimePtr t = toTime(when, form);
    return i2dBytes<ASN1_TIME>(i2d_ASN1_TIME, t.get(), "time");
}

// ---- Reading

namespace {
// The header length and the content length of the TLV at offset, checked against the bytes.
std::pair<size_t, size_t> tlvHeader(const Bytes& der, size_t offset) {
    const size_t n = der.size();
    if (offset + 2 > n)
        fail("truncated TLV header at offset " + std::to_string(offset));
    size_t pos = offset + 1;
    // The tag number continues while the top bit is set, and the extra step skips its last octet.
    // For 1F 81 00 the length is therefore read three octets after the offset.
    if ((der[offset] & 0x1F) == 0x1F) { // high tag number
        while (pos < n && (der[pos] & 0x80))
            ++pos;
        ++pos;
    }
    // The tag loop may have run past the end, so the position is checked again before the length
    // is read.
    if (pos >= n)
        fail("truncated TLV tag at offset " + std::to_string(offset));
    size_t len = der[pos++];
    // An indefinite length gives no size to skip by, so output of tlvIndefinite cannot be read
    // back here.
    if (len == 0x80)
        fail("indefinite length at offset " + std::to_string(offset));
    if (len & 0x80) {
        size_t k = len & 0x7F;
        // Limiting the count to the width of size_t keeps the shifts below from losing high bits.
        if (k > sizeof(size_t) || pos + k > n)
            fail("bad length at offset " + std::to_string(offset));
        len = 0;
        for (size_t i = 0; i < k; ++i)
            len = (len << 8) | der[pos++];
    }
    // pos is at most n here, so the subtraction cannot wrap, whereas pos + len could.
    if (len > n - pos)
        fail("TLV at offset " + std::to_string(offset) + " runs past the end");
    return {pos - offset, len};
}
} // namespace

// Counts header and content together, so adding the result to offset gives the start of the next
// element.
size_t tlvSize(const Bytes& der, size_t offset) {
    const auto [header, content] = tlvHeader(der, offset);
    return header + content;
}

// Looks at the first TLV only and ignores whatever follows it.
Bytes tlvContent(const Bytes& der) {
    const auto [header, content] = tlvHeader(der, 0);
    return Bytes(der.begin() + static_cast<long>(header),
                 der.begin() + static_cast<long>(header + content));
}

// Splits one level deep and returns each child as a complete TLV with its header, so the pieces
// can be replaced and joined again with seq. An empty sequence gives an empty vector.
std::vector<Bytes> splitSequence(const Bytes& der) {
    const auto [header, content] = tlvHeader(der, 0);
    // This also makes the end of the buffer the end of the parent, which the loop below uses as
    // its limit.
    if (header + content != der.size())
        fail("trailing bytes after the outer TLV");
    // Any constructed tag passes, such as a SET or an explicit context tag. Rejoining with seq
    // would turn those into a SEQUENCE.
    if (!(der[0] & 0x20))
        fail("splitSequence needs a constructed TLV");
    std::vector<Bytes> out;
    for (size_t pos = header; pos < der.size();) {
        size_t sz = tlvSize(der, pos);
        out.emplace_back(der.begin() + static_cast<long>(pos),
                         der.begin() + static_cast<long>(pos + sz));
        pos += sz;
    }
    return out;
}

// ---- Text encodings

std::string pemEncode(const Bytes& der, const char* label) {
    // Base64 needs 4 characters per started group of 3 bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. The resize below removes that NUL again. 100 bytes give 136
    // characters, printed as lines of 64, 64 and 8.
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                            static_cast<int>(der.size()));
    b64.resize(static_cast<size_t>(n));
    std::string out = std::string("-----BEGIN ") + label + "-----\n";
    for (size_t i = 0; i < b64.size(); i += 64)
        out += b64.substr(i, 64) + "\n";
    out += std::string("-----END ") + label + "-----\n";
    return out;
}

Bytes fromHex(const std::string& hex) {
    Bytes out;
    // Holds the first digit of a pair, with -1 meaning none is pending. Separators leave it alone,
    // so "0A:ff" gives 0A FF, and even "a b" gives the single byte AB.
    int hi = -1;
    for (char ch : hex) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch == ' ' || ch == ':' || ch == '\n')
            continue;
        else
            fail(std::string("not a hex digit: '") + ch + "'");
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<unsigned char>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0)
        fail("odd number of hex digits");
    return out;
}

std::string toHex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// ---- Files

TempDir::TempDir() {
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvtest-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        fail("cannot create a temporary directory under " + tmpl);
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports removal errors through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// The name may contain subdirectories, which are created as needed. An existing file of that name
// is replaced.
std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / name;
    std::error_code ec;
    // The error is not examined here, because a missing directory makes opening the file fail and
    // the stream test below reports it.
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing first flushes the buffer, so a late write error also shows in the test that follows.
    out.close();
    if (!out)
        fail("cannot write " + p.string());
    return p.string();
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    return write(name, Bytes(text.begin(), text.end()));
}

std::string writeTempFile(const std::string& name, const Bytes& bytes) {
    // Created on the first call and shared by later ones until normal program exit, when it is
    // deleted. Reusing a name overwrites the earlier file, so files needed together must have
    // different names.
    static TempDir dir;
    return dir.write(name, bytes);
}

std::string writeTempFile(const std::string& name, const std::string& text) {
    return writeTempFile(name, Bytes(text.begin(), text.end()));
}

} // namespace orvtest
