// Base64 in the standard alphabet, padded, without line breaks.
#include "orvkry.h"

#include <cstdint>
#include <vector>

namespace {

// A character's position is its 6-bit value; base64Value is the inverse and has to agree with this
// order.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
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
    return -1;
}

bool isBase64Space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

void ORVKRYUtility::encodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out,
                                      ORVKRYAlgorithmFactory&) {
    encodeData_BASE64(in, out);
}

void ORVKRYUtility::encodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out) {
    std::vector<unsigned char> text;
    // Rounds up to whole groups of four: 4 octets give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((in.length() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.length(); i += 3) {
        // Three octets become 24 bits, cut into four 6-bit values from the top. 4D 61 6E gives 19,
        // 22, 5, 46, which is "TWFu".
        uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(static_cast<unsigned char>(kBase64Alphabet[(v >> shift) & 0x3f]));
    }
    size_t rest = in.length() - i;
    if (rest != 0) {
        // Missing octets count as zero bits, and '=' marks them. A lone 4D gives 19 and 16, so
        // "TQ=="; two octets give three characters and one '='.
        uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
        text.push_back(static_cast<unsigned char>(kBase64Alphabet[(v >> 18) & 0x3f]));
        text.push_back(static_cast<unsigned char>(kBase64Alphabet[(v >> 12) & 0x3f]));
        text.push_back(rest == 2 ? static_cast<unsigned char>(kBase64Alphabet[(v >> 6) & 0x3f])
                                 : '=');
        text.push_back('=');
    }
    out.bytes() = std::move(text);
}

bool ORVKRYUtility::decodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out,
                                      ORVKRYAlgorithmFactory&) {
    return decodeData_BASE64(in, out);
}

// Gives false on malformed text and leaves out untouched then. Whitespace is skipped anywhere,
// even inside a group; empty or blank input succeeds with no bytes.
bool ORVKRYUtility::decodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out) {
    std::vector<unsigned char> bytes;
    bytes.reserve(in.length() / 4 * 3);
    uint32_t group = 0;
    int count = 0;   // characters in the current group, padding included
    int padding = 0; // '=' seen; only whitespace may follow the group they end
    for (unsigned char c : in) {
        if (isBase64Space(c))
            continue;
        if (padding != 0 && count == 0)
            return false; // data after the final group
        if (c == '=') {
            // One character carries only 6 bits, less than an octet, so '=' can stand only in the
            // third or fourth place.
            if (count < 2)
                return false;
            ++padding;
            // Padding shifts in zero bits so that the octets before it land where the full-group
            // code expects them.
            group <<= 6;
        } else {
            int v = base64Value(c);
            // Once '=' has been seen only another '=' may complete the group, so "TQ=a" is
            // refused.
            if (v < 0 || padding != 0)
                return false;
            group = group << 6 | static_cast<uint32_t>(v);
        }
        if (++count == 4) {
            // For "TQ==" the group is 0x4D0000 with padding 2, so only 4D is written; one '='
            // gives two octets.
            bytes.push_back(static_cast<unsigned char>(group >> 16));
            if (padding < 2)
                bytes.push_back(static_cast<unsigned char>(group >> 8));
            if (padding < 1)
                bytes.push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    // An unfinished group is refused: the padding may not be left out.
    if (count != 0)
        return false;
    out.bytes() = std::move(bytes);
    return true;
}
