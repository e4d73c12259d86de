// The public keys the crypto layer refuses: each is refused when parsed, and a certificate or
// trust anchor carrying one puts no valid path through it, the refusal on record in the trace.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvkry.h"
#include "orvplugintest.h"
#include "orvvalerrors.h"

namespace {

using orvtest::Bytes;
using orvtest::Key;

// The modulus of an RSA key as INTEGER content octets.
Bytes modulusOf(const Key& key) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        throw orvtest::FixtureError("no RSA modulus");
    Bytes out(static_cast<size_t>(BN_num_bytes(n)) + 1, 0);
    BN_bn2bin(n, out.data() + 1);
    BN_free(n);
    return out;
}

// rsaEncryption SubjectPublicKeyInfo of a modulus and exponent given as INTEGER content.
Bytes rsaSpki(const Bytes& modulus, const Bytes& exponent) {
    const Bytes key =
        orvtest::seq({orvtest::derIntegerRaw(modulus), orvtest::derIntegerRaw(exponent)});
    return orvtest::seq(
        {orvtest::seq({orvtest::derOid("1.2.840.113549.1.1.1"), orvtest::derNull()}),
         orvtest::derBitString(key)});
}

// A positive odd number of the given bits (the top bit set), as INTEGER content.
Bytes oddNumber(int bits, unsigned char fill) {
    Bytes n(static_cast<size_t>((bits + 7) / 8), fill);
    const int top = (bits - 1) % 8;
    n[0] = static_cast<unsigned char>((1u << top) | ((fill & 0xff) >> (8 - top)));
    n.back() |= 1;
    if (n[0] & 0x80)
        n.insert(n.begin(), 0x00);
    return n;
}

// 2^bits + 1, as INTEGER content.
Bytes twoToThePlusOne(int bits) {
    Bytes n(static_cast<size_t>(bits / 8 + 1), 0);
    n[0] = static_cast<unsigned char>(1u << (bits % 8));
    n.back() |= 1;
    if (n[0] & 0x80)
        n.insert(n.begin(), 0x00);
    return n;
}

// A DSA SubjectPublicKeyInfo with a prime of the given bits (the numbers are not checked
// on decoding, so they need not form a group).
Bytes dsaSpki(int pBits) {
    const Bytes params =
        orvtest::seq({orvtest::derIntegerRaw(oddNumber(pBits, 0xa5)),
                      orvtest::derIntegerRaw(oddNumber(160, 0x5a)), orvtest::derInteger(2)});
    return orvtest::seq({orvtest::seq({orvtest::derOid("1.2.840.10040.4.1"), params}),
                         orvtest::derBitString(orvtest::derInteger(3))});
}

const Key& explicitCurveKey() {
    static const Key key = [] {
        Key k = orvtest::ec("P-256");
        if (EVP_PKEY_set_utf8_string_param(k.get(), OSSL_PKEY_PARAM_EC_ENCODING,
                                           OSSL_PKEY_EC_ENCODING_EXPLICIT) != 1)
            throw orvtest::FixtureError("cannot set explicit curve encoding");
        return k;
    }();
    return key;
}
const Key& rsaKey(int bits) {
    static std::map<int, Key> keys;
    auto found = keys.find(bits);
    if (found == keys.end())
        found = keys.emplace(bits, orvtest::rsa(bits)).first;
    return found->second;
}

// A key to put in a certificate: its SubjectPublicKeyInfo, and the key that signs for it (the
// key itself when it has a private part, else a stand-in: the signatures then cannot verify,
// which only the trace tells apart from the refusal).
struct KeyCase {
    const char* title;
    std::function<Bytes()> spki;
    std::function<const Key&()> signer;
    const char* reason; // in the refusal's message; null for an accepted key
};
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.title;
}

const Key& standIn() {
    return orvtest::pooledRsa(3);
}
std::function<Bytes()> spkiOf(std::function<const Key&()> key) {
    return [key] { return key().spki(); };
}

const KeyCase kCases[] = {
    {"EC P-256, named curve", spkiOf([]() -> const Key& { return orvtest::pooledEc(2); }),
     []() -> const Key& { return orvtest::pooledEc(2); }, nullptr},
    {"RSA 1024 bits", spkiOf([]() -> const Key& { return orvtest::pooledRsa(0, 1024); }),
     []() -> const Key& { return orvtest::pooledRsa(0, 1024); }, nullptr},
    {"RSA exponent 2^33 - 1",
     [] {
         return rsaSpki(modulusOf(standIn()), {0x01, 0xff, 0xff, 0xff, 0xff});
     },
     standIn, nullptr},
    {"RSA modulus of 16384 bits",
     [] {
         return rsaSpki(oddNumber(16384, 0xc3), {0x01, 0x00, 0x01});
     },
     standIn, nullptr},
    {"EC explicit curve parameters", spkiOf(explicitCurveKey), explicitCurveKey,
     "explicit curve parameters"},
    {"EC P-192", spkiOf([]() -> const Key& {
         static const Key k = orvtest::ec("prime192v1");
         return k;
     }),
     []() -> const Key& {
         static const Key k = orvtest::ec("prime192v1");
         return k;
     },
     "192 bits"},
    {"RSA 768 bits", spkiOf([]() -> const Key& { return rsaKey(768); }),
     []() -> const Key& { return rsaKey(768); }, "768 bits"},
    {"RSA 1023 bits", spkiOf([]() -> const Key& { return rsaKey(1023); }),
     []() -> const Key& { return rsaKey(1023); }, "1023 bits"},
    // Real CAs issue moduli whose top bit is clear (256 octets holding 2047 bits).
    {"RSA 2047 bits", spkiOf([]() -> const Key& { return rsaKey(2047); }),
     []() -> const Key& { return rsaKey(2047); }, nullptr},
    {"RSA 1025 bits", spkiOf([]() -> const Key& { return rsaKey(1025); }),
     []() -> const Key& { return rsaKey(1025); }, nullptr},
    {"RSA 512 bits", spkiOf([]() -> const Key& { return rsaKey(512); }),
     []() -> const Key& { return rsaKey(512); }, "512 bits"},
    {"RSA exponent 2^33 + 1", [] { return rsaSpki(modulusOf(standIn()), twoToThePlusOne(33)); },
     standIn, "above 2^33"},
    {"RSA exponent of 3072 bits",
     [] { return rsaSpki(modulusOf(standIn()), oddNumber(3072, 0x77)); }, standIn, "above 2^33"},
    {"RSA modulus of 16392 bits",
     [] {
         return rsaSpki(oddNumber(16392, 0xc3), {0x01, 0x00, 0x01});
     },
     standIn, "16392 bits"},
    {"DSA 512 bits", [] { return dsaSpki(512); }, standIn, "512 bits"},
};

class KeyLimits : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLimits, ParsingRefusesOrAccepts) {
    const KeyCase& c = GetParam();
    const Bytes spki = c.spki();
    orvtest::TraceCapture capture;
    try {
        const ORVKRYKey key = ORVKRYKey::fromPublicKeyInfo(ORVASNCBuffer(spki));
        EXPECT_EQ(c.reason, nullptr) << "accepted";
    } catch (const ORVKRYException& e) {
        ASSERT_NE(c.reason, nullptr) << e.getMessage();
        EXPECT_EQ(e.getError(), orverr::KRY_KEY_REFUSED) << e.getMessage();
        EXPECT_NE(e.getMessage().find(c.reason), std::string::npos) << e.getMessage();
    }
    const auto records = capture.withText("572010 ORVKRY_ERR_KEY_REFUSED", ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(records.size(), c.reason ? 1u : 0u);
}

// The key as the trust anchor, and as the intermediate CA between a good root and the end
// entity: with a refused key neither path is valid, and the trace says why.
TEST_P(KeyLimits, NoPathThroughTheKey) {
    const KeyCase& c = GetParam();
    orvtest::PinnedClock clock;
    const Key& eeKey = orvtest::pooledEc(4);
    const Key& rootKey = orvtest::pooledEc(5);
    const auto rootName = orvtest::dn({{"CN", "Limits Root"}});
    const auto caName = orvtest::dn({{"CN", "Limits Key CA"}});

    auto keyCa = orvtest::caCert(caName, c.signer());
    keyCa.rawSpki = c.spki();
    const Bytes anchor = orvtest::makeCert(keyCa);
    auto issued = orvtest::caCert(caName, c.signer(), &rootKey, rootName);
    issued.rawSpki = c.spki();
    const Bytes intermediate = orvtest::makeCert(issued);
    const Bytes root = orvtest::makeCert(orvtest::caCert(rootName, rootKey));
    const Bytes ee = orvtest::makeCert(
        orvtest::endEntityCert(orvtest::dn({{"CN", "ee.test"}}), eeKey, c.signer(), caName));
    const bool ownKey = &c.signer() != &standIn();

    struct Shape {
        const char* name;
        const Bytes* trusted;
        const Bytes* between; // null: none
    };
    for (const Shape& shape :
         {Shape{"anchor", &anchor, nullptr}, Shape{"intermediate", &root, &intermediate}}) {
        SCOPED_TRACE(shape.name);
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(orvtest::certStore({shape.trusted}));
        if (shape.between)
            method.getCertDSList().insert(orvtest::certStore({shape.between}));
        auto validator = orvtest::makeValidator(orvtest::peltrixEntry(), method);
        ASSERT_TRUE(validator);
        const auto target = orvtest::decodeCert(ee);
        orvtest::TraceCapture capture;
        const int32_t status = validator->validateCertificate(*target, nullptr);
        const auto refusals =
            capture.withText("572010 ORVKRY_ERR_KEY_REFUSED", ORVTrace::LEVEL_FAILURE);
        if (c.reason == nullptr) {
            // A stand-in signer's signature cannot verify under the key; only the own key's can.
            if (ownKey) {
                EXPECT_EQ(status, 0) << orvtest::codeText(status);
            }
            EXPECT_TRUE(refusals.empty());
        } else {
            EXPECT_NE(status, 0);
            ASSERT_FALSE(refusals.empty()) << orvtest::codeText(status);
            EXPECT_NE(refusals.front().text.find(c.reason), std::string::npos)
                << refusals.front().text;
        }
    }
}

// The key as the end entity's own, under a good intermediate: its key verifies nothing on the
// path, and is judged all the same, under both methods.
TEST_P(KeyLimits, EndEntityKeyIsJudged) {
    const KeyCase& c = GetParam();
    orvtest::PinnedClock clock;
    const Key& caKey = orvtest::pooledEc(4);
    const Key& rootKey = orvtest::pooledEc(5);
    const auto rootName = orvtest::dn({{"CN", "Limits Root"}});
    const auto caName = orvtest::dn({{"CN", "Limits CA"}});
    const Bytes root = orvtest::makeCert(orvtest::caCert(rootName, rootKey));
    const Bytes ca = orvtest::makeCert(orvtest::caCert(caName, caKey, &rootKey, rootName));
    auto eeTemplate =
        orvtest::endEntityCert(orvtest::dn({{"CN", "ee.test"}}), caKey, caKey, caName);
    eeTemplate.rawSpki = c.spki();
    const Bytes ee = orvtest::makeCert(eeTemplate);

    for (const bool pkix : {false, true}) {
        SCOPED_TRACE(pkix ? "PKIX" : "X509");
        std::unique_ptr<ORVVALMethod::X509> method =
            pkix ? std::make_unique<ORVVALMethod::PKIX>() : std::make_unique<ORVVALMethod::X509>();
        method->getTrustPointList().insert(orvtest::certStore({&root}));
        method->getCertDSList().insert(orvtest::certStore({&ca}));
        auto validator = orvtest::makeValidator(orvtest::peltrixEntry(), *method);
        ASSERT_TRUE(validator);
        const auto target = orvtest::decodeCert(ee);
        orvtest::TraceCapture capture;
        const int32_t status = validator->validateCertificate(*target, nullptr);
        const auto refusals =
            capture.withText("572010 ORVKRY_ERR_KEY_REFUSED", ORVTrace::LEVEL_FAILURE);
        if (c.reason == nullptr) {
            EXPECT_EQ(status, 0) << orvtest::codeText(status);
            EXPECT_TRUE(refusals.empty());
        } else {
            EXPECT_EQ(status, orvval::KRY_EXCEPTION) << orvtest::codeText(status);
            ASSERT_FALSE(refusals.empty());
            EXPECT_NE(refusals.front().text.find(c.reason), std::string::npos)
                << refusals.front().text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyLimits, ::testing::ValuesIn(kCases));

} // namespace
