// Helpers of the tests that take DER apart with the toolkit's decoder: views of fixture bytes,
// the DER the toolkit writes for an object, decoding with a test failure when it fails, the
// reading of single fields and extension values, and inputs with one bit or one field changed.
// Header only, for the test programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/asn1.h>

#include "asnutility.h"
#include "asnx509.h"
#include "orvfixtures.h"

// The arcs of a named OID constant and their count, as ORVASNObjectID::is_equal and
// ORVASNx509Extensions::find take them: OID(BasicConstraints).
#define OID(name) ORVASNOID::VALUE_##name, orvOidArcs(ORVASNOID::VALUE_##name)

namespace orvtest {

inline ORVASNCBuffer view(const Bytes& b) {
    return ORVASNCBuffer(b);
}

inline Bytes bytesOf(const ORVASNCBuffer& v) {
    return Bytes(v.begin(), v.end());
}

// The DER the toolkit writes for an object (empty, with a test failure, when it cannot write
// one).
inline Bytes encode(const ORVASNObject& obj) {
    ORVBuffer out;
    EXPECT_EQ(ORVASNUtility::getDEREncoding(obj, out), 0);
    return out.bytes();
}

// A name decoded with the toolkit; a test failure when it does not decode.
inline std::unique_ptr<ORVASNx500Name> decodeName(const Name& n) {
    auto name = std::make_unique<ORVASNx500Name>();
    EXPECT_EQ(name->read(view(nameDer(n))), 0);
    return name;
}

// A T decoded from der; null, with a test failure "<what> does not decode", when it does not
// decode.
template <class T> std::unique_ptr<T> decodeAs(const Bytes& der, const char* what) {
    auto value = std::make_unique<T>();
    const int rc = value->read(view(der));
    EXPECT_EQ(rc, 0) << what << " does not decode";
    return rc == 0 ? std::move(value) : nullptr;
}

// Decodes the value of an extension into out; a fatal test failure when it does not decode.
inline void decodeExtensionValue(const ORVASNx509Extension& e, ORVASNObject& out) {
    ORVASNCBuffer value;
    ASSERT_EQ(e.extnValue.get_value(value), 0);
    ASSERT_EQ(out.read(value), 0) << "extension value does not decode: " << toHex(bytesOf(value));
}

// An OPTIONAL field is present exactly when a value is wanted, and then holds that value.
template <class Field, class T>
void expectOptionalValue(const Field& field, const std::optional<T>& want) {
    ASSERT_EQ(field.is_present(), want.has_value());
    if (!want)
        return;
    T v{};
    ASSERT_EQ(field.get_value(v), 0);
    EXPECT_EQ(v, *want);
}

// Calls check(changed, octet, bit) with every copy of bytes that has one bit changed; stops at
// the first fatal test failure.
template <class Check> void forEverySingleBitChange(const Bytes& bytes, Check check) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes changed = bytes;
            changed[i] ^= static_cast<unsigned char>(1u << bit);
            check(changed, i, bit);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// A patch of a to-be-signed SEQUENCE that replaces its field at index at with value.
inline TbsPatch replaceTbsField(size_t at, Bytes value) {
    return [at, value](Bytes& tbs) {
        std::vector<Bytes> f = splitSequence(tbs);
        f.at(at) = value;
        tbs = seq(f);
    };
}

// Seconds since the epoch of an ASN1_TIME as OpenSSL reads it.
inline int64_t opensslSeconds(const ASN1_TIME* t) {
    struct tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
    return static_cast<int64_t>(timegm(&tm));
}

} // namespace orvtest
