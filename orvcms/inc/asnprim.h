// ASN.1 primitive types: BOOLEAN, INTEGER, ENUMERATED, BIT STRING, OCTET STRING, NULL,
// OBJECT IDENTIFIER, the character string types and the two time types.
#pragma once

#include <string>
#include <vector>

#include "asnbase.h"

// Common part of the primitive types: the content octets, viewed in the shared input or owned.
class ORVASNPrimitive : public ORVASNObject {
public:
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;
    bool has_value() const { return is_present() && m_hasValue; }
    // The content octets as decoded or set.
    ORVASNCBuffer get_content() const { return m_value; }

protected:
    // emptyIsValue: the type's one value has no content octets (NULL), so it always has one.
    explicit ORVASNPrimitive(ORVASNTag tag, bool emptyIsValue = false)
        : ORVASNObject(tag), m_emptyIsValue(emptyIsValue), m_hasValue(emptyIsValue) {}
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override {
        m_value = {};
        m_hasValue = m_emptyIsValue;
    }
    // Checks content octets of this type; 0 or a toolkit code.
    [[nodiscard]] virtual int validateContent(const ORVASNCBuffer& content) const = 0;
    // Sets content octets from code (copied) and marks the object changed: the only way a
    // value is set other than by decoding.
    void setContent(const unsigned char* data, size_t length);
    // Called by setContent once the content has changed.
    virtual void contentChanged() {}
    // Takes the content a decodeContent override has checked (only while decoding).
    void takeDecodedContent(const ORVASNCBuffer& c) {
        m_value = c;
        m_hasValue = true;
    }
    // Status of reading a value: 0, or why there is none.
    [[nodiscard]] int readable() const {
        return is_present() && m_hasValue ? 0 : orverr::ASN_NOT_PRESENT;
    }
    // The content octets as decoded or set, and whether there are any.
    const ORVASNCBuffer& content() const { return m_value; }
    bool holdsContent() const { return m_hasValue; }

private:
    ORVASNCBuffer m_value;
    std::vector<unsigned char> m_own;
    const bool m_emptyIsValue;
    bool m_hasValue;
};

// BOOLEAN. A TRUE encoded as any non-zero octet is accepted and re-encoded as 0xFF.
class ORVASNBoolean : public ORVASNPrimitive {
public:
    ORVASNBoolean() : ORVASNPrimitive({ORVASN_UNIVERSAL, false, 1}) {}
    // Declares the field DEFAULT v: optional, and an absent field reads as v.
    void set_default(bool v) {
        m_hasDefault = true;
        m_default = v;
        set_optional(true);
    }
    [[nodiscard]] int get_value(bool& v) const;
    // Setting the default value of a DEFAULT field makes it absent (DER omits it).
    void set_value(bool v);
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;
    // A fresh encoding leaves out a DEFAULT field holding its default, as DER requires.
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;

protected:
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override {
        return c.length() == 1 ? 0 : orverr::ASN_BAD_VALUE;
    }

private:
    bool m_hasDefault = false;
    bool m_default = false;
};

// INTEGER. Superfluous leading octets are accepted on input (kept in the remembered
// encoding) and removed when re-encoding; negative values are allowed.
class ORVASNInteger : public ORVASNPrimitive {
public:
    ORVASNInteger() : ORVASNPrimitive({ORVASN_UNIVERSAL, false, 2}) {}
    void set_default(long v) {
        m_hasDefault = true;
        m_default = v;
        set_optional(true);
    }
    // ASN_VALUE_RANGE when the value does not fit.
    [[nodiscard]] int get_value(long& v) const;
    [[nodiscard]] int get_value(int& v) const;
    void set_value(long v);
    // Two's-complement big-endian content octets.
    [[nodiscard]] int get_bytes(ORVASNCBuffer& bytes) const;
    [[nodiscard]] int set_bytes(const ORVASNCBuffer& bytes);
    // The content without superfluous leading octets: equal values give equal bytes.
    ORVASNCBuffer normalized() const;
    // Numeric order of two values (both must hold a value).
    static int compareValue(const ORVASNInteger& a, const ORVASNInteger& b);
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;
    // A fresh encoding leaves out a DEFAULT field holding its default, as DER requires.
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;

protected:
    using ORVASNPrimitive::ORVASNPrimitive;
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override {
        return c.empty() ? orverr::ASN_BAD_VALUE : 0;
    }

private:
    bool m_hasDefault = false;
    long m_default = 0;
};

// Removes superfluous leading octets from two's-complement content.
ORVASNCBuffer orvIntegerNormalize(const ORVASNCBuffer& content);

// ENUMERATED.
class ORVASNEnumerated : public ORVASNInteger {
public:
    ORVASNEnumerated() : ORVASNInteger({ORVASN_UNIVERSAL, false, 10}) {}
};

// BIT STRING. Bits are numbered from the most significant bit of the first octet; named-bit
// lists set with set_bit are written without trailing zero bits.
class ORVASNBitString : public ORVASNPrimitive {
public:
    ORVASNBitString() : ORVASNPrimitive({ORVASN_UNIVERSAL, false, 3}) {}
    // The bit octets (without the unused-bits octet) and the number of bits.
    [[nodiscard]] int get_value(ORVASNCBuffer& bits, size_t& bitCount) const;
    // Sets bitCount bits from the octets given (unused trailing bits are cleared).
    void set_value(const ORVASNCBuffer& bits, size_t bitCount);
    bool is_set(size_t bit) const;
    void set_bit(size_t bit, bool on);

protected:
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override;
};

// OCTET STRING.
class ORVASNOctetString : public ORVASNPrimitive {
public:
    ORVASNOctetString() : ORVASNPrimitive({ORVASN_UNIVERSAL, false, 4}) {}
    [[nodiscard]] int get_value(ORVASNCBuffer& bytes) const {
        bytes = content();
        return readable();
    }
    void set_value(const ORVASNCBuffer& bytes) { setContent(bytes.data(), bytes.length()); }

protected:
    [[nodiscard]] int validateContent(const ORVASNCBuffer&) const override { return 0; }
};

// NULL.
class ORVASNNull : public ORVASNPrimitive {
public:
    ORVASNNull() : ORVASNPrimitive({ORVASN_UNIVERSAL, false, 5}, true) {}

protected:
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override {
        return c.empty() ? 0 : orverr::ASN_BAD_VALUE;
    }
};

// OBJECT IDENTIFIER. Arcs are unsigned and up to 64 bits.
class ORVASNObjectID : public ORVASNPrimitive {
public:
    ORVASNObjectID() : ORVASNPrimitive({ORVASN_UNIVERSAL, false, 6}) {}
    // The arcs, in order.
    [[nodiscard]] int get_value(std::vector<unsigned long>& arcs) const;
    // The arcs in storage owned by this object, valid until it changes.
    [[nodiscard]] int get_value(const unsigned long*& arcs, int& count) const;
    // Whether the identifier has exactly n arcs equal to value[0..n-1].
    bool is_equal(const unsigned long* value, int n) const;
    // The content octets packed as orvOidPacked packs a constant's: equal packed values
    // (other than 0) are equal identifiers. 0 without a value or for more than seven octets.
    uint64_t packed() const {
        const size_t n = content().length();
        if (n == 0 || n > 7)
            return 0;
        uint64_t bytes = 0;
        for (unsigned char b : content())
            bytes = (bytes << 8) | b;
        return (static_cast<uint64_t>(n) << 56) | bytes;
    }
    bool is_equal(const ORVASNObjectID& other) const {
        return has_value() && other.has_value() && content() == other.content();
    }
    // A total order over identifiers (by their content octets).
    static int compare(const ORVASNObjectID& a, const ORVASNObjectID& b) {
        return a.content().compare(b.content());
    }
    [[nodiscard]] int set_value(const unsigned long* arcs, int count);
    // From dotted text such as "2.5.29.15".
    [[nodiscard]] int set_value(const char* dotted);
    // Dotted text, or "" when there is no value.
    std::string toString() const;

protected:
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override;

private:
    mutable std::vector<unsigned long> m_arcs; // filled by get_value on demand
};

// Universal tag numbers of the character string types.
enum ORVASNStringType : uint32_t {
    ORVASN_UTF8String = 12,
    ORVASN_NumericString = 18,
    ORVASN_PrintableString = 19,
    ORVASN_TeletexString = 20,
    ORVASN_VideotexString = 21,
    ORVASN_IA5String = 22,
    ORVASN_GraphicString = 25,
    ORVASN_VisibleString = 26,
    ORVASN_GeneralString = 27,
    ORVASN_UniversalString = 28,
    ORVASN_BMPString = 30,
};
bool orvIsStringType(uint32_t tagNumber);
// Checks the octets of a string of the given type.
[[nodiscard]] int orvValidateString(uint32_t tagNumber, const ORVASNCBuffer& bytes);
// Converts string octets of the given type to UTF-8 (TeletexString is read as Latin-1).
[[nodiscard]] int orvStringToUTF8(uint32_t tagNumber, const ORVASNCBuffer& bytes, std::string& out);

// A character string of one fixed type.
class ORVASNString : public ORVASNPrimitive {
public:
    explicit ORVASNString(uint32_t type) : ORVASNPrimitive({ORVASN_UNIVERSAL, false, type}) {}
    [[nodiscard]] int get_value(ORVASNCBuffer& bytes) const {
        bytes = content();
        return readable();
    }
    // The text as UTF-8.
    [[nodiscard]] int get_text(std::string& utf8) const;
    // Sets the octets; ASN_BAD_STRING when they are not valid for the type.
    [[nodiscard]] int set_value(const ORVASNCBuffer& bytes);
    [[nodiscard]] int set_value(std::string_view s) { return set_value(ORVASNCBuffer(s)); }
    // The universal string type, whatever the tag in use.
    uint32_t get_codeset() const { return m_type; }

protected:
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override {
        return orvValidateString(m_type, c);
    }

private:
    uint32_t m_type = tag().number;
};

#define ORVASN_STRING_CLASS(Name, type)                                                            \
    class Name : public ORVASNString {                                                             \
    public:                                                                                        \
        Name() : ORVASNString(type) {}                                                             \
    };
ORVASN_STRING_CLASS(ORVASNUTF8String, ORVASN_UTF8String)
ORVASN_STRING_CLASS(ORVASNNumericString, ORVASN_NumericString)
ORVASN_STRING_CLASS(ORVASNPrintableString, ORVASN_PrintableString)
ORVASN_STRING_CLASS(ORVASNTeletexString, ORVASN_TeletexString)
ORVASN_STRING_CLASS(ORVASNVisibleString, ORVASN_VisibleString)
ORVASN_STRING_CLASS(ORVASNUniversalString, ORVASN_UniversalString)
ORVASN_STRING_CLASS(ORVASNBMPString, ORVASN_BMPString)
#undef ORVASN_STRING_CLASS

// IA5String, with the IA5 case mapping used by name matching.
class ORVASNIA5String : public ORVASNString {
public:
    ORVASNIA5String() : ORVASNString(ORVASN_IA5String) {}
    static unsigned char toUpper(unsigned char c) {
        return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    }
};

// DirectoryString ::= CHOICE { teletexString, printableString, universalString, utf8String,
// bmpString }, widened to every character string type so that attribute values such as an
// IA5String e-mail address can be read through it. get_codeset is the tag number held.
class ORVASNDirectoryString : public ORVASNObject {
public:
    ORVASNDirectoryString() : ORVASNObject(ORVASNTag{}) {}
    uint32_t get_codeset() const { return m_type; }
    [[nodiscard]] int get_value(ORVASNCBuffer& bytes) const;
    [[nodiscard]] int get_text(std::string& utf8) const;
    [[nodiscard]] int set_value(uint32_t type, const ORVASNCBuffer& bytes);

    bool isPolymorphic() const override { return true; }
    bool matchesTag(const ORVASNTag& t) const override {
        return t.cls == ORVASN_UNIVERSAL && !t.constructed && orvIsStringType(t.number);
    }
    [[nodiscard]] int encodeElement(ORVASNBuffer& out) const override;
    [[nodiscard]] int encodeContent(ORVASNBuffer& out) const override;

protected:
    [[nodiscard]] int decodeElement(const unsigned char*& p, const unsigned char* end,
                                    int depth) override;
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override {
        m_type = 0;
        m_value = {};
    }

private:
    uint32_t m_type = 0;
    ORVASNCBuffer m_value;
    std::vector<unsigned char> m_own;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t orvDaysFromCivil(int64_t y, unsigned m, unsigned d);
void orvCivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);

// Common part of UTCTime and GeneralizedTime: the text, checked, and its instant.
class ORVASNTimeBase : public ORVASNPrimitive {
public:
    // Seconds since the epoch (fractions of a second dropped).
    [[nodiscard]] int get_value(int64_t& seconds) const;
    // ASN_VALUE_RANGE when the type cannot express the instant.
    [[nodiscard]] virtual int set_value(int64_t seconds) = 0;
    std::string get_text() const { return std::string(content().view()); }

protected:
    using ORVASNPrimitive::ORVASNPrimitive;
    // As ORVASNPrimitive's, keeping the seconds the check of the content found.
    [[nodiscard]] int decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                    int depth) override;
    void clearValue() override {
        ORVASNPrimitive::clearValue();
        m_parsed = false;
    }
    [[nodiscard]] int validateContent(const ORVASNCBuffer& c) const override {
        int64_t s;
        return parse(c, s);
    }
    [[nodiscard]] virtual int parse(const ORVASNCBuffer& c, int64_t& seconds) const = 0;
    void contentChanged() override { m_parsed = parse(content(), m_seconds) == 0; }

private:
    // The seconds of the content, taken when it was decoded or set (every validity check reads
    // them); m_parsed false: read from the content.
    int64_t m_seconds = 0;
    bool m_parsed = false;
};

// UTCTime: YYMMDDHHMMSSZ; years below 50 are 20xx.
class ORVASNUTCTime : public ORVASNTimeBase {
public:
    ORVASNUTCTime() : ORVASNTimeBase({ORVASN_UNIVERSAL, false, 23}) {}
    [[nodiscard]] int set_value(int64_t seconds) override;

protected:
    [[nodiscard]] int parse(const ORVASNCBuffer& c, int64_t& seconds) const override;
};

// GeneralizedTime: YYYYMMDDHHMMSS[.fff]Z.
class ORVASNGeneralizedTime : public ORVASNTimeBase {
public:
    ORVASNGeneralizedTime() : ORVASNTimeBase({ORVASN_UNIVERSAL, false, 24}) {}
    [[nodiscard]] int set_value(int64_t seconds) override;

protected:
    [[nodiscard]] int parse(const ORVASNCBuffer& c, int64_t& seconds) const override;
};

// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }.
class ORVASNPelanTime : public ORVASNChoice {
public:
    enum { UTC = 0, GENERALIZED = 1 };
    ORVASNPelanTime() {
        register_child(&utcTime);
        register_child(&generalTime);
    }
    [[nodiscard]] int get_value(int64_t& seconds) const;
    // The instant as a GeneralizedTime.
    [[nodiscard]] int get_value(ORVASNGeneralizedTime& out) const;
    // UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
    [[nodiscard]] int set_value(int64_t seconds);
    // The toolkit clock's current instant (which a host may pin).
    [[nodiscard]] int set_now();
    // Chronological order; a time without a value orders first.
    static int compare(const ORVASNPelanTime& a, const ORVASNPelanTime& b);
    // The same against an instant in seconds (as a Time holding it would compare).
    static int compare(const ORVASNPelanTime& a, int64_t seconds);
    // The toolkit clock's current instant, as set_now would hold it: ASN_VALUE_RANGE when no
    // Time can hold it. Spares making a Time to compare with.
    [[nodiscard]] static int now(int64_t& seconds);

    ORVASNUTCTime utcTime;
    ORVASNGeneralizedTime generalTime;
};
