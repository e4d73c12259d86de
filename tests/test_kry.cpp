// Crypto layer: digests, the algorithm factory, keys and their parsing, the key cache,
// signatures against an independent OpenSSL signer and verifier, random data and Base64.
#include "orverrors.h"
#include "orvexception.h"
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asnutility.h"
#include "asnx509.h"
#include "orvfixtures.h"
#include "orvkry.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvtest::Bytes;
using D = ORVKRYDigestAlg;
using S = ORVKRYSignatureScheme;

// Each byte gives two lowercase digits, high nibble first, so 0x6b becomes "6b" and the string is
// exactly twice as long as the buffer. Comparisons with expected values therefore have to be
// written in lowercase.
std::string hex(const ORVBuffer& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b.bytes()) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Many callers pass a temporary such as k.spki(). The temporary lives until the end of the full
// expression that holds the call, so the wrapped bytes may be used inside that expression. A
// buffer kept in a variable should be built over a named Bytes instead.
ORVASNCBuffer view(const Bytes& b) {
    return ORVASNCBuffer(b);
}

ORVKRYKey publicKeyOf(const orvtest::Key& k) {
    return ORVKRYKey::fromPublicKeyInfo(view(k.spki()));
}
// The PKCS#8 bytes go in, so the resulting object holds both halves of the key. Tests use it to
// sign, and also to show that a private key object can verify.
ORVKRYKey privateKeyOf(const orvtest::Key& k) {
    return ORVKRYKey::fromPrivateKeyDER(view(k.pkcs8()));
}

// Runs f and returns the ORVKRYException code it raised (0 when it raised none).
template <class F> int kryErrorOf(F&& f, std::string* message = nullptr) {
    // Only ORVKRYException is turned into a code. Any other exception type passes through and
    // fails the test, so a wrong kind of error cannot be mistaken for the expected one. The
    // message is written only when that exception was raised; after a 0 result it still holds what
    // the caller put there.
    try {
        f();
    } catch (const ORVKRYException& e) {
        if (message)
            *message = e.getMessage();
        return e.getError();
    }
    return 0;
}

// Independent signer and verifier: OpenSSL's EVP_DigestSign/EVP_DigestVerify used directly.
// mdName null for EdDSA; saltLength >= 0 selects PSS with MGF1 over mgfName.
struct OsslParams {
    const char* mdName = nullptr;
    // The sentinel is negative because 0 is a real PSS salt length, used by the
    // "PSS-SHA512-mgfSHA256-0" family. With -1 the PSS setup is skipped, and an RSA key signs with
    // OpenSSL's default PKCS#1 v1.5 padding.
    int saltLength = -1;
    const char* mgfName = nullptr;
};

// The caller owns the returned context and must free it with EVP_MD_CTX_free. The pctx obtained on
// the way belongs to that context and must not be freed separately. On a setup failure the context
// is released here before the throw, so the caller gets either a ready context or an exception.
EVP_MD_CTX* osslContext(EVP_PKEY* pkey, const OsslParams& p, bool sign) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    int rc = sign ? EVP_DigestSignInit_ex(ctx, &pctx, p.mdName, nullptr, nullptr, pkey, nullptr)
                  : EVP_DigestVerifyInit_ex(ctx, &pctx, p.mdName, nullptr, nullptr, pkey, nullptr);
    if (rc == 1 && p.saltLength >= 0) {
        // The padding mode must be set first, because OpenSSL refuses an MGF1 digest or a PSS salt
        // length on a context that is not yet in a suitable padding mode. Each call is compared
        // with 1 since failures may be 0 or negative, and the chain folds the three results back
        // into rc.
        rc = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, p.mgfName, nullptr) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, p.saltLength) == 1;
    }
    if (rc != 1) {
        EVP_MD_CTX_free(ctx);
        throw std::runtime_error("OpenSSL context setup failed");
    }
    return ctx;
}

// Signing takes two calls: with a null output OpenSSL reports the largest size the signature can
// have, and the second call writes it and sets the true length. The one-shot EVP_DigestSign is
// needed because Ed25519 and Ed448 have no update and final steps in OpenSSL.
Bytes osslSign(const orvtest::Key& key, const OsslParams& p, const Bytes& data) {
    EVP_MD_CTX* ctx = osslContext(key.get(), p, true);
    size_t len = 0;
    Bytes sig;
    bool ok = EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()) == 1;
    sig.resize(len);
    ok = ok && EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("OpenSSL signing failed");
    // DER-encoded DSA and ECDSA signatures vary in length because r and s are INTEGERs without
    // superfluous octets. A P-256 signature can need 72 bytes but is often 70 or 71, and without
    // this cut the unused tail would remain as trailing bytes, which
    // MalformedSignatureValueIsFalse expects to be refused.
    sig.resize(len);
    return sig;
}

bool osslVerify(const orvtest::Key& key, const OsslParams& p, const Bytes& data,
                const ORVBuffer& sig) {
    EVP_MD_CTX* ctx = osslContext(key.get(), p, false);
    // OpenSSL returns 1 for a good signature, 0 for a mismatch and possibly a negative value for
    // an error. Comparing with 1 below folds the last two into false, so a negative result is not
    // read as true.
    int rc = EVP_DigestVerify(ctx, sig.data(), sig.getLength(), data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    return rc == 1;
}

// The 13 bytes mix text with 0x00, 0xff and high-bit values on purpose: code that stopped at a NUL
// or mishandled signed characters would sign or verify something shorter or different. Tests
// change single positions in copies of it, so it must stay longer than four bytes.
const Bytes kData = {'t', 'b', 's', ' ', 'b', 'y', 't', 'e', 's', 0x00, 0xff, 0x30, 0x82};

// ---------------------------------------------------------------------------------------------
// Digests and the factory

struct DigestVector {
    D alg;
    const char* abcHex;
};

TEST(KryDigest, KnownAnswersForAbc) {
    const DigestVector vectors[] = {
        {D::MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {D::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {D::SHA224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {D::SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {D::SHA384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
                    "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {D::SHA512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {D::SHA3_256, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    };
    ORVKRYAlgorithmFactory factory;
    for (const auto& v : vectors) {
        SCOPED_TRACE(ORVKRYDigest::algorithmName(v.alg));
        auto digest = factory.createDigest(v.alg);
        ASSERT_NE(digest, nullptr);
        // Two hex digits stand for one byte, so the expected size comes from the vector itself: 40
        // digits for SHA-1 give 20 bytes, 64 digits for SHA-256 give 32.
        EXPECT_EQ(digest->size(), std::string(v.abcHex).size() / 2);
        // Fed in pieces, straight from the factory (ready without digestInit).
        ORVBuffer out;
        ASSERT_EQ(digest->digestUpdate("a", 1), 0);
        // The second piece goes through the buffer overload while the first used pointer and
        // length. Both must feed the same running state, or "a" followed by "bc" would not give
        // the digest of "abc".
        ASSERT_EQ(digest->digestUpdate(ORVASNCBuffer(std::string_view("bc"))), 0);
        ASSERT_EQ(digest->digestFinal(out), 0);
        EXPECT_EQ(hex(out), v.abcHex);
        // Reused after digestInit: the earlier input does not leak into the new value.
        ASSERT_EQ(digest->digestInit(), 0);
        ASSERT_EQ(digest->digestUpdate("abc", 3), 0);
        ORVBuffer again;
        ASSERT_EQ(digest->digestFinal(again), 0);
        EXPECT_EQ(hex(again), v.abcHex);
    }
}

// A digest object is spent once digestFinal has succeeded. Further use reports
// KRY_OPERATION_FAILED as a return value, not as an exception, until digestInit starts a new
// computation. Calling digestFinal with no update before it is allowed and gives the digest of
// empty input.
TEST(KryDigest, UseAfterFinalNeedsInit) {
    ORVKRYAlgorithmFactory factory;
    auto digest = factory.createSHA1Digest();
    ASSERT_NE(digest, nullptr);
    ORVBuffer out;
    ASSERT_EQ(digest->digestFinal(out), 0);
    EXPECT_EQ(hex(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709"); // SHA-1 of nothing
    EXPECT_EQ(digest->digestUpdate("x", 1), orverr::KRY_OPERATION_FAILED);
    EXPECT_EQ(digest->digestFinal(out), orverr::KRY_OPERATION_FAILED);
    EXPECT_EQ(hex(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709"); // untouched by the failure
}

// The factory is destroyed at the end of the inner block while the digest lives on. The digest
// must therefore hold whatever it needs itself and must not refer back to the factory that made
// it.
TEST(KryDigest, OutlivesItsFactory) {
    std::unique_ptr<ORVKRYDigest> digest;
    {
        ORVKRYAlgorithmFactory factory;
        digest = factory.createMD5Digest();
    }
    ASSERT_NE(digest, nullptr);
    ORVBuffer out;
    ASSERT_EQ(digest->digestUpdate("abc", 3), 0);
    ASSERT_EQ(digest->digestFinal(out), 0);
    EXPECT_EQ(hex(out), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(KryDigest, OidMapping) {
    EXPECT_EQ(ORVKRYDigest::algorithmFromOID("1.3.14.3.2.26"), D::SHA1);
    EXPECT_EQ(ORVKRYDigest::algorithmFromOID("1.2.840.113549.2.5"), D::MD5);
    EXPECT_EQ(ORVKRYDigest::algorithmFromOID("2.16.840.1.101.3.4.2.1"), D::SHA256);
    EXPECT_EQ(ORVKRYDigest::algorithmFromOID("2.16.840.1.101.3.4.2.3"), D::SHA512);
    std::string message;
    // An identifier outside the mapping raises instead of returning some default digest, and the
    // message must carry the OID so that the failing algorithm can be told from the error alone.
    EXPECT_EQ(kryErrorOf([] { (void)ORVKRYDigest::algorithmFromOID("2.16.840.1.101.3.4.2.99"); },
                         &message),
              orverr::KRY_UNSUPPORTED_ALGORITHM);
    EXPECT_NE(message.find("2.16.840.1.101.3.4.2.99"), std::string::npos) << message;
}

TEST(KryFactory, DisabledDigestIsRefusedEverywhere) {
    ORVKRYAlgorithmFactory factory;
    ASSERT_NE(factory.createSHA1Digest(), nullptr); // fetched and cached before disabling
    factory.disable(D::SHA1);
    EXPECT_FALSE(factory.isEnabled(D::SHA1));
    // A refused digest shows up as a null pointer from the create calls, both the named one and
    // the general one. The verification further down turns the same refusal into an exception, so
    // callers of the factory have to test the pointer.
    EXPECT_EQ(factory.createSHA1Digest(), nullptr);
    EXPECT_EQ(factory.createDigest(D::SHA1), nullptr);
    EXPECT_NE(factory.createMD5Digest(), nullptr);
    EXPECT_NE(factory.createDigest(D::SHA256), nullptr);

    // A copy keeps the refusal; enabling the copy leaves the original as it was.
    std::unique_ptr<ORVKRYAlgorithmFactory> copy = factory.copy();
    EXPECT_EQ(copy->createSHA1Digest(), nullptr);
    copy->enable(D::SHA1);
    EXPECT_NE(copy->createSHA1Digest(), nullptr);
    EXPECT_EQ(factory.createSHA1Digest(), nullptr);

    // Verification with the refused digest is an unsupported algorithm, not a false signature.
    const orvtest::Key& k = orvtest::pooledEc(0, "P-256");
    Bytes sig = osslSign(k, {"SHA1"}, kData);
    auto alg = ORVKRYSignatureAlgorithm::make(S::ECDSA, D::SHA1);
    EXPECT_EQ(kryErrorOf([&] {
                  (void)ORVKRYUtility::verifyData(publicKeyOf(k), alg, view(kData), view(sig),
                                                  factory);
              }),
              orverr::KRY_UNSUPPORTED_ALGORITHM);
    // The same signature verifies through the copy, where SHA-1 was enabled again. This shows that
    // the key, data and signature were good all along, and that the exception above came only from
    // the setting of the first factory.
    EXPECT_TRUE(ORVKRYUtility::verifyData(publicKeyOf(k), alg, view(kData), view(sig), *copy));
}

TEST(KryFactory, AssignmentCopiesSettings) {
    ORVKRYAlgorithmFactory a, b;
    a.disable(D::MD5);
    // MD5 is created in b before the assignment so that b may already hold it ready. The refusal
    // taken over from a must still win afterwards, so assignment has to replace prepared
    // algorithms as well as the enabled flags.
    ASSERT_NE(b.createMD5Digest(), nullptr);
    b = a;
    EXPECT_EQ(b.createMD5Digest(), nullptr);
    EXPECT_NE(b.createSHA1Digest(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Signature algorithm OIDs

TEST(KrySignatureAlgorithm, OidTable) {
    struct Row {
        const char* oid;
        S scheme;
        D digest;
    };
    // Each row fixes both halves of a combined signature OID, the scheme and the digest. The
    // lookup works from the whole dotted text: 1.2.840.113549.1.1.5 and 1.2.840.113549.1.1.14
    // differ only in the last arc yet mean SHA-1 and SHA-224.
    const Row rows[] = {
        {"1.2.840.113549.1.1.4", S::RSA_PKCS1, D::MD5},
        {"1.2.840.113549.1.1.5", S::RSA_PKCS1, D::SHA1},
        {"1.2.840.113549.1.1.14", S::RSA_PKCS1, D::SHA224},
        {"1.2.840.113549.1.1.11", S::RSA_PKCS1, D::SHA256},
        {"1.2.840.113549.1.1.12", S::RSA_PKCS1, D::SHA384},
        {"1.2.840.113549.1.1.13", S::RSA_PKCS1, D::SHA512},
        {"1.2.840.10040.4.3", S::DSA, D::SHA1},
        {"2.16.840.1.101.3.4.3.1", S::DSA, D::SHA224},
        {"2.16.840.1.101.3.4.3.2", S::DSA, D::SHA256},
        {"1.2.840.10045.4.1", S::ECDSA, D::SHA1},
        {"1.2.840.10045.4.3.1", S::ECDSA, D::SHA224},
        {"1.2.840.10045.4.3.2", S::ECDSA, D::SHA256},
        {"1.2.840.10045.4.3.3", S::ECDSA, D::SHA384},
        {"1.2.840.10045.4.3.4", S::ECDSA, D::SHA512},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.oid);
        auto alg = ORVKRYSignatureAlgorithm::fromOID(r.oid);
        EXPECT_EQ(alg.scheme, r.scheme);
        EXPECT_EQ(alg.digest, r.digest);
    }
    // Only the scheme is compared for the two Edwards-curve OIDs, because they name no separate
    // digest. The digest field of these algorithms is not something this test fixes.
    EXPECT_EQ(ORVKRYSignatureAlgorithm::fromOID("1.3.101.112").scheme, S::ED25519);
    EXPECT_EQ(ORVKRYSignatureAlgorithm::fromOID("1.3.101.113").scheme, S::ED448);

    // The PSS OID alone does not tell the digest, mask or salt, as these travel in the algorithm
    // parameters. From the OID only, the result must be the defaults that stand for absent
    // parameters: SHA-1 for both digests, a 20-byte salt and trailer field 1. The "PSS-defaults"
    // family relies on this.
    auto pss = ORVKRYSignatureAlgorithm::fromOID("1.2.840.113549.1.1.10");
    EXPECT_EQ(pss.scheme, S::RSA_PSS);
    EXPECT_EQ(pss.digest, D::SHA1);
    EXPECT_EQ(pss.mgf1Digest, D::SHA1);
    EXPECT_EQ(pss.saltLength, 20);
    EXPECT_EQ(pss.trailerField, 1);
}

TEST(KrySignatureAlgorithm, UnknownOidRaisesNamingIt) {
    // rsaEncryption is a key algorithm, not a signature algorithm; the others are unknown or
    // near misses of listed OIDs.
    for (const char* oid : {"1.2.840.113549.1.1.1", "1.2.840.113549.1.1", "1.2.840.10045.4.3.5",
                            "1.3.101.114", "", "not an oid"}) {
        SCOPED_TRACE(oid);
        std::string message;
        EXPECT_EQ(kryErrorOf([&] { (void)ORVKRYSignatureAlgorithm::fromOID(oid); }, &message),
                  orverr::KRY_UNSUPPORTED_ALGORITHM);
        EXPECT_NE(message.find(std::string("OID ") + oid), std::string::npos) << message;
    }
}

// ---------------------------------------------------------------------------------------------
// Signatures, per family, against OpenSSL

enum class KeyKind { RSA, DSA, P256, P384, P521, ED25519, ED448 };

// One fixed pooled key is returned per kind, by reference, so tests that only need some key of a
// type can share it. A test that changes a key object must create its own, as ecKeyEncoded does,
// or the change would reach other users of the pool.
const orvtest::Key& keyFor(KeyKind kind) {
    switch (kind) {
    case KeyKind::RSA:
        return orvtest::pooledRsa(0);
    case KeyKind::DSA:
        return orvtest::pooledDsa(0);
    case KeyKind::P256:
        return orvtest::pooledEc(0, "P-256");
    case KeyKind::P384:
        return orvtest::pooledEc(0, "P-384");
    case KeyKind::P521:
        return orvtest::pooledEc(0, "P-521");
    case KeyKind::ED25519:
        return orvtest::pooledEd25519(0);
    case KeyKind::ED448:
        return orvtest::pooledEd448(0);
    }
    // The switch has no default label, so a compiler that checks enum coverage can warn about a
    // new KeyKind without a case. This throw is reached only by such a value and keeps the
    // function from running off its end.
    throw std::logic_error("key kind");
}

// A family describes one scheme twice: alg for the code under test and ossl for the independent
// signer and verifier. The two must say the same thing, for example rsaPss(SHA256, SHA256, 32)
// beside {"SHA256", 32, "SHA256"}; if they drift apart, both parameterised tests fail for that
// row.
struct Family {
    const char* name;
    KeyKind key;
    ORVKRYSignatureAlgorithm alg;
    OsslParams ossl;
};

// The order of the RSA rows matters outside this function. OneKeyManySchemesStaysExact filters
// them and takes index 2 as RSA with SHA-256, so a row inserted before it would make that test
// disable the wrong digest. For the EdDSA rows the digest argument only fills the parameter of
// make, while OpenSSL gets a null name.
std::vector<Family> families() {
    auto m = ORVKRYSignatureAlgorithm::make;
    return {
        {"RSA-MD5", KeyKind::RSA, m(S::RSA_PKCS1, D::MD5), {"MD5"}},
        {"RSA-SHA1", KeyKind::RSA, m(S::RSA_PKCS1, D::SHA1), {"SHA1"}},
        {"RSA-SHA256", KeyKind::RSA, m(S::RSA_PKCS1, D::SHA256), {"SHA256"}},
        {"RSA-SHA384", KeyKind::RSA, m(S::RSA_PKCS1, D::SHA384), {"SHA384"}},
        {"RSA-SHA512", KeyKind::RSA, m(S::RSA_PKCS1, D::SHA512), {"SHA512"}},
        {"PSS-SHA256-32",
         KeyKind::RSA,
         ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 32),
         {"SHA256", 32, "SHA256"}},
        {"PSS-defaults",
         KeyKind::RSA,
         ORVKRYSignatureAlgorithm::fromOID("1.2.840.113549.1.1.10"),
         {"SHA1", 20, "SHA1"}},
        {"PSS-SHA512-mgfSHA256-0",
         KeyKind::RSA,
         ORVKRYSignatureAlgorithm::rsaPss(D::SHA512, D::SHA256, 0),
         {"SHA512", 0, "SHA256"}},
        {"DSA-SHA1", KeyKind::DSA, m(S::DSA, D::SHA1), {"SHA1"}},
        {"DSA-SHA256", KeyKind::DSA, m(S::DSA, D::SHA256), {"SHA256"}},
        {"P256-SHA256", KeyKind::P256, m(S::ECDSA, D::SHA256), {"SHA256"}},
        {"P256-SHA1", KeyKind::P256, m(S::ECDSA, D::SHA1), {"SHA1"}},
        {"P384-SHA384", KeyKind::P384, m(S::ECDSA, D::SHA384), {"SHA384"}},
        {"P521-SHA512", KeyKind::P521, m(S::ECDSA, D::SHA512), {"SHA512"}},
        {"Ed25519", KeyKind::ED25519, m(S::ED25519, D::SHA512), {nullptr}},
        {"Ed448", KeyKind::ED448, m(S::ED448, D::SHA512), {nullptr}},
    };
}

class KrySignatureFamily : public ::testing::TestWithParam<Family> {};

// The untouched signature is verified first, so each later false is caused by the one thing that
// was changed: the data, the signature or its length. Wrong signature values must come back as
// false and not as exceptions, which holds for each scheme in the list.
TEST_P(KrySignatureFamily, VerifiesOpenSSLSignaturesAndRejectsTampering) {
    const Family& f = GetParam();
    const orvtest::Key& k = keyFor(f.key);
    ORVKRYAlgorithmFactory factory;
    ORVKRYKey key = publicKeyOf(k);
    Bytes sig = osslSign(k, f.ossl, kData);

    EXPECT_TRUE(ORVKRYUtility::verifyData(key, f.alg, view(kData), view(sig), factory));
    // The SPKI overload parses and verifies the same way.
    Bytes spki = k.spki();
    EXPECT_TRUE(ORVKRYUtility::verifyData(view(spki), f.alg, view(kData), view(sig), factory));

    Bytes data = kData;
    data[3] ^= 0x01;
    EXPECT_FALSE(ORVKRYUtility::verifyData(key, f.alg, view(data), view(sig), factory));
    Bytes shorter(kData.begin(), kData.end() - 1);
    EXPECT_FALSE(ORVKRYUtility::verifyData(key, f.alg, view(shorter), view(sig), factory));

    // A changed byte at the start, middle and end of the signature value.
    for (size_t at : {size_t{0}, sig.size() / 2, sig.size() - 1}) {
        // Each position starts from a fresh copy, so only one byte differs at a time. For ECDSA
        // and DSA the first byte is the SEQUENCE tag, and 0x30 becomes 0x70: the encoding itself
        // is broken there, and the answer must still be a plain false.
        Bytes bad = sig;
        bad[at] ^= 0x40;
        EXPECT_FALSE(ORVKRYUtility::verifyData(key, f.alg, view(kData), view(bad), factory))
            << "byte " << at;
    }
    Bytes truncated(sig.begin(), sig.end() - 1);
    EXPECT_FALSE(ORVKRYUtility::verifyData(key, f.alg, view(kData), view(truncated), factory));
    // An empty signature is one more wrong value: verification answers false and does not raise.
    EXPECT_FALSE(ORVKRYUtility::verifyData(key, f.alg, view(kData), ORVASNCBuffer(), factory));
}

// This is the opposite direction to the test above: the code under test signs and OpenSSL judges.
// Without it, a mistake made equally in signing and verifying could go unnoticed. signData returns
// nothing, so a failure in it would surface as an exception.
TEST_P(KrySignatureFamily, SignsWhatOpenSSLVerifies) {
    const Family& f = GetParam();
    const orvtest::Key& k = keyFor(f.key);
    ORVKRYAlgorithmFactory factory;
    ORVKRYKey priv = privateKeyOf(k);
    ORVBuffer sig;
    ORVKRYUtility::signData(priv, f.alg, view(kData), sig, factory);
    EXPECT_TRUE(osslVerify(k, f.ossl, kData, sig));
    Bytes other = kData;
    other.back() ^= 0x01;
    EXPECT_FALSE(osslVerify(k, f.ossl, other, sig));
    // And ours agrees, with the private key object as well as the public one.
    EXPECT_TRUE(ORVKRYUtility::verifyData(priv, f.alg, view(kData), sig.get(), factory));
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, KrySignatureFamily, ::testing::ValuesIn(families()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so "PSS-SHA256-32" becomes "PSS_SHA256_32". Names
                             // must stay distinct after this replacement, since duplicates are
                             // rejected. The cast to unsigned char is needed because isalnum is
                             // undefined for negative values.
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

TEST(KryPss, ParametersAreEnforced) {
    const orvtest::Key& k = orvtest::pooledRsa(0);
    ORVKRYAlgorithmFactory factory;
    ORVKRYKey key = publicKeyOf(k);
    // The salt of 20 bytes is chosen to differ from the 32-byte length of SHA-256. A verifier that
    // assumed the salt to be as long as the digest would refuse the matching parameters and accept
    // the wrong ones below.
    Bytes sig20 = osslSign(k, {"SHA256", 20, "SHA256"}, kData);
    // The signature stays the same for each call and only the claimed parameters vary, so the
    // results show which parameters the verifier really enforces.
    auto verify = [&](const ORVKRYSignatureAlgorithm& alg) {
        return ORVKRYUtility::verifyData(key, alg, view(kData), view(sig20), factory);
    };
    EXPECT_TRUE(verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 20)));
    // Another salt length, mask digest or message digest than the signer used.
    EXPECT_FALSE(verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 32)));
    // The neighbouring value 19 and the extreme 0 show that the length is compared exactly. A
    // verifier that recovered the salt length from the signature itself would accept these calls
    // as well.
    EXPECT_FALSE(verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 19)));
    EXPECT_FALSE(verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 0)));
    EXPECT_FALSE(verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA1, 20)));
    EXPECT_FALSE(verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA384, D::SHA256, 20)));
    // A PKCS#1 v1.5 verifier must not take a PSS signature.
    EXPECT_FALSE(verify(ORVKRYSignatureAlgorithm::make(S::RSA_PKCS1, D::SHA256)));

    // Parameters outside what the scheme allows are unsupported, not a false signature.
    EXPECT_EQ(kryErrorOf([&] {
                  (void)verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 20, 2));
              }),
              orverr::KRY_UNSUPPORTED_ALGORITHM);
    // OpenSSL gives negative salt lengths special meanings, and -1 there stands for the digest
    // length. The value must be rejected before it gets that far, or it would silently be treated
    // as 32 for SHA-256.
    EXPECT_EQ(kryErrorOf([&] {
                  (void)verify(ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, -1));
              }),
              orverr::KRY_UNSUPPORTED_ALGORITHM);

    // Our signature with salt 32 is refused by an OpenSSL verifier expecting 20.
    ORVBuffer ours;
    ORVKRYUtility::signData(privateKeyOf(k),
                            ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 32), view(kData),
                            ours, factory);
    // The two calls are a pair: the first shows that our signature is sound with the salt it
    // claims, and the second that the salt really is 32 bytes long, since a verifier fixed to 20
    // refuses it.
    EXPECT_TRUE(osslVerify(k, {"SHA256", 32, "SHA256"}, kData, ours));
    EXPECT_FALSE(osslVerify(k, {"SHA256", 20, "SHA256"}, kData, ours));
}

TEST(KryPss, RsaPssKeyType) {
    const orvtest::Key& k = orvtest::pooledRsaPss(0);
    ORVKRYAlgorithmFactory factory;
    ORVKRYKey key = publicKeyOf(k);
    // A key whose SubjectPublicKeyInfo carries the PSS algorithm has a type of its own, apart from
    // plain RSA. The type decides which schemes are allowed: using it with PKCS#1 v1.5 below
    // raises an unsupported algorithm, where a plain RSA key would simply give false for a PSS
    // signature.
    EXPECT_EQ(key.keyType(), ORVKRYKeyType::RSA_PSS);
    Bytes sig = osslSign(k, {"SHA256", 32, "SHA256"}, kData);
    auto pss = ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 32);
    EXPECT_TRUE(ORVKRYUtility::verifyData(key, pss, view(kData), view(sig), factory));
    // An RSA-PSS key is restricted to PSS.
    EXPECT_EQ(kryErrorOf([&] {
                  (void)ORVKRYUtility::verifyData(
                      key, ORVKRYSignatureAlgorithm::make(S::RSA_PKCS1, D::SHA256), view(kData),
                      view(sig), factory);
              }),
              orverr::KRY_UNSUPPORTED_ALGORITHM);
}

// The signature value of an ECDSA signature is itself a DER structure of two INTEGERs. Damage to
// that wrapper counts as a bad signature, not as a bad key or an unsupported algorithm, so the
// result is false without an exception. The intact value is checked first to show that the rest of
// the setup works.
TEST(KryEcdsa, MalformedSignatureValueIsFalse) {
    const orvtest::Key& k = orvtest::pooledEc(0, "P-256");
    ORVKRYAlgorithmFactory factory;
    ORVKRYKey key = publicKeyOf(k);
    auto alg = ORVKRYSignatureAlgorithm::make(S::ECDSA, D::SHA256);
    Bytes good = osslSign(k, {"SHA256"}, kData);
    ASSERT_TRUE(ORVKRYUtility::verifyData(key, alg, view(kData), view(good), factory));

    Bytes trailing = good;
    trailing.push_back(0x00);
    Bytes longLength = good; // outer SEQUENCE length one too large
    // The second octet is the complete length because a P-256 signature has at most 70 content
    // octets, below the 128 where the long form begins. With two 32-octet INTEGERs it goes from
    // 0x44 to 0x45 and so promises one octet that is not there.
    longLength[1] = static_cast<unsigned char>(longLength[1] + 1);
    Bytes rawRS(64, 0x11); // r||s without the DER wrapper
    Bytes notSequence = good;
    notSequence[0] = 0x31;
    // This is correct DER, but it holds neither r nor s. The check has to look at the content and
    // not only at the outer tag and length.
    Bytes emptySeq = {0x30, 0x00};
    for (const Bytes* sig : {&trailing, &longLength, &rawRS, &notSequence, &emptySeq}) {
        EXPECT_FALSE(ORVKRYUtility::verifyData(key, alg, view(kData), view(*sig), factory));
    }
}

TEST(KrySignature, KeyNotMatchingSchemeRaises) {
    ORVKRYAlgorithmFactory factory;
    struct Row {
        KeyKind key;
        S scheme;
    };
    const Row rows[] = {{KeyKind::P256, S::RSA_PKCS1}, {KeyKind::RSA, S::ECDSA},
                        {KeyKind::RSA, S::DSA},        {KeyKind::DSA, S::ECDSA},
                        {KeyKind::ED25519, S::ED448},  {KeyKind::ED448, S::ED25519},
                        {KeyKind::P256, S::ED25519},   {KeyKind::ED25519, S::RSA_PSS}};
    // The signature is a dummy of 64 bytes. Its value does not matter, because a mismatch between
    // key and scheme has to be found before the signature is looked at; a false result here would
    // mean that the check came too late.
    Bytes sig(64, 0x01);
    for (const auto& r : rows) {
        ORVKRYKey key = publicKeyOf(keyFor(r.key));
        auto alg = ORVKRYSignatureAlgorithm::make(r.scheme, D::SHA256);
        std::string message;
        EXPECT_EQ(
            kryErrorOf(
                [&] { (void)ORVKRYUtility::verifyData(key, alg, view(kData), view(sig), factory); },
                &message),
            orverr::KRY_UNSUPPORTED_ALGORITHM)
            << static_cast<int>(r.key) << "/" << static_cast<int>(r.scheme);
        // The same error code is also used for a disabled digest and for bad PSS parameters, so
        // the text is checked to be sure that the pairing of key and scheme was the cause.
        EXPECT_NE(message.find("key cannot be used"), std::string::npos) << message;
    }
}

TEST(KrySignature, SigningNeedsAPrivateKey) {
    ORVKRYAlgorithmFactory factory;
    ORVBuffer sig;
    // The buffer is filled beforehand so that an early clear or partial write would show. The four
    // letters are the bytes 6b 65 65 70 compared at the end, and a failed signData has to leave
    // them there.
    sig.assign("keep", 4);
    EXPECT_EQ(kryErrorOf([&] {
                  ORVKRYUtility::signData(publicKeyOf(orvtest::pooledEc(0, "P-256")),
                                          ORVKRYSignatureAlgorithm::make(S::ECDSA, D::SHA256),
                                          view(kData), sig, factory);
              }),
              orverr::KRY_BAD_KEY);
    EXPECT_EQ(hex(sig), "6b656570"); // not overwritten
}

// ---------------------------------------------------------------------------------------------
// Keys

TEST(KryKey, TypesAndSizes) {
    struct Row {
        KeyKind kind;
        ORVKRYKeyType type;
        int bits;
    };
    // The sizes are in bits and are not rounded to whole octets, which P-521 shows: its 521 bits
    // would become 528 if the size were derived from the encoded length.
    const Row rows[] = {
        {KeyKind::RSA, ORVKRYKeyType::RSA, 2048},   {KeyKind::DSA, ORVKRYKeyType::DSA, 2048},
        {KeyKind::P256, ORVKRYKeyType::EC, 256},    {KeyKind::P384, ORVKRYKeyType::EC, 384},
        {KeyKind::P521, ORVKRYKeyType::EC, 521},    {KeyKind::ED25519, ORVKRYKeyType::ED25519, 256},
        {KeyKind::ED448, ORVKRYKeyType::ED448, 456}};
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        const orvtest::Key& k = keyFor(r.kind);
        ORVKRYKey pub = publicKeyOf(k);
        EXPECT_EQ(pub.keyType(), r.type);
        EXPECT_EQ(pub.bits(), r.bits);
        EXPECT_FALSE(pub.isPrivate());
        ORVBuffer spki;
        pub.getPublicKeyInfo(spki);
        EXPECT_EQ(spki.bytes(), k.spki());

        ORVKRYKey fromDer = privateKeyOf(k);
        // The text is kept in a named string because the view passed on the next line only points
        // into it.
        std::string pem = k.pem();
        ORVKRYKey fromPem = ORVKRYKey::fromPrivateKeyPEM(ORVASNCBuffer(std::string_view(pem)));
        // Both private key routes are held to the same result. Exporting the public half from them
        // must give byte for byte the SubjectPublicKeyInfo that the fixture key has, so a private
        // key object can stand in wherever the public key information is needed.
        for (const ORVKRYKey* priv : {&fromDer, &fromPem}) {
            EXPECT_TRUE(priv->isPrivate());
            EXPECT_EQ(priv->keyType(), r.type);
            ORVBuffer privSpki;
            priv->getPublicKeyInfo(privSpki);
            EXPECT_EQ(privSpki.bytes(), k.spki());
        }
    }
}

TEST(KryKey, MoveTransfersOwnership) {
    ORVKRYKey a = publicKeyOf(orvtest::pooledEd25519(0));
    // The raw pointer is remembered to prove that moving hands over the very same EVP_PKEY and
    // does not duplicate it. Ownership passes from a to b and then to c, and a source that kept
    // its pointer would lead to the key being freed twice.
    EVP_PKEY* raw = a.get();
    ORVKRYKey b = std::move(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(a.get(), nullptr); // NOLINT(bugprone-use-after-move): moved-from state is defined
    ORVKRYKey c = publicKeyOf(orvtest::pooledEd448(0));
    // The target already owns an Ed448 key here. Move assignment has to give that key up and take
    // over the new one together with its type, which is why the type is checked after the pointer.
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    EXPECT_EQ(c.keyType(), ORVKRYKeyType::ED25519);
    ORVBuffer spki;
    // A moved-from key holds a null pointer, and using it is defined: it raises KRY_BAD_KEY and
    // does not pass null on.
    EXPECT_EQ(kryErrorOf([&] { a.getPublicKeyInfo(spki); }), orverr::KRY_BAD_KEY);
}

TEST(KryKey, UnparsableKeysRaiseBadKey) {
    const orvtest::Key& k = orvtest::pooledEc(0, "P-256");
    Bytes spki = k.spki();
    Bytes pkcs8 = k.pkcs8();
    Bytes spkiTrailing = spki;
    spkiTrailing.push_back(0x00);
    Bytes spkiTruncated(spki.begin(), spki.end() - 1);
    Bytes spkiBadPoint = spki; // the EC point no longer on the curve
    // The last octet is the low end of the y coordinate. For a given x at most two values of y
    // satisfy the curve equation, so changing one bit moves the point off the curve while its
    // length and form stay valid.
    spkiBadPoint.back() ^= 0x01;
    Bytes pkcs8Trailing = pkcs8;
    pkcs8Trailing.push_back(0x00);
    // These five bytes are well-formed DER, a SEQUENCE holding the INTEGER 0. The parser must
    // refuse them for their structure, not merely because the bytes cannot be read.
    Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};

    struct Row {
        const char* name;
        std::function<void()> parse;
    };
    // The helpers return closures that copy their input. This is necessary because rows such as
    // pub({}) pass temporaries, and the parsing runs much later in the loop, when those
    // temporaries are gone.
    auto pub = [](const Bytes& b) { return [b] { (void)ORVKRYKey::fromPublicKeyInfo(view(b)); }; };
    auto der = [](const Bytes& b) { return [b] { (void)ORVKRYKey::fromPrivateKeyDER(view(b)); }; };
    auto pem = [](std::string s) {
        return [s] { (void)ORVKRYKey::fromPrivateKeyPEM(ORVASNCBuffer(std::string_view(s))); };
    };
    std::string goodPem = k.pem();
    std::string corruptPem = goodPem;
    // Choosing between two letters makes sure that the character really changes whatever stood
    // there. Both belong to the Base64 alphabet, so the text can still be decoded and the damage
    // has to be noticed in the decoded key.
    corruptPem[40] = corruptPem[40] == 'A' ? 'B' : 'A';

    // An encrypted key must be refused without asking for a passphrase.
    std::string encryptedPem;
    {
        BIO* bio = BIO_new(BIO_s_mem());
        // With a null callback OpenSSL takes the last argument as the passphrase string, so the
        // encrypted key is written without asking for anything.
        ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, k.get(), EVP_aes_128_cbc(), nullptr, 0,
                                                nullptr, const_cast<char*>("secret")),
                  1);
        char* p = nullptr;
        // The returned pointer refers to memory owned by the BIO, so the text has to be copied
        // into the string before BIO_free.
        long n = BIO_get_mem_data(bio, &p);
        encryptedPem.assign(p, static_cast<size_t>(n));
        BIO_free(bio);
    }

    const Row rows[] = {
        {"spki empty", pub({})},
        {"spki garbage", pub(garbage)},
        {"spki trailing byte", pub(spkiTrailing)},
        {"spki truncated", pub(spkiTruncated)},
        {"spki point off curve", pub(spkiBadPoint)},
        {"spki given a private key", pub(pkcs8)},
        {"pkcs8 empty", der({})},
        {"pkcs8 garbage", der(garbage)},
        {"pkcs8 trailing byte", der(pkcs8Trailing)},
        {"pkcs8 given a public key", der(spki)},
        {"pem empty", pem("")},
        {"pem no armour", pem("just text")},
        {"pem corrupt body", pem(corruptPem)},
        {"pem encrypted", pem(encryptedPem)},
    };
    for (const auto& r : rows) {
        std::string message;
        EXPECT_EQ(kryErrorOf(r.parse, &message), orverr::KRY_BAD_KEY) << r.name;
        // Each failure must also explain itself, so an empty message is an error in its own right.
        // The row name is printed because a single loop covers the public, PKCS#8 and PEM parsers.
        EXPECT_FALSE(message.empty()) << r.name;
    }
    // The SPKI overload of verifyData reports a bad key the same way.
    ORVKRYAlgorithmFactory factory;
    EXPECT_EQ(kryErrorOf([&] {
                  (void)ORVKRYUtility::verifyData(
                      view(garbage), ORVKRYSignatureAlgorithm::make(S::ECDSA, D::SHA256),
                      view(kData), view(garbage), factory);
              }),
              orverr::KRY_BAD_KEY);
}

// ---------------------------------------------------------------------------------------------
// SubjectPublicKeyInfo parsing: the common key types are built directly from their fields, the
// rest by OpenSSL's general decoder. Both routes must give the key OpenSSL's decoder gives.

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Null means that OpenSSL does not accept the bytes as exactly one key. The decoder moves p past
// what it read, and comparing p with the end catches input with bytes left over, which d2i_PUBKEY
// alone would accept.
PkeyPtr opensslDecode(const Bytes& spki) {
    const unsigned char* p = spki.data();
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (key && p != spki.data() + spki.size())
        key.reset(); // not all bytes read: not one SubjectPublicKeyInfo
    // Refused input is an expected outcome here, but OpenSSL leaves its errors in a queue kept per
    // thread. Emptying the queue keeps them from being taken for the errors of a later call.
    ERR_clear_error();
    return key;
}

Bytes opensslEncode(EVP_PKEY* key) {
    // Starting from a null pointer makes i2d_PUBKEY allocate the output and store its address
    // here. The buffer then belongs to the caller, so it is copied into a Bytes and released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    if (n <= 0)
        throw std::runtime_error("i2d_PUBKEY");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// A fresh EC key whose SubjectPublicKeyInfo is written with the given OpenSSL encoding
// parameter (for example the point format or explicit curve parameters).
orvtest::Key ecKeyEncoded(const char* curve, const char* param, const char* value) {
    // The encoding parameter is stored in the key object itself. Setting it on a pooled key would
    // change the SubjectPublicKeyInfo of each test that shares the key, hence a new one.
    orvtest::Key k = orvtest::ec(curve);
    if (EVP_PKEY_set_utf8_string_param(k.get(), param, value) != 1)
        throw std::runtime_error(std::string("cannot set ") + param);
    return k;
}

// The count of unused bits goes into the BIT STRING as given, which lets a test build a key that
// does not end on an octet boundary. Ordinary keys leave it at 0.
Bytes spkiWith(const Bytes& algorithmId, const Bytes& keyBits, uint8_t unusedBits = 0) {
    return orvtest::seq({algorithmId, orvtest::derBitString(keyBits, unusedBits)});
}

// An Ed25519 SubjectPublicKeyInfo over 32 bytes derived from n (OpenSSL takes any 32 bytes).
Bytes fabricatedEd25519(uint32_t n) {
    // The first four octets carry n, lowest octet first, and the other 28 stay 0x5a: n = 7 gives
    // 07 00 00 00 5a and so on. Different numbers therefore give different key bytes, so the cache
    // tests get as many distinct entries as they want without generating keys.
    Bytes raw(32, 0x5a);
    for (int i = 0; i < 4; ++i)
        raw[static_cast<size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
    return spkiWith(orvtest::seq({orvtest::derOid("1.3.101.112")}), raw);
}

TEST(KrySpki, EveryKeyTypeAgreesWithOpenSSLDecoder) {
    // For this key the input holds a compressed point. The re-encoding further down is therefore
    // compared with what OpenSSL writes after decoding the same bytes, not with the input.
    orvtest::Key compressed =
        ecKeyEncoded("P-256", OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed");
    orvtest::Key k1Curve = orvtest::ec("secp256k1");
    auto m = ORVKRYSignatureAlgorithm::make;
    struct Row {
        const char* name;
        // The row only refers to its key, so the two local keys above must be declared before the
        // table and outlive it. The other rows refer to pooled keys.
        const orvtest::Key& key;
        ORVKRYKeyType type;
        ORVKRYSignatureAlgorithm alg;
        OsslParams ossl;
    };
    const Row rows[] = {
        {"RSA-2048",
         orvtest::pooledRsa(1),
         ORVKRYKeyType::RSA,
         m(S::RSA_PKCS1, D::SHA256),
         {"SHA256"}},
        {"RSA-1024",
         orvtest::pooledRsa(0, 1024),
         ORVKRYKeyType::RSA,
         m(S::RSA_PKCS1, D::SHA1),
         {"SHA1"}},
        {"RSA-PSS key",
         orvtest::pooledRsaPss(0),
         ORVKRYKeyType::RSA_PSS,
         ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 32),
         {"SHA256", 32, "SHA256"}},
        {"DSA", orvtest::pooledDsa(0), ORVKRYKeyType::DSA, m(S::DSA, D::SHA256), {"SHA256"}},
        {"P-256",
         orvtest::pooledEc(1, "P-256"),
         ORVKRYKeyType::EC,
         m(S::ECDSA, D::SHA256),
         {"SHA256"}},
        {"P-384",
         orvtest::pooledEc(1, "P-384"),
         ORVKRYKeyType::EC,
         m(S::ECDSA, D::SHA384),
         {"SHA384"}},
        {"P-521",
         orvtest::pooledEc(1, "P-521"),
         ORVKRYKeyType::EC,
         m(S::ECDSA, D::SHA512),
         {"SHA512"}},
        {"P-256 compressed point",
         compressed,
         ORVKRYKeyType::EC,
         m(S::ECDSA, D::SHA256),
         {"SHA256"}},
        {"secp256k1", k1Curve, ORVKRYKeyType::EC, m(S::ECDSA, D::SHA256), {"SHA256"}},
        {"Ed25519",
         orvtest::pooledEd25519(1),
         ORVKRYKeyType::ED25519,
         m(S::ED25519, D::SHA512),
         {nullptr}},
        {"Ed448", orvtest::pooledEd448(1), ORVKRYKeyType::ED448, m(S::ED448, D::SHA512), {nullptr}},
    };
    ORVKRYAlgorithmFactory factory;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes spki = r.key.spki();
        PkeyPtr theirs = opensslDecode(spki);
        ASSERT_TRUE(theirs);
        ORVKRYKey ours = ORVKRYKey::fromPublicKeyInfo(view(spki));
        // EVP_PKEY_eq returns 1 only for equal keys; 0 and the negative results for keys that
        // cannot be compared must both fail, so the value is compared with 1 and not used as a
        // truth value.
        EXPECT_EQ(EVP_PKEY_eq(ours.get(), theirs.get()), 1);
        EXPECT_EQ(ours.keyType(), r.type);
        EXPECT_EQ(ours.bits(), EVP_PKEY_get_bits(theirs.get()));
        EXPECT_FALSE(ours.isPrivate());
        ORVBuffer again;
        ours.getPublicKeyInfo(again);
        EXPECT_EQ(again.bytes(), opensslEncode(theirs.get()));

        // The key verifies what the private key signed, and nothing else.
        const Bytes sig = osslSign(r.key, r.ossl, kData);
        // Equal fields are not enough proof for a key that was assembled by hand, since it could
        // still lack something that is needed in use. The signature check runs the key through a
        // real verification, once with the right data and once with a changed bit.
        EXPECT_TRUE(ORVKRYUtility::verifyData(ours, r.alg, view(kData), view(sig), factory));
        Bytes other = kData;
        other[0] ^= 0x01;
        EXPECT_FALSE(ORVKRYUtility::verifyData(ours, r.alg, view(other), view(sig), factory));
    }
}

TEST(KrySpki, DirectlyBuiltKeysReencodeToTheirInput) {
    for (const orvtest::Key* k :
         {&orvtest::pooledRsa(2), &orvtest::pooledEc(2, "P-256"), &orvtest::pooledEc(2, "P-384"),
          &orvtest::pooledEc(2, "P-521"), &orvtest::pooledEd25519(2), &orvtest::pooledEd448(2)}) {
        const Bytes spki = k->spki();
        ORVBuffer again;
        ORVKRYKey::fromPublicKeyInfo(view(spki)).getPublicKeyInfo(again);
        // Here the output is compared with the input itself and not with OpenSSL's encoding, so a
        // key in this list has to come back unchanged to the last byte.
        EXPECT_EQ(again.bytes(), spki) << orvtest::toHex(spki);
    }
}

// Forms OpenSSL's decoder accepts or refuses that the direct route leaves to it: the outcome
// is OpenSSL's.
TEST(KrySpki, FormsLeftToTheGeneralDecoderKeepItsOutcome) {
    using namespace orvtest;
    const Bytes ecAlg = seq({derOid("1.2.840.10045.2.1"), derOid("1.2.840.10045.3.1.7")});
    const Bytes point = pooledEc(0, "P-256").publicKeyBits();
    const Bytes edAlg = seq({derOid("1.3.101.112")});
    const Bytes edRaw = pooledEd25519(0).publicKeyBits();
    // The table states no expected results. The loop asks OpenSSL's decoder about each row and
    // requires the same outcome, so a row may be accepted or refused. A change in which of the two
    // code paths handles a form must not be visible to callers.
    const struct {
        const char* name;
        Bytes spki;
    } rows[] = {
        {"P-256 point at infinity", spkiWith(ecAlg, {0x00})},
        {"P-256 point one octet short", spkiWith(ecAlg, Bytes(point.begin(), point.end() - 1))},
        {"P-256 hybrid point form",
         [&] {
             Bytes p = point;
             // The hybrid form writes both coordinates like the uncompressed one but repeats the
             // parity of y in the first octet: 0x06 for an even y and 0x07 for an odd one. The
             // last octet of the point holds that lowest bit, so the marker built here agrees with
             // y.
             p[0] = static_cast<unsigned char>(0x06 | (p.back() & 1));
             return spkiWith(ecAlg, p);
         }()},
        {"EC without curve parameters", spkiWith(seq({derOid("1.2.840.10045.2.1")}), point)},
        {"EC with NULL curve parameters",
         spkiWith(seq({derOid("1.2.840.10045.2.1"), derNull()}), point)},
        {"EC on an unknown curve OID",
         spkiWith(seq({derOid("1.2.840.10045.2.1"), derOid("1.2.3.4")}), point)},
        {"Ed25519 with NULL parameters", spkiWith(seq({derOid("1.3.101.112"), derNull()}), edRaw)},
        {"Ed25519 key 31 octets", spkiWith(edAlg, Bytes(edRaw.begin(), edRaw.end() - 1))},
        {"Ed25519 key 33 octets", spkiWith(edAlg, concat({edRaw, {0x00}}))},
        {"Ed448 key of Ed25519 length", spkiWith(seq({derOid("1.3.101.113")}), edRaw)},
        {"unknown algorithm", spkiWith(seq({derOid("1.2.3.4.5")}), {0x30, 0x00})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        PkeyPtr theirs = opensslDecode(r.spki);
        std::string message;
        std::unique_ptr<ORVKRYKey> ours;
        const int error = kryErrorOf(
            [&] { ours = std::make_unique<ORVKRYKey>(ORVKRYKey::fromPublicKeyInfo(view(r.spki))); },
            &message);
        if (theirs) {
            // This has to be an ASSERT: if parsing raised, the pointer is still null and the
            // comparison on the next line would dereference it.
            ASSERT_EQ(error, 0) << message;
            EXPECT_EQ(EVP_PKEY_eq(ours->get(), theirs.get()), 1);
        } else {
            EXPECT_EQ(error, orverr::KRY_BAD_KEY);
            EXPECT_FALSE(message.empty());
        }
    }
}

TEST(KrySpki, MalformedOrUnfitKeysAreRefused) {
    using namespace orvtest;
    const Bytes rsaOid = derOid("1.2.840.113549.1.1.1");
    const Bytes rsaAlg = seq({rsaOid, derNull()});
    const std::vector<Bytes> rsaFields = splitSequence(pooledRsa(0).publicKeyBits());
    const Bytes modulus = rsaFields.at(0), exponent = rsaFields.at(1);
    // The header skipped here is the tag, the long-form marker and two length octets. A 2048-bit
    // modulus has 256 octets with the top bit set, so a 0x00 goes in front to keep it positive and
    // the content is 257 octets. The "negative" row drops that 0x00, and the "redundant leading
    // zero" row adds a second one.
    const Bytes modulusContent(modulus.begin() + 4, modulus.end()); // 02 82 01 01 00 c...
    ASSERT_EQ(modulusContent.size(), 257u);
    auto rsaKey = [&](std::initializer_list<Bytes> fields) {
        return spkiWith(rsaAlg, seq(fields));
    };

    const Bytes ecAlg = seq({derOid("1.2.840.10045.2.1"), derOid("1.2.840.10045.3.1.7")});
    // The last octet of an uncompressed point is the low end of y, so flipping its lowest bit
    // leaves a key of correct length and form whose point no longer satisfies the curve equation.
    auto offCurve = [](const Key& k) {
        Bytes spki = k.spki();
        spki.back() ^= 0x01;
        return spki;
    };
    // One form octet and two 32-octet coordinates make 65. With x and y both zero the curve
    // equation reduces to b = 0, which is not true of P-256, so a proper curve check refuses this
    // point without special treatment.
    Bytes zeroPoint(65, 0x00);
    zeroPoint[0] = 0x04;

    const Bytes good = pooledEd25519(0).spki();
    // Skipping two octets assumes a one-octet length, which the assertion below guarantees. An
    // Ed25519 key has 42 content octets, so its header is 30 2a; the long-form row writes 30 81
    // 2a, a length that BER permits but DER does not.
    const Bytes goodContent(good.begin() + 2, good.end());
    ASSERT_LT(goodContent.size(), 0x80u);
    const std::vector<Bytes> goodFields = splitSequence(good);
    const Bytes& goodAlg = goodFields.at(0);
    // The three octets left out are the tag, the length and the count of unused bits (03 21 00),
    // which leaves the 32 raw key octets for the rows to wrap again in faulty ways.
    const Bytes goodBits(goodFields.at(1).begin() + 3, goodFields.at(1).end());

    // Most rows break one rule in an otherwise good key, so a parser that skips that rule accepts
    // the row and fails the test. For the BIT STRING, the unused-bit count must be at most 7, must
    // be 0 when no octets follow, and the unused bits must be zero: a count of 1 with a last octet
    // of 0x01 breaks the last of these.
    const struct {
        const char* name;
        Bytes spki;
    } rows[] = {
        // rsaEncryption requires NULL parameters (OpenSSL's decoder takes any).
        {"RSA without parameters", spkiWith(seq({rsaOid}), pooledRsa(0).publicKeyBits())},
        {"RSA parameters an INTEGER",
         spkiWith(seq({rsaOid, derInteger(0)}), pooledRsa(0).publicKeyBits())},
        {"RSA parameters an OID",
         spkiWith(seq({rsaOid, derOid("1.2.840.10045.3.1.7")}), pooledRsa(0).publicKeyBits())},
        {"RSA parameters a SEQUENCE",
         spkiWith(seq({rsaOid, seq({})}), pooledRsa(0).publicKeyBits())},
        {"RSA NULL with content",
         spkiWith(seq({rsaOid, tlv(0x05, {0x00})}), pooledRsa(0).publicKeyBits())},
        // The RSAPublicKey inside.
        {"RSA modulus negative",
         rsaKey(
             {derIntegerRaw(Bytes(modulusContent.begin() + 1, modulusContent.end())), exponent})},
        {"RSA modulus with a redundant leading zero",
         rsaKey({derIntegerRaw(concat({{0x00}, modulusContent})), exponent})},
        {"RSA modulus zero", rsaKey({derIntegerRaw({0x00}), exponent})},
        {"RSA exponent zero", rsaKey({modulus, derIntegerRaw({0x00})})},
        {"RSA exponent negative", rsaKey({modulus, derInteger(-3)})},
        {"RSA exponent missing", rsaKey({modulus})},
        {"RSA third INTEGER", rsaKey({modulus, exponent, derInteger(1)})},
        {"RSA exponent an OCTET STRING", rsaKey({modulus, derOctetString({0x01, 0x00, 0x01})})},
        {"RSA bytes after the RSAPublicKey",
         spkiWith(rsaAlg, concat({pooledRsa(0).publicKeyBits(), {0x00}}))},
        {"RSA key not a whole number of octets",
         spkiWith(rsaAlg, concat({pooledRsa(0).publicKeyBits(), {0x80}}), 7)},
        // EC points the direct route builds must lie on their curve.
        {"P-256 point off the curve", offCurve(pooledEc(0, "P-256"))},
        {"P-384 point off the curve", offCurve(pooledEc(0, "P-384"))},
        {"P-521 point off the curve", offCurve(pooledEc(0, "P-521"))},
        {"P-256 point (0, 0)", spkiWith(ecAlg, zeroPoint)},
        // Strict DER for every key.
        {"trailing byte", concat({good, {0x00}})},
        {"truncated", Bytes(good.begin(), good.end() - 1)},
        {"outer SET", tlv(0x31, goodContent)},
        {"outer length in long form",
         tlvWithLength(0x30, {0x81, static_cast<unsigned char>(goodContent.size())}, goodContent)},
        {"outer length with a leading zero octet",
         tlvWithLength(0x30, derLengthLong(goodContent.size(), 2), goodContent)},
        {"outer length indefinite", tlvIndefinite(0x30, goodContent)},
        {"high tag number", concat({{0x3f, 0x10}, derLength(goodContent.size()), goodContent})},
        {"key a constructed BIT STRING", seq({goodAlg, tlv(0x23, derBitString(goodBits))})},
        {"key an OCTET STRING", seq({goodAlg, derOctetString(goodBits)})},
        {"key BIT STRING without unused-bits octet", seq({goodAlg, tlv(0x03, {})})},
        {"key BIT STRING with 8 unused bits",
         seq({goodAlg, tlv(0x03, concat({{0x08}, goodBits}))})},
        {"key BIT STRING empty with unused bits", seq({goodAlg, tlv(0x03, {0x03})})},
        {"key BIT STRING with set padding bits",
         seq({goodAlg, tlv(0x03, concat({{0x01}, Bytes(31, 0x5a), {0x01}}))})},
        {"field after the key", seq({goodAlg, derBitString(goodBits), derNull()})},
        {"key missing", seq({goodAlg})},
        {"algorithm OID empty", seq({seq({tlv(0x06, {})}), derBitString(goodBits)})},
        {"algorithm not an OID", seq({seq({derInteger(1)}), derBitString(goodBits)})},
        {"algorithm with two parameters",
         seq({seq({derOid("1.3.101.112"), derNull(), derNull()}), derBitString(goodBits)})},
        {"algorithm parameters truncated",
         seq({seq({derOid("1.3.101.112"), Bytes{0x05, 0x02, 0x00}}), derBitString(goodBits)})},
        {"empty SEQUENCE", seq({})},
    };
    // One factory serves the whole table, so a single refused key that got into its cache would
    // still be there for the size check after the loop.
    ORVKRYAlgorithmFactory factory;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string message;
        EXPECT_EQ(kryErrorOf([&] { (void)ORVKRYKey::fromPublicKeyInfo(view(r.spki)); }, &message),
                  orverr::KRY_BAD_KEY);
        EXPECT_FALSE(message.empty());
        // Through the key cache the same, and nothing is stored.
        EXPECT_EQ(kryErrorOf([&] { (void)factory.getPublicKey(view(r.spki)); }),
                  orverr::KRY_BAD_KEY);
    }
    EXPECT_EQ(factory.keyCache().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The key cache

TEST(KryKeyCache, SameBytesGiveTheSameKeyOtherBytesAnother) {
    ORVKRYKeyCache cache;
    const Bytes a = orvtest::pooledEc(0, "P-256").spki();
    const Bytes aCopy = a; // equal bytes elsewhere in memory
    const Bytes b = orvtest::pooledEc(1, "P-256").spki();
    std::shared_ptr<const ORVKRYKey> first = cache.get(view(a));
    ASSERT_TRUE(first);
    // Equal bytes at another address must give the same object, so the cache has to compare
    // contents and not pointers.
    EXPECT_EQ(cache.get(view(aCopy)).get(), first.get());
    std::shared_ptr<const ORVKRYKey> other = cache.get(view(b));
    EXPECT_NE(other.get(), first.get());
    ORVBuffer spki;
    other->getPublicKeyInfo(spki);
    EXPECT_EQ(spki.bytes(), b);
    first->getPublicKeyInfo(spki);
    EXPECT_EQ(spki.bytes(), a);
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // The old key is still held by first, so its address cannot be reused by the new one. A
    // different pointer is therefore real evidence that the key was parsed again.
    EXPECT_NE(cache.get(view(a)).get(), first.get()); // parsed again after clear
}

TEST(KryKeyCache, BoundedAndTheLeastRecentlyUsedGoesFirst) {
    ORVKRYKeyCache cache(3);
    EXPECT_EQ(cache.capacity(), 3u);
    std::vector<Bytes> spki;
    for (uint32_t i = 0; i < 6; ++i)
        spki.push_back(fabricatedEd25519(i));
    // These are plain pointers, taken from shared pointers that end with the statement. They stay
    // valid only while the cache keeps the entries, so only keys that are known to be present are
    // compared.
    std::vector<const ORVKRYKey*> seen;
    for (int i = 0; i < 3; ++i)
        seen.push_back(cache.get(view(spki[static_cast<size_t>(i)])).get());
    EXPECT_EQ(cache.get(view(spki[0])).get(), seen[0]); // 0 used last: 1 is now the oldest
    (void)cache.get(view(spki[3]));                     // evicts 1
    EXPECT_EQ(cache.size(), 3u);
    // A hit counts as use and reorders the entries. From the oldest to the newest they are 2, 0, 3
    // here; this lookup makes it 2, 3, 0 and the next one 3, 0, 2. Key 4 therefore pushes out 3,
    // and key 5 pushes out 0.
    EXPECT_EQ(cache.get(view(spki[0])).get(), seen[0]);
    EXPECT_EQ(cache.get(view(spki[2])).get(), seen[2]);
    (void)cache.get(view(spki[4])); // evicts 3, the oldest now
    (void)cache.get(view(spki[5])); // evicts 0
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.get(view(spki[2])).get(), seen[2]); // kept throughout

    // The factory's cache has the default bound.
    ORVKRYAlgorithmFactory factory;
    EXPECT_EQ(factory.keyCache().capacity(), ORVKRYKeyCache::DEFAULT_CAPACITY);
    // Forty keys more than fit are requested, each with different bytes, so the cache has to evict
    // while it fills. The size must then equal the bound exactly: less would mean entries were
    // dropped too early, more that the bound is not kept.
    for (uint32_t i = 0; i < ORVKRYKeyCache::DEFAULT_CAPACITY + 40; ++i)
        (void)factory.getPublicKey(view(fabricatedEd25519(i)));
    EXPECT_EQ(factory.keyCache().size(), ORVKRYKeyCache::DEFAULT_CAPACITY);
}

TEST(KryKeyCache, EvictedKeysStayUsableByTheirHolders) {
    ORVKRYKeyCache cache(1);
    const orvtest::Key& k = orvtest::pooledEd25519(3);
    std::shared_ptr<const ORVKRYKey> held = cache.get(view(k.spki()));
    (void)cache.get(view(fabricatedEd25519(7))); // evicts the held key
    EXPECT_EQ(cache.size(), 1u);
    ORVKRYAlgorithmFactory factory;
    const Bytes sig = osslSign(k, {nullptr}, kData);
    // The cache has already let go of this key, so the shared pointer held by the test is its
    // remaining owner here. Verification must still work, which is why callers hold a shared
    // pointer while they use a key.
    EXPECT_TRUE(ORVKRYUtility::verifyData(*held,
                                          ORVKRYSignatureAlgorithm::make(S::ED25519, D::SHA512),
                                          view(kData), view(sig), factory));
    // The key is still held, so the cache cannot return a new object at the same address by
    // chance. Differing pointers show that eviction really removed the entry.
    EXPECT_NE(cache.get(view(k.spki())).get(), held.get()); // parsed anew
}

// A capacity of zero switches storing off but not parsing. Each lookup gives a usable key owned by
// the caller alone, and with both held at once the two addresses must differ.
TEST(KryKeyCache, ZeroCapacityStoresNothing) {
    ORVKRYKeyCache cache(0);
    const Bytes spki = orvtest::pooledEd25519(0).spki();
    std::shared_ptr<const ORVKRYKey> a = cache.get(view(spki));
    std::shared_ptr<const ORVKRYKey> b = cache.get(view(spki));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(cache.size(), 0u);
}

// Threads verify through one cache that is too small for the keys they use, so keys are
// parsed, shared and evicted while others verify with them.
TEST(KryKeyCache, ConcurrentUse) {
    // Keys and signatures are prepared on the main thread before the others start. From then on
    // the threads only read them, so this data needs no lock.
    struct Signer {
        const orvtest::Key* key;
        ORVKRYSignatureAlgorithm alg;
        Bytes spki, sig;
    };
    auto m = ORVKRYSignatureAlgorithm::make;
    std::vector<Signer> signers;
    for (int i = 0; i < 4; ++i)
        signers.push_back({&orvtest::pooledEc(i, "P-256"), m(S::ECDSA, D::SHA256), {}, {}});
    for (int i = 0; i < 3; ++i)
        signers.push_back({&orvtest::pooledRsa(i), m(S::RSA_PKCS1, D::SHA256), {}, {}});
    for (int i = 0; i < 3; ++i)
        signers.push_back({&orvtest::pooledEd25519(i), m(S::ED25519, D::SHA512), {}, {}});
    for (Signer& s : signers) {
        s.spki = s.key->spki();
        s.sig = osslSign(*s.key, {s.alg.scheme == S::ED25519 ? nullptr : "SHA256"}, kData);
    }

    ORVKRYAlgorithmFactory factory; // each thread verifies through a copy: one shared cache
    ORVKRYKeyCache small(4);        // fewer places than keys: evictions while others verify
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // The threads only count, and the checks run after the joins on the main thread. Counting
    // successes as well as failures shows that the work was really done.
    std::atomic<int> wrong{0};
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Everything
        // else is captured by reference and must outlive the threads, which the joins below
        // ensure.
        threads.emplace_back([&, t] {
            std::unique_ptr<ORVKRYAlgorithmFactory> mine = factory.copy();
            Bytes tampered = kData;
            tampered.back() ^= 0x01;
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts at a different signer and moves on by one each round: thread
                // 3 begins with signer 3 and returns to it after ten rounds. The 40 rounds take
                // each thread through the ten signers four times, and neighbouring threads keep
                // asking for different keys.
                const Signer& s = signers[static_cast<size_t>(t + round) % signers.size()];
                try {
                    const bool good = ORVKRYUtility::verifyData(view(s.spki), s.alg, view(kData),
                                                                view(s.sig), *mine);
                    const bool bad = ORVKRYUtility::verifyData(view(s.spki), s.alg, view(tampered),
                                                               view(s.sig), *mine);
                    // The shared pointer keeps the key alive through the verification below, even
                    // if another thread evicts it from the small cache in the meantime.
                    std::shared_ptr<const ORVKRYKey> key = small.get(view(s.spki));
                    const bool viaSmall =
                        ORVKRYUtility::verifyData(*key, s.alg, view(kData), view(s.sig), *mine);
                    if (!good || bad || !viaSmall)
                        ++wrong;
                    else
                        ++verified;
                } catch (...) {
                    // An exception that left the thread function would end the whole program
                    // through std::terminate, so it is counted as a wrong result.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // With 8 threads and 40 rounds, 320 rounds must have succeeded. A thread that stopped early
    // would leave this number short even with no wrong result counted.
    EXPECT_EQ(verified.load(), kThreads * kRounds);
    EXPECT_LE(small.size(), 4u);
    // The threads verified through copies, yet the keys are found in the cache of the factory they
    // were copied from. The exact number also shows that threads asking for the same new key at
    // once do not leave duplicate entries.
    EXPECT_EQ(factory.keyCache().size(), signers.size());
    // After all that, each key is still one object per bytes.
    for (const Signer& s : signers)
        EXPECT_EQ(factory.getPublicKey(view(s.spki)).get(),
                  factory.getPublicKey(view(Bytes(s.spki))).get());
}

TEST(KryFactory, CopiesShareTheKeyCacheAndOutliveTheOriginal) {
    const orvtest::Key& k = orvtest::pooledRsa(3);
    const Bytes spki = k.spki();
    const Bytes sig = osslSign(k, {"SHA256"}, kData);
    const auto alg = ORVKRYSignatureAlgorithm::make(S::RSA_PKCS1, D::SHA256);

    auto original = std::make_unique<ORVKRYAlgorithmFactory>();
    // Only the address is kept, as the shared pointer ends with this statement. It stays valid
    // because the shared cache holds the key, also after the original factory is gone.
    const ORVKRYKey* parsed = original->getPublicKey(view(spki)).get();
    std::unique_ptr<ORVKRYAlgorithmFactory> copied = original->copy();
    ORVKRYAlgorithmFactory constructed(*original);
    ORVKRYAlgorithmFactory assigned;
    (void)assigned.getPublicKey(view(orvtest::pooledEd25519(0).spki())); // its own, replaced
    // The assigned factory gives up its own cache together with the Ed25519 key stored in it and
    // joins that of the original. The caches themselves are compared by address below, because
    // equal contents would not prove that they are shared.
    assigned = *original;
    EXPECT_EQ(&assigned.keyCache(), &original->keyCache());
    EXPECT_EQ(&constructed.keyCache(), &original->keyCache());
    EXPECT_EQ(&copied->keyCache(), &original->keyCache());

    // Destroying the original must not destroy the cache, which now belongs to the three remaining
    // factories together. Getting the same key address from each of them afterwards shows that the
    // entry survived and was not parsed again.
    original.reset();
    for (ORVKRYAlgorithmFactory* f : {copied.get(), &constructed, &assigned}) {
        EXPECT_EQ(f->getPublicKey(view(spki)).get(), parsed);
        EXPECT_TRUE(ORVKRYUtility::verifyData(view(spki), alg, view(kData), view(sig), *f));
        EXPECT_NE(f->createDigest(D::SHA256), nullptr);
    }
    // An unrelated factory has a cache of its own.
    ORVKRYAlgorithmFactory fresh;
    EXPECT_NE(fresh.getPublicKey(view(spki)).get(), parsed);
}

// One key object verifying with many schemes keeps each scheme's parameters apart, also
// beyond the number of schemes it keeps prepared, and a digest refused later stays refused.
TEST(KrySignature, OneKeyManySchemesStaysExact) {
    const orvtest::Key& k = orvtest::pooledRsa(0);
    ORVKRYAlgorithmFactory factory;
    std::shared_ptr<const ORVKRYKey> key = factory.getPublicKey(view(k.spki()));
    std::vector<Family> rsaFamilies;
    for (const Family& f : families())
        if (f.key == KeyKind::RSA)
            rsaFamilies.push_back(f);
    rsaFamilies.push_back({"PSS-SHA256-20",
                           KeyKind::RSA,
                           ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA256, 20),
                           {"SHA256", 20, "SHA256"}});
    // This scheme differs from the one before it only in the mask digest. If prepared state were
    // looked up by message digest and salt length alone, the two would be mixed up and one would
    // accept the other's signature.
    rsaFamilies.push_back({"PSS-SHA256-20-mgfSHA1",
                           KeyKind::RSA,
                           ORVKRYSignatureAlgorithm::rsaPss(D::SHA256, D::SHA1, 20),
                           {"SHA256", 20, "SHA1"}});
    rsaFamilies.push_back({"PSS-SHA384-48",
                           KeyKind::RSA,
                           ORVKRYSignatureAlgorithm::rsaPss(D::SHA384, D::SHA384, 48),
                           {"SHA384", 48, "SHA384"}});
    // The eight RSA rows from families() and the three added here make eleven. The assertion keeps
    // the list above eight, so that later changes to the table do not shrink it until the test no
    // longer exercises more schemes than are kept prepared.
    ASSERT_GT(rsaFamilies.size(), 8u);
    std::vector<Bytes> sigs;
    for (const Family& f : rsaFamilies)
        sigs.push_back(osslSign(k, f.ossl, kData));

    // In the first pass each scheme is new to the key. The second starts again at the first scheme
    // after ten others were used, so state that was dropped has to be rebuilt correctly. Each pass
    // tries 11 schemes on 11 signatures, 121 verifications.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < rsaFamilies.size(); ++i) {
            for (size_t j = 0; j < rsaFamilies.size(); ++j) {
                // A signature verifies under its own scheme only (PKCS#1 signatures are
                // deterministic, so no two schemes share one).
                const bool expected = i == j;
                EXPECT_EQ(ORVKRYUtility::verifyData(*key, rsaFamilies[i].alg, view(kData),
                                                    view(sigs[j]), factory),
                          expected)
                    << "pass " << pass << ": " << rsaFamilies[i].name << " on "
                    << rsaFamilies[j].name;
            }
        }
    }
    // By now the key has verified many times with SHA-256 through this factory. The refusal must
    // be checked on each use, since state kept with the key could otherwise bypass it. Index 2 is
    // the RSA with SHA-256 row.
    factory.disable(D::SHA256);
    EXPECT_EQ(kryErrorOf([&] {
                  (void)ORVKRYUtility::verifyData(*key, rsaFamilies[2].alg, view(kData),
                                                  view(sigs[2]), factory);
              }),
              orverr::KRY_UNSUPPORTED_ALGORITHM);
    // A factory that allows the digest still verifies with the same key object.
    ORVKRYAlgorithmFactory other;
    // The refusal belongs to the factory and must not be recorded in the shared key object, or one
    // user's settings would affect another's.
    EXPECT_TRUE(
        ORVKRYUtility::verifyData(*key, rsaFamilies[2].alg, view(kData), view(sigs[2]), other));
}

// A certificate's key: parsed once per certificate object, and through a factory shared by
// every certificate with the same key bytes.
TEST(KryCertificateKey, ComesFromTheFactoryCache) {
    using namespace orvtest;
    const Key& rootKey = pooledEc(0, "P-256");
    const Key& leafKey = pooledRsa(1);
    const Name rootName = dn({{"CN", "Key Cache Root"}});
    const Bytes rootDer = makeCert(caCert(rootName, rootKey));
    const Bytes leafDer =
        makeCert(endEntityCert(dn({{"CN", "Key Cache Leaf"}}), leafKey, rootKey, rootName));
    // A decoding failure throws and does not return null, so the later lines can use the
    // certificates without checking. The result is a new object each time, which lets the test
    // hold several copies of one certificate.
    auto decode = [](const Bytes& der) {
        auto cert = std::make_unique<ORVASNx509Certificate>();
        if (ORVASNUtility::setDEREncoding(view(der), *cert) != 0)
            throw std::runtime_error("cannot decode the test certificate");
        return cert;
    };
    auto rootA = decode(rootDer), rootB = decode(rootDer), leaf = decode(leafDer);

    ORVKRYAlgorithmFactory factory;
    const ORVKRYKey& fromA = rootA->publicKey(factory);
    EXPECT_EQ(&rootB->publicKey(factory), &fromA); // two copies, one parsed key
    // The call without a factory returns the key that the certificate has kept from the earlier
    // call, so it is the same object and no second parse takes place.
    EXPECT_EQ(&rootA->publicKey(), &fromA);        // kept by the certificate
    EXPECT_EQ(factory.getPublicKey(view(rootKey.spki())).get(), &fromA);
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*leaf, *rootB, factory));
    EXPECT_TRUE(ORVKRYUtility::isSelfSigned(*rootA, factory));
    // Only the root's key has been stored. Checking the leaf's signature needs the issuer's key
    // alone, so the RSA key of the leaf has not been parsed at this point.
    EXPECT_EQ(factory.keyCache().size(), 1u);

    // Without a factory the certificate parses its own.
    auto rootC = decode(rootDer);
    EXPECT_NE(&rootC->publicKey(), &fromA);

    // Another certificate read into the object brings its own key.
    ASSERT_EQ(rootA->read(view(leafDer)), 0);
    ORVBuffer spki;
    // The object kept the root's key until the read above replaced its contents. The kept key has
    // to go at the same time, or signatures would be checked with the key of a certificate that is
    // no longer there.
    rootA->publicKey(factory).getPublicKeyInfo(spki);
    EXPECT_EQ(spki.bytes(), leafKey.spki());
    // The two entries are the root's key and the leaf's key. The key that rootC parsed without a
    // factory is not among them.
    EXPECT_EQ(factory.keyCache().size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Random data and Base64

TEST(KryRandom, LengthAndFreshness) {
    ORVKRYAlgorithmFactory factory;
    ORVBuffer a, b;
    ORVKRYUtility::generateRandomData(a, 32, factory);
    ORVKRYUtility::generateRandomData(b, 32, factory);
    EXPECT_EQ(a.getLength(), 32u);
    EXPECT_EQ(b.getLength(), 32u);
    // Two independent 32-byte values are equal with a probability of 1 in 2^256, so a match would
    // mean that the output is constant or was not written.
    EXPECT_NE(a.bytes(), b.bytes());
    ORVKRYUtility::generateRandomData(a, 8, factory);
    EXPECT_EQ(a.getLength(), 8u); // replaced, not appended
    // A request for no bytes is valid and empties the buffer; the eight bytes from the call before
    // must not remain.
    ORVKRYUtility::generateRandomData(a, 0, factory);
    EXPECT_EQ(a.getLength(), 0u);
}

std::string b64(const std::string& in) {
    ORVBuffer out;
    ORVKRYUtility::encodeData_BASE64(ORVASNCBuffer(std::string_view(in)), out);
    // The text is copied into a string because the view points into a buffer that ends with this
    // function.
    return std::string(out.get().view());
}

TEST(KryBase64, KnownVectors) {
    // RFC 4648 section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    ORVKRYAlgorithmFactory factory;
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(b64(plain), text);
        ORVBuffer out;
        ASSERT_TRUE(
            ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(std::string_view(text)), out, factory));
        EXPECT_EQ(std::string(out.get().view()), plain);
    }
    // The high alphabet characters.
    EXPECT_EQ(b64("\xfb\xff\xbf"), "+/+/");
}

TEST(KryBase64, RoundTripAllLengthsAndBytes) {
    ORVKRYAlgorithmFactory factory;
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    // Lengths 0 to 8 are taken one by one, and then the step is 37: 45, 82, 119 and so on up to
    // 230. Since 37 leaves 1 when divided by 3, the lengths keep going through the three padding
    // cases.
    for (size_t n = 0; n <= all.size(); n += (n < 8 ? 1 : 37)) {
        ORVBuffer text, back;
        ORVKRYUtility::encodeData_BASE64(ORVASNCBuffer(all.data(), n), text, factory);
        // Each started group of three bytes gives four characters, and the integer division rounds
        // up because of the added 2: for n = 8 it is 10 / 3 = 3, times 4 = 12. The multiplication
        // has to come last.
        EXPECT_EQ(text.getLength(), (n + 2) / 3 * 4);
        // The encoder must write one unbroken line even when the output is long. The 230-byte
        // input gives 308 characters, well past the lengths at which PEM and MIME encoders wrap.
        EXPECT_EQ(text.get().view().find_first_of("\r\n "), std::string_view::npos);
        ASSERT_TRUE(ORVKRYUtility::decodeData_BASE64(text.get(), back, factory)) << n;
        EXPECT_EQ(back.bytes(), Bytes(all.begin(), all.begin() + static_cast<long>(n)));
    }
}

TEST(KryBase64, WhitespaceAcceptedOtherInputRejected) {
    // Whitespace may stand before, between and after the groups and also inside one, as in
    // "Zm\t9v". It is skipped before the characters are counted into groups of four, and text made
    // of whitespace alone decodes to nothing successfully.
    const std::pair<const char*, const char*> accepted[] = {
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {"Zm9v\nYmFy", "foobar"},
        {" Zm9v YmE= ", "fooba"},
        {"Zm\t9v", "foo"},
        {"\n", ""},
    };
    for (const auto& [text, plain] : accepted) {
        ORVBuffer out;
        EXPECT_TRUE(ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(std::string_view(text)), out))
            << text;
        EXPECT_EQ(std::string(out.get().view()), plain) << text;
    }
    const char* rejected[] = {
        "Zm9",        // partial group
        "Zm9vY",      // partial group after a whole one
        "Zg=",        // padding cut short
        "Z===",       // too much padding
        "====",       // padding only
        "=Zg=",       // padding first
        "Zg=a",       // data inside the padding
        "Zg==Zg==",   // data after the final group
        "Zg==\nZm8=", // likewise across a line break
        "Zm9v!",      // not in the alphabet
        "Zm-v",       // URL-safe alphabet
        "Zm_v",
        "Zm9v\x01",     // control character
        "Zm9v\xc3\xa4", // non-ASCII
        "Zm9v\v",       // vertical tab is not accepted whitespace
    };
    for (const char* text : rejected) {
        ORVBuffer out;
        // The output is filled beforehand because several of these inputs begin with a good group.
        // A decoder that wrote as it went would already have replaced the contents when it met the
        // error.
        out.assign("keep", 4);
        EXPECT_FALSE(ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(std::string_view(text)), out))
            << text;
        EXPECT_EQ(std::string(out.get().view()), "keep") << text;
    }
    // A NUL inside the text is rejected too, not taken as the end.
    const char withNul[] = {'Z', 'm', '9', 'v', '\0', 'Y', 'm', 'F', 'y'};
    ORVBuffer out;
    // The array has nine characters and no terminator, and its full size is passed. The parts on
    // both sides of the NUL are complete groups, so a decoder that stopped at the NUL would report
    // success with only "foo".
    EXPECT_FALSE(ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(withNul, sizeof withNul), out));
}

} // namespace
