// Helpers over the ASN.1 object model: DER round trips, PEM armour, name rendering.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "asnx509.h"

class ORVASNUtility {
public:
    // Object to DER bytes (out is replaced).
    [[nodiscard]] static int getDEREncoding(const ORVASNObject& obj, ORVBuffer& out);
    // DER bytes into an object.
    [[nodiscard]] static int setDEREncoding(const ORVASNCBuffer& der, ORVASNObject& obj);

    // RFC 4514 text of a distinguished name, most significant RDN last, with the standard
    // escapes. useOIDs writes every attribute type in dotted form instead of its short name.
    // type 5 renders values as UTF-8; any other type escapes non-ASCII bytes as \XX.
    // Values that are not character strings, or cannot be decoded, are shown as '#'
    // followed by the hex of their encoding.
    static ORVString getRFC2253String(const ORVASNx500Name& name, bool useOIDs, int type);
    // The name of a naming attribute ("CN", "dnQualifier", ...) from the one table that name
    // rendering and LDAP directory names use, or null for a type written in dotted form.
    static const char* attributeShortName(const ORVASNObjectID& type);

    // A PEM block found in text.
    struct PEMBlock {
        std::string label;
        ORVBuffer der;
    };
    // Every "-----BEGIN <label>-----" block of text, in order. Returns 0, or ASN_BAD_PEM
    // when a block is malformed (unterminated, bad Base64).
    [[nodiscard]] static int decodePEM(const ORVASNCBuffer& text, std::vector<PEMBlock>& blocks);
    // The same blocks handed to visit one at a time, in order, so that a large file is never
    // held decoded as a whole; visit may move the block's bytes away. Stops at the first
    // malformed block (the blocks before it have been visited) and returns ASN_BAD_PEM.
    [[nodiscard]] static int scanPEM(const ORVASNCBuffer& text,
                                     const std::function<void(PEMBlock&)>& visit);
    // Whether decodePEM would succeed, without keeping any block.
    [[nodiscard]] static int checkPEM(const ORVASNCBuffer& text);
    // Whether the bytes look like PEM text rather than DER.
    static bool looksLikePEM(const ORVASNCBuffer& bytes);
    static std::string encodePEM(const ORVASNCBuffer& der, const char* label);
};
