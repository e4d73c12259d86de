// Signature verification and signing over the prepared contexts of a key.
#include "orvkry_internal.h"

#include <openssl/rsa.h>

#include <string>
#include <utility>

using orvkry::fail;
using orvkry::MdCtxPtr;

namespace {

const char* schemeName(ORVKRYSignatureScheme s) {
    switch (s) {
    case ORVKRYSignatureScheme::RSA_PKCS1:
        return "RSA PKCS#1 v1.5";
    case ORVKRYSignatureScheme::RSA_PSS:
        return "RSASSA-PSS";
    case ORVKRYSignatureScheme::DSA:
        return "DSA";
    case ORVKRYSignatureScheme::ECDSA:
        return "ECDSA";
    case ORVKRYSignatureScheme::ED25519:
        return "Ed25519";
    case ORVKRYSignatureScheme::ED448:
        return "Ed448";
    }
    return "unknown scheme";
}

const char* keyTypeName(ORVKRYKeyType t) {
    switch (t) {
    case ORVKRYKeyType::RSA:
        return "RSA";
    case ORVKRYKeyType::RSA_PSS:
        return "RSA-PSS";
    case ORVKRYKeyType::DSA:
        return "DSA";
    case ORVKRYKeyType::EC:
        return "EC";
    case ORVKRYKeyType::ED25519:
        return "Ed25519";
    case ORVKRYKeyType::ED448:
        return "Ed448";
    case ORVKRYKeyType::OTHER:
        break;
    }
    return "unrecognised";
}

bool keySuitsScheme(ORVKRYKeyType t, ORVKRYSignatureScheme s) {
    switch (s) {
    case ORVKRYSignatureScheme::RSA_PKCS1:
        return t == ORVKRYKeyType::RSA;
    case ORVKRYSignatureScheme::RSA_PSS:
        return t == ORVKRYKeyType::RSA || t == ORVKRYKeyType::RSA_PSS;
    case ORVKRYSignatureScheme::DSA:
        return t == ORVKRYKeyType::DSA;
    case ORVKRYSignatureScheme::ECDSA:
        return t == ORVKRYKeyType::EC;
    case ORVKRYSignatureScheme::ED25519:
        return t == ORVKRYKeyType::ED25519;
    case ORVKRYSignatureScheme::ED448:
        return t == ORVKRYKeyType::ED448;
    }
    return false;
}

bool usesDigest(ORVKRYSignatureScheme s) {
    return s != ORVKRYSignatureScheme::ED25519 && s != ORVKRYSignatureScheme::ED448;
}

const EVP_MD* requireDigest(ORVKRYDigestAlg alg, ORVKRYAlgorithmFactory& factory) {
    const EVP_MD* md = factory.getDigestMethod(alg);
    if (md == nullptr)
        ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
                  std::string("digest ") + ORVKRYDigest::algorithmName(alg) +
                      " is not available in this algorithm factory");
    return md;
}

struct Methods {
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf1 = nullptr;
};

// The digest methods of a verification or signing with key and scheme. Unsuitable keys and
// parameters raise KRY_UNSUPPORTED_ALGORITHM. Checked before every verification, a cached one
// included: the factory in force may refuse what an earlier one allowed.
Methods checkUsable(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                    ORVKRYAlgorithmFactory& factory) {
    if (key.get() == nullptr)
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "the key object holds no key");
    ORVKRYKeyType type = key.keyType();
    if (!keySuitsScheme(type, alg.scheme))
        ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
                  std::string("a ") + keyTypeName(type) + " key cannot be used with " +
                      schemeName(alg.scheme));
    const EVP_MD* md = usesDigest(alg.scheme) ? requireDigest(alg.digest, factory) : nullptr;
    const EVP_MD* mgf1 = nullptr;
    if (alg.scheme == ORVKRYSignatureScheme::RSA_PSS) {
        if (alg.trailerField != 1)
            ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
                      "RSASSA-PSS trailer field " + std::to_string(alg.trailerField) +
                          " is not supported");
        if (alg.saltLength < 0)
            ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
                      "RSASSA-PSS salt length " + std::to_string(alg.saltLength) + " is negative");
        mgf1 = requireDigest(alg.mgf1Digest, factory);
    }
    return {md, mgf1};
}

// A digest-sign or digest-verify context for key and scheme. Verification contexts with a
// digest are copied from the ones prepared for the key.
MdCtxPtr openContext(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                     ORVKRYAlgorithmFactory& factory, bool sign) {
    const auto [md, mgf1] = checkUsable(key, alg, factory);
    const bool prepare = !sign && md != nullptr;
    if (prepare)
        if (MdCtxPtr copy = key.prepared().copyOf(alg))
            return copy;

    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        fail(orverr::KRY_OPERATION_FAILED, "cannot allocate a signature context");
    EVP_PKEY_CTX* pctx = nullptr;
    int rc = sign ? EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.get())
                  : EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get());
    if (rc != 1)
        fail(orverr::KRY_UNSUPPORTED_ALGORITHM,
             std::string(schemeName(alg.scheme)) + " with this key and digest is not usable");
    if (alg.scheme == ORVKRYSignatureScheme::RSA_PSS) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, mgf1) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, alg.saltLength) != 1)
            fail(orverr::KRY_UNSUPPORTED_ALGORITHM,
                 "RSASSA-PSS parameters are not usable with this key");
    } else if (alg.scheme == ORVKRYSignatureScheme::RSA_PKCS1) {
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)
            fail(orverr::KRY_UNSUPPORTED_ALGORITHM, "PKCS#1 v1.5 padding is not usable");
    }
    if (prepare)
        key.prepared().keep(alg, ctx.get(), md);
    return ctx;
}

// Verifies signature over data known by its SHA-256 (digest), without hashing data again: the
// schemes that sign a digest, with SHA-256 as their digest. False when the key, scheme or
// parameters do not allow it (then the caller verifies over the data).
bool verifyDigest(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg, const EVP_MD* md,
                  const EVP_MD* mgf1, const ORVKRYSHA256& digest, const ORVASNCBuffer& signature,
                  bool& verified) {
    // A copy of the context prepared for the key and scheme, else one set up and kept.
    if (orvkry::PkeyCtxPtr copy = key.prepared().digestCopyOf(alg)) {
        verified = EVP_PKEY_verify(copy.get(), signature.data(), signature.length(), digest.data(),
                                   digest.size()) == 1;
        ERR_clear_error();
        return true;
    }
    orvkry::PkeyCtxPtr pctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!pctx || EVP_PKEY_verify_init(pctx.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    bool ready = true;
    if (alg.scheme == ORVKRYSignatureScheme::RSA_PSS)
        ready = EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(pctx.get(), md) == 1 &&
                EVP_PKEY_CTX_set_rsa_mgf1_md(pctx.get(), mgf1) == 1 &&
                EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx.get(), alg.saltLength) == 1;
    else if (alg.scheme == ORVKRYSignatureScheme::RSA_PKCS1)
        ready = EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_PKCS1_PADDING) == 1 &&
                EVP_PKEY_CTX_set_signature_md(pctx.get(), md) == 1;
    else
        ready = EVP_PKEY_CTX_set_signature_md(pctx.get(), md) == 1;
    if (!ready) {
        ERR_clear_error();
        return false;
    }
    key.prepared().keepDigest(alg, pctx.get());
    verified = EVP_PKEY_verify(pctx.get(), signature.data(), signature.length(), digest.data(),
                               digest.size()) == 1;
    ERR_clear_error();
    return true;
}

// OpenSSL wants a non-null pointer even for no bytes.
const unsigned char* bytesOf(const ORVASNCBuffer& b) {
    static const unsigned char none = 0;
    return b.data() != nullptr ? b.data() : &none;
}

} // namespace

bool ORVKRYUtility::verifyData(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                               const ORVASNCBuffer& data, const ORVASNCBuffer& signature,
                               ORVKRYAlgorithmFactory& factory) {
    return verifyData(key, alg, data, nullptr, signature, factory);
}

bool ORVKRYUtility::verifyData(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                               const ORVASNCBuffer& data, const ORVKRYSHA256* dataDigest,
                               const ORVASNCBuffer& signature, ORVKRYAlgorithmFactory& factory) {
    return orvkry::verifyWithEntry(key, alg, data, dataDigest, signature, factory, nullptr,
                                   nullptr);
}

bool orvkry::verifyWithEntry(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                             const ORVASNCBuffer& data, const ORVKRYSHA256* dataDigest,
                             const ORVASNCBuffer& signature, ORVKRYAlgorithmFactory& factory,
                             const ORVKRYSHA256* known, ORVKRYSHA256* computed, uint64_t* seen) {
    const Methods methods = checkUsable(key, alg, factory);
    if (signature.empty())
        return false;
    // Only keys known by their SubjectPublicKeyInfo take part: the cache key names the key
    // by the digest of those bytes.
    const ORVKRYSHA256* keyDigest = key.fingerprint();
    const bool cached = keyDigest != nullptr && factory.isSignatureCacheEnabled();
    ORVKRYSHA256 entry{};
    ORVKRYSHA256 ownDigest{};
    const ORVKRYSHA256* digest = dataDigest; // the data's SHA-256, when taken
    if (cached) {
        if (known != nullptr) {
            entry = *known;
        } else {
            // The digests naming the entry use the factory's fetched SHA-256, not one fetched
            // per call.
            const EVP_MD* sha256 = factory.cacheDigestMethod();
            if (digest == nullptr) {
                ownDigest = orvkrySHA256(data, sha256);
                digest = &ownDigest;
            }
            entry = ORVKRYSignatureCache::keyOf(*keyDigest, alg, *digest, signature, sha256);
            if (computed != nullptr)
                *computed = entry;
        }
        ORVKRYSignatureCache& cache = factory.signatureCache();
        if (seen != nullptr && known != nullptr && cache.stillHolds(*seen))
            return true;
        if (cache.contains(entry, seen))
            return true;
    }
    if (seen != nullptr)
        *seen = 0;
    // A digest already taken of the data is not taken again (a large CRL's 35 MB, or the one
    // that named the cache entry).
    bool verified = false;
    const bool fromDigest =
        digest != nullptr && alg.digest == ORVKRYDigestAlg::SHA256 && usesDigest(alg.scheme) &&
        methods.md != nullptr &&
        verifyDigest(key, alg, methods.md, methods.mgf1, *digest, signature, verified);
    if (!fromDigest) {
        MdCtxPtr ctx = openContext(key, alg, factory, false);
        // Used once: the final step need not keep the context reusable (a copy of its key
        // context per verification otherwise).
        EVP_MD_CTX_set_flags(ctx.get(), EVP_MD_CTX_FLAG_FINALISE);
        verified = EVP_DigestVerify(ctx.get(), signature.data(), signature.length(), bytesOf(data),
                                    data.length()) == 1;
    }
    if (!verified) {
        ERR_clear_error();
        return false; // a failure is never remembered
    }
    if (cached)
        factory.signatureCache().insert(entry, known != nullptr ? seen : nullptr);
    return true;
}

bool ORVKRYUtility::verifyData(const ORVASNCBuffer& spkiDer, const ORVKRYSignatureAlgorithm& alg,
                               const ORVASNCBuffer& data, const ORVASNCBuffer& signature,
                               ORVKRYAlgorithmFactory& factory) {
    return verifyData(*factory.getPublicKey(spkiDer), alg, data, signature, factory);
}

void ORVKRYUtility::signData(const ORVKRYKey& privateKey, const ORVKRYSignatureAlgorithm& alg,
                             const ORVASNCBuffer& data, ORVBuffer& signature,
                             ORVKRYAlgorithmFactory& factory) {
    if (!privateKey.isPrivate())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "signing needs a private key");
    MdCtxPtr ctx = openContext(privateKey, alg, factory, true);
    size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, bytesOf(data), data.length()) != 1)
        fail(orverr::KRY_OPERATION_FAILED, std::string(schemeName(alg.scheme)) + " signing failed");
    ORVBuffer value;
    value.resize(length);
    // Pre-hash schemes take the data again; the one-shot call restarts the digest.
    if (EVP_DigestSign(ctx.get(), value.data(), &length, bytesOf(data), data.length()) != 1)
        fail(orverr::KRY_OPERATION_FAILED, std::string(schemeName(alg.scheme)) + " signing failed");
    value.resize(length);
    signature = std::move(value);
}
