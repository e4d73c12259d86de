// The limits on accepted public keys.
#include "orvkrykeypolicy.h"

#include "orverrors.h"
#include "orvexception.h"
#include "orvkry.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace {

struct BnDeleter {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// The position recorded is that of this helper, whichever check called it, so only the text in why
// tells the refusals apart.
[[noreturn]] void refuse(const std::string& why) {
    ORVKRYException e(__FILE__, __LINE__, orverr::KRY_KEY_REFUSED, why);
    e.trace();
    throw e;
}

// Passing value in as null makes OpenSSL allocate the number, which the caller then owns through
// BnPtr. A parameter that cannot be read gives null and leaves the error queue empty.
BnPtr bigParameter(const EVP_PKEY* pkey, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &value) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return BnPtr(value);
}

void checkRsa(const EVP_PKEY* pkey) {
    BnPtr n = bigParameter(pkey, OSSL_PKEY_PARAM_RSA_N);
    BnPtr e = bigParameter(pkey, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e)
        refuse("the RSA key's modulus or public exponent cannot be read");
    // Counts significant bits only: a modulus stored in 256 octets whose top bit is clear measures
    // 2047 bits, not 2048.
    const int bits = BN_num_bits(n.get());
    if (bits > ORVKRYKeyPolicy::MAX_RSA_BITS)
        refuse("RSA modulus of " + std::to_string(bits) + " bits: more than " +
               std::to_string(ORVKRYKeyPolicy::MAX_RSA_BITS) + " bits are refused");
    if (bits < ORVKRYKeyPolicy::MIN_RSA_BITS)
        refuse("RSA modulus of " + std::to_string(bits) + " bits: fewer than " +
               std::to_string(ORVKRYKeyPolicy::MIN_RSA_BITS) + " bits are refused");
    const int exponentBits = BN_num_bits(e.get());
    // The value is compared as well as its length because 2^33 and 2^33 + 1 both have 34 bits.
    // BN_get_word returns all ones for a number too large for a word.
    if (exponentBits > ORVKRYKeyPolicy::MAX_RSA_EXPONENT_BITS ||
        BN_get_word(e.get()) > ORVKRYKeyPolicy::MAX_RSA_EXPONENT)
        refuse("RSA public exponent of " + std::to_string(exponentBits) +
               " bits: exponents above 2^33 are refused");
}

// Measures the prime p, not the subgroup order, and holds it to the minimum set for RSA moduli.
void checkDsa(const EVP_PKEY* pkey) {
    const int bits = EVP_PKEY_get_bits(pkey);
    if (bits < ORVKRYKeyPolicy::MIN_RSA_BITS)
        refuse("DSA key of " + std::to_string(bits) + " bits: fewer than " +
               std::to_string(ORVKRYKeyPolicy::MIN_RSA_BITS) + " bits are refused");
}

void checkEc(const EVP_PKEY* pkey) {
    char encoding[32] = {};
    size_t length = 0;
    // A failed read and an encoding other than a named curve are refused alike; length is used
    // only once the read has succeeded.
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding,
                                       &length) != 1 ||
        std::string(encoding, length) != OSSL_PKEY_EC_ENCODING_GROUP) {
        ERR_clear_error();
        refuse("elliptic-curve key with explicit curve parameters: only named curves are "
               "accepted");
    }
    const int bits = EVP_PKEY_get_bits(pkey);
    if (bits < ORVKRYKeyPolicy::MIN_EC_BITS)
        refuse("elliptic-curve key of " + std::to_string(bits) + " bits: fewer than " +
               std::to_string(ORVKRYKeyPolicy::MIN_EC_BITS) + " bits are refused");
}

} // namespace

// A key object holding no key passes, as there is nothing to measure; checkUsable rejects it with
// KRY_BAD_KEY when it is used.
void ORVKRYKeyPolicy::check(const ORVKRYKey& key) {
    const EVP_PKEY* pkey = key.get();
    if (pkey == nullptr)
        return;
    switch (key.keyType()) {
    case ORVKRYKeyType::RSA:
    case ORVKRYKeyType::RSA_PSS:
        checkRsa(pkey);
        break;
    case ORVKRYKeyType::DSA:
        checkDsa(pkey);
        break;
    case ORVKRYKeyType::EC:
        checkEc(pkey);
        break;
    // The Edwards-curve keys have one fixed size each. OTHER passes here too, but keySuitsScheme
    // matches it with no scheme.
    case ORVKRYKeyType::ED25519:
    case ORVKRYKeyType::ED448:
    case ORVKRYKeyType::OTHER:
        break;
    }
}

ORVKRYKey ORVKRYKeyPolicy::accepted(ORVKRYKey key) {
    check(key);
    return key;
}
