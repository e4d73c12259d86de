// Shared helpers of the fixture builder's translation units (not for tests).
#pragma once

#include "orvfixtures.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace orvtest::detail {

// Throws FixtureError with what, followed by whatever OpenSSL queued.
[[noreturn]] void fail(const std::string& what);

// Throws (via fail) unless ok.
inline void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

template <class T, void (*F)(T*)> struct FreeWith {
    void operator()(T* p) const { F(p); }
};
template <class T, void (*F)(T*)> using Owned = std::unique_ptr<T, FreeWith<T, F>>;

using Asn1ObjectPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1StringPtr = Owned<ASN1_STRING, ASN1_STRING_free>;
using Asn1TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using Asn1IntegerPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using X509NamePtr = Owned<X509_NAME, X509_NAME_free>;
using GeneralNamesPtr = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;
using ExtensionPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using BioPtr = Owned<BIO, BIO_free_all>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;

// Dotted OID or OpenSSL name; throws naming the text when it is neither.
Asn1ObjectPtr toObject(const std::string& oidOrName);
// ASN1_INTEGER from a big-endian magnitude (positive).
Asn1IntegerPtr toInteger(const Bytes& bigEndian);
// UTCTime or GeneralizedTime per form.
Asn1TimePtr toTime(int64_t when, TimeForm form);

// Output of any i2d function as Bytes.
template <class T> Bytes i2dBytes(int (*i2d)(T*, unsigned char**), T* obj, const char* what) {
    int len = i2d(obj, nullptr);
    if (len <= 0)
        fail(std::string("cannot encode ") + what);
    Bytes out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    check(i2d(obj, &p) == len, what);
    return out;
}
template <class T>
Bytes i2dBytes(int (*i2d)(const T*, unsigned char**), const T* obj, const char* what) {
    int len = i2d(obj, nullptr);
    if (len <= 0)
        fail(std::string("cannot encode ") + what);
    Bytes out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    check(i2d(obj, &p) == len, what);
    return out;
}

// Makes an X509_EXTENSION from our Extension (caller owns it).
X509_EXTENSION* toX509Extension(const Extension& e);

// Configures ctx for signing with key/digest/pss (EVP_DigestSignInit and padding).
void initSign(EVP_MD_CTX* ctx, const Key& key, Digest digest, bool pss);

// Pre-generated keys.
enum class PoolKind { Rsa, RsaPss, Dsa };
struct PooledPem {
    PoolKind kind;
    int bits;
    int index;
    const char* pem;
};
const std::vector<PooledPem>& pregeneratedKeys();
const char* pregeneratedDsaParams(int bits); // PEM or nullptr

} // namespace orvtest::detail
