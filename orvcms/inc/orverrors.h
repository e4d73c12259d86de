// The toolkit's status codes. 0 is success; every code has a symbolic name and a text in
// the table behind ORVUtility::getErrorString.
#pragma once

#include <cstdint>

namespace orverr {

// Toolkit-wide codes.
inline constexpr int32_t INVALID_ARGUMENT = 571002;
inline constexpr int32_t UNKNOWN_NAME_CONSTRAINT_TYPE = 571004;
inline constexpr int32_t MULTIPLE_INSTANCES = 571014;
inline constexpr int32_t BAD_IPADDRESS_SIZE = 571016;
inline constexpr int32_t FILE_ERROR = 571020;    // a file could not be read or holds no object
inline constexpr int32_t LIBRARY_ERROR = 571021; // a library could not be loaded or unloaded
inline constexpr int32_t NOT_FOUND = 571022;     // a registry lookup found nothing
// A DNS name, IP or e-mail address to match a certificate against is malformed; a
// certificate does not match it.
inline constexpr int32_t BAD_REFERENCE_IDENTITY = 571050;
inline constexpr int32_t IDENTITY_MISMATCH = 571051;
inline constexpr int32_t KRY_DIGEST_UNAVAILABLE = 572006;
inline constexpr int32_t KRY_UNSUPPORTED_ALGORITHM = 572001;
inline constexpr int32_t KRY_BAD_KEY = 572002;
inline constexpr int32_t KRY_OPERATION_FAILED = 572003;
inline constexpr int32_t KRY_BAD_ENCODING = 572004;
inline constexpr int32_t KRY_KEY_REFUSED = 572010;

// ASN.1 / DER codes (0x4E800xx).
inline constexpr int32_t ASN_BASE = 0x4E80000;
inline constexpr int32_t ASN_TRUNCATED = ASN_BASE + 0x01;         // input ends inside an element
inline constexpr int32_t ASN_LENGTH_PAST_END = ASN_BASE + 0x02;   // length beyond the bytes left
inline constexpr int32_t ASN_INDEFINITE_LENGTH = ASN_BASE + 0x03; // BER indefinite length
inline constexpr int32_t ASN_NONMINIMAL_LENGTH = ASN_BASE + 0x04; // length not in shortest form
inline constexpr int32_t ASN_TAG_MISMATCH = ASN_BASE + 0x05;      // unexpected tag
inline constexpr int32_t ASN_NESTING_TOO_DEEP = ASN_BASE + 0x06;  // beyond the nesting bound
inline constexpr int32_t ASN_TRAILING_DATA = ASN_BASE + 0x07;     // bytes after the element
inline constexpr int32_t ASN_BAD_OID = ASN_BASE + 0x08;           // malformed OBJECT IDENTIFIER
inline constexpr int32_t ASN_BAD_VALUE = ASN_BASE + 0x09;         // malformed primitive content
inline constexpr int32_t ASN_MISSING_FIELD = ASN_BASE + 0x0A;     // mandatory field absent
inline constexpr int32_t ASN_NOT_PRESENT = ASN_BASE + 0x0B;       // value read from absent field
inline constexpr int32_t ASN_VALUE_RANGE = ASN_BASE + 0x0C;       // value does not fit the type
inline constexpr int32_t ASN_NO_SELECTION = ASN_BASE + 0x0D;      // CHOICE without alternative
inline constexpr int32_t ASN_IMPLICIT_POLYMORPHIC = ASN_BASE + 0x0E;
inline constexpr int32_t ASN_BAD_TIME = ASN_BASE + 0x0F;      // malformed time value
inline constexpr int32_t ASN_BAD_STRING = ASN_BASE + 0x10;    // characters not allowed
inline constexpr int32_t ASN_BAD_TAG = ASN_BASE + 0x11;       // malformed tag octets
inline constexpr int32_t ASN_EMPTY_LIST = ASN_BASE + 0x12;    // present list with no element
inline constexpr int32_t ASN_BAD_BITSTRING = ASN_BASE + 0x13; // malformed BIT STRING
inline constexpr int32_t ASN_BAD_PEM = ASN_BASE + 0x14;       // malformed PEM armour
inline constexpr int32_t ASN_INDEX_RANGE = ASN_BASE + 0x15;   // child index out of range
inline constexpr int32_t ASN_UNSUPPORTED_VALUE = ASN_BASE + 0x16;
inline constexpr int32_t ASN_EMPTY_INPUT = ASN_BASE + 0x17; // no bytes to decode

} // namespace orverr
