// Certificate-level signature operations over the ASN.1 object model.
#include "asncrl.h"
#include "asnx509.h"
#include "orvkry.h"
#include "orvkry_internal.h"

#include <algorithm>
#include <cstring>

using namespace orverr;

namespace {

// RSASSA-PSS-params ::= SEQUENCE {
//     hashAlgorithm    [0] HashAlgorithm    DEFAULT sha1,
//     maskGenAlgorithm [1] MaskGenAlgorithm DEFAULT mgf1SHA1,
//     saltLength       [2] INTEGER          DEFAULT 20,
//     trailerField     [3] TrailerField     DEFAULT trailerFieldBC }
class RSAPSSParams : public ORVASNSequence {
public:
    // Children are registered in the order of the fields above, and all four are optional because
    // each has a DEFAULT that an encoder may leave out.
    RSAPSSParams() {
        register_child(&hashAlgorithm);
        register_child(&maskGenAlgorithm);
        register_child(&saltLength);
        register_child(&trailerField);
        hashAlgorithm.set_optional();
        maskGenAlgorithm.set_optional();
        saltLength.set_optional();
        trailerField.set_optional();
    }
    ORVASNExplicit<ORVASNAlgorithmID, ORVASN_CONTEXT, 0> hashAlgorithm;
    ORVASNExplicit<ORVASNAlgorithmID, ORVASN_CONTEXT, 1> maskGenAlgorithm;
    ORVASNExplicit<ORVASNInteger, ORVASN_CONTEXT, 2> saltLength;
    ORVASNExplicit<ORVASNInteger, ORVASN_CONTEXT, 3> trailerField;
};

[[noreturn]] void badParameters(const char* what) {
    throw ORVKRYException(__FILE__, __LINE__, KRY_UNSUPPORTED_ALGORITHM,
                          std::string("Unusable RSASSA-PSS parameters: ") + what);
}

void decodePSS(const ORVASNAlgorithmID& id, ORVKRYSignatureAlgorithm& alg) {
    ORVASNCBuffer tlv;
    if (id.parameters.get_value(tlv) != 0)
        badParameters("absent");
    RSAPSSParams p;
    if (p.read(tlv) != 0)
        badParameters("not decodable");
    if (p.hashAlgorithm.is_present())
        alg.digest = ORVKRYDigest::algorithmFromOID(p.hashAlgorithm->algorithm.toString());
    if (p.maskGenAlgorithm.is_present()) {
        if (!p.maskGenAlgorithm->algorithm.is_equal(ORVASNOID::VALUE_mgf1,
                                                    orvOidArcs(ORVASNOID::VALUE_mgf1)))
            badParameters("mask generation is not MGF1");
        ORVASNCBuffer mgfTlv;
        ORVASNAlgorithmID mgfHash;
        if (p.maskGenAlgorithm->parameters.get_value(mgfTlv) != 0 || mgfHash.read(mgfTlv) != 0)
            badParameters("MGF1 digest not decodable");
        alg.mgf1Digest = ORVKRYDigest::algorithmFromOID(mgfHash.algorithm.toString());
    }
    int v;
    if (p.saltLength.is_present()) {
        if (p.saltLength->get_value(v) != 0 || v < 0)
            badParameters("salt length");
        alg.saltLength = v;
    }
    if (p.trailerField.is_present()) {
        if (p.trailerField->get_value(v) != 0 || v != 1)
            badParameters("trailer field");
        alg.trailerField = v;
    }
}

// The signature octets of a BIT STRING; false when it is not a whole number of octets.
bool signatureBytes(const ORVASNBitString& sig, ORVASNCBuffer& bytes) {
    size_t bits;
    // bits is meaningful only after a successful get_value, so the order of the tests matters.
    // 2048 bits leave remainder 0 and pass; 2047 leave 7 and give false.
    return sig.get_value(bytes, bits) == 0 && bits % 8 == 0;
}

// The DER of an object: its remembered encoding when unchanged, else a fresh one.
ORVASNCBuffer derOf(const ORVASNObject& obj, ORVASNBuffer& scratch) {
    if (!obj.encoding().empty())
        return obj.encoding();
    if (obj.write(scratch) != 0)
        throw ORVASNException(__FILE__, __LINE__, ASN_MISSING_FIELD, "");
    return scratch.get();
}

} // namespace

ORVKRYSignatureAlgorithm ORVKRYUtility::decodeSignatureAlgorithm(const ORVASNAlgorithmID& id) {
    ORVKRYSignatureAlgorithm alg = ORVKRYSignatureAlgorithm::fromOID(id.algorithm.toString());
    if (alg.scheme == ORVKRYSignatureScheme::RSA_PSS)
        decodePSS(id, alg);
    return alg;
}

bool ORVKRYUtility::verifyData(const ORVKRYKey& key, const ORVASNAlgorithmID& algorithm,
                               const ORVASNCBuffer& data, const ORVASNBitString& signature,
                               ORVKRYAlgorithmFactory& factory) {
    ORVKRYSignatureAlgorithm alg = decodeSignatureAlgorithm(algorithm);
    ORVASNCBuffer sig;
    if (!signatureBytes(signature, sig))
        return false;
    return verifyData(key, alg, data, sig, factory);
}

bool ORVKRYUtility::verifyData(const ORVASNSubjectPublicKeyInfo& spki,
                               const ORVASNAlgorithmID& algorithm, const ORVASNCBuffer& data,
                               const ORVASNBitString& signature, ORVKRYAlgorithmFactory& factory) {
    ORVASNBuffer scratch;
    std::shared_ptr<const ORVKRYKey> key = factory.getPublicKey(derOf(spki, scratch));
    return verifyData(*key, algorithm, data, signature, factory);
}

void ORVKRYUtility::signData(const ORVKRYKey& privateKey, const ORVASNAlgorithmID& algorithm,
                             const ORVASNCBuffer& data, ORVASNBitString& signature,
                             ORVKRYAlgorithmFactory& factory) {
    ORVBuffer sig;
    signData(privateKey, decodeSignatureAlgorithm(algorithm), data, sig, factory);
    // The BIT STRING length counts bits: 256 signature octets are stored as 2048, the whole-octet
    // form signatureBytes expects when verifying.
    signature.set_value(sig.get(), sig.getLength() * 8);
}

namespace {

// Verifies a signed object's signature (a certificate's or a CRL's) under issuer's key, with
// what the object's memo remembers: the digest of its signed part, and, once verified under a
// key, the cache entry and the decoded algorithm, so that an object kept decoded (and the
// copies sharing its memo) neither decodes nor hashes them again. A remembered value means all
// of this succeeded before for the same bytes and key; the factory's rules still apply to
// every verification. known is the issuer's key when the caller already has it.
bool verifySigned(const ORVASNCBuffer& tbs, ORVASNSignedMemo* memo,
                  const ORVASNAlgorithmID& algorithm, const ORVASNBitString& signatureValue,
                  const ORVKRYKey* known, const ORVASNx509Certificate& issuer,
                  ORVKRYAlgorithmFactory& factory) {
    const bool cached = factory.isSignatureCacheEnabled();
    ORVKRYSHA256 entry{};
    int32_t parameters[5];
    ORVASNCBuffer sig;
    const ORVKRYSHA256* digest = nullptr;
    const ORVASNSignedMemo::Value* kept = nullptr;
    if (memo != nullptr && cached && known != nullptr && known->fingerprint() != nullptr &&
        (kept = memo->derivedFor(*known->fingerprint())) != nullptr &&
        signatureBytes(signatureValue, sig)) {
        std::copy(kept->begin(), kept->begin() + entry.size(), entry.begin());
        std::memcpy(parameters, kept->data() + entry.size(), sizeof parameters);
        ORVKRYSignatureAlgorithm alg;
        alg.scheme = static_cast<ORVKRYSignatureScheme>(parameters[0]);
        alg.digest = static_cast<ORVKRYDigestAlg>(parameters[1]);
        alg.mgf1Digest = static_cast<ORVKRYDigestAlg>(parameters[2]);
        alg.saltLength = parameters[3];
        alg.trailerField = parameters[4];
        // The memo also remembers under which state of the factory's cache that entry was
        // last seen held, so an unchanged cache answers without its lock and lookup.
        uint64_t seen = memo->cacheHolding();
        const bool verified = orvkry::verifyWithEntry(
            *known, alg, tbs, orvkryMemoDigest(*memo, tbs, factory.cacheDigestMethod()), sig,
            factory, &entry, nullptr, &seen);
        memo->setCacheHolding(seen);
        return verified;
    }
    const ORVKRYSignatureAlgorithm alg = ORVKRYUtility::decodeSignatureAlgorithm(algorithm);
    if (!signatureBytes(signatureValue, sig))
        return false;
    const ORVKRYKey& key = known != nullptr ? *known : issuer.publicKey(factory);
    if (memo != nullptr)
        digest = orvkryMemoDigest(*memo, tbs, factory.cacheDigestMethod());
    const ORVKRYSHA256* keyDigest = key.fingerprint();
    if (keyDigest == nullptr || !cached || memo == nullptr)
        return ORVKRYUtility::verifyData(key, alg, tbs, digest, sig, factory);
    const bool verified =
        orvkry::verifyWithEntry(key, alg, tbs, digest, sig, factory, nullptr, &entry);
    if (verified) {
        parameters[0] = static_cast<int32_t>(alg.scheme);
        parameters[1] = static_cast<int32_t>(alg.digest);
        parameters[2] = static_cast<int32_t>(alg.mgf1Digest);
        parameters[3] = alg.saltLength;
        parameters[4] = alg.trailerField;
        ORVASNSignedMemo::Value derived{};
        std::copy(entry.begin(), entry.end(), derived.begin());
        std::memcpy(derived.data() + entry.size(), parameters, sizeof parameters);
        memo->remember(*keyDigest, derived);
    }
    return verified;
}

} // namespace

bool ORVKRYUtility::isSignedBy(const ORVASNx509Certificate& cert,
                               const ORVASNx509Certificate& issuer,
                               ORVKRYAlgorithmFactory& factory) {
    // The issuer's key first: a key that cannot be parsed is the first fault.
    const ORVKRYKey& key = issuer.publicKey(factory);
    const ORVASNCBuffer received = cert.tbsCertificate.encoding();
    if (!received.empty())
        return verifySigned(received, cert.signedMemo(), cert.signatureAlgorithm,
                            cert.signatureValue, &key, issuer, factory);
    ORVASNBuffer scratch;
    return verifySigned(derOf(cert.tbsCertificate, scratch), nullptr, cert.signatureAlgorithm,
                        cert.signatureValue, &key, issuer, factory);
}

bool ORVKRYUtility::isSignedBy(const ORVASNCertificateList& crl,
                               const ORVASNx509Certificate& issuer,
                               ORVKRYAlgorithmFactory& factory) {
    const ORVASNCBuffer tbs = crl.tbsCertList.encoding();
    if (tbs.empty())
        return false;
    // The issuer's key is taken after the algorithm unless the cache may spare decoding it.
    const ORVKRYKey* known = nullptr;
    if (factory.isSignatureCacheEnabled()) {
        try {
            known = &issuer.publicKey(factory);
        } catch (const ORVException&) {
            known = nullptr; // raised again below, in order
        }
    }
    return verifySigned(tbs, crl.signedMemo(), crl.signatureAlgorithm, crl.signatureValue, known,
                        issuer, factory);
}

const ORVKRYSHA256* ORVKRYUtility::tbsDigest(const ORVASNCertificateList& crl) {
    const ORVASNCBuffer tbs = crl.tbsCertList.encoding();
    ORVASNSignedMemo* memo = crl.signedMemo();
    if (memo == nullptr || tbs.empty())
        return nullptr;
    return orvkryMemoDigest(*memo, tbs);
}

const ORVKRYSHA256* orvkryMemoDigest(ORVASNSignedMemo& memo, const ORVASNCBuffer& signedPart,
                                     const EVP_MD* sha256) {
    return memo.digest(signedPart, [sha256](const ORVASNCBuffer& bytes, ORVKRYSHA256& out) {
        try {
            out = orvkrySHA256(bytes, sha256);
            return true;
        } catch (const ORVException&) {
            return false;
        }
    });
}

bool ORVKRYUtility::isSelfSigned(const ORVASNx509Certificate& cert,
                                 ORVKRYAlgorithmFactory& factory) {
    // With cert as its own issuer, the signature is checked against the public key the certificate
    // itself carries.
    return isSignedBy(cert, cert, factory);
}

// --- the certificate's cached public key ---

ORVASNx509Certificate::ORVASNx509Certificate() {
    register_child(&tbsCertificate);
    register_child(&signatureAlgorithm);
    register_child(&signatureValue);
}

ORVASNx509Certificate::~ORVASNx509Certificate() = default;

int ORVASNx509Certificate::decodeContent(const ORVDERHeader& h, const unsigned char* content,
                                         int depth) {
    m_memo.reset();
    const int rc = ORVASNSequence::decodeContent(h, content, depth);
    if (rc == 0) // the certificate's whole element, which the memo is bound to
        m_memo = std::make_unique<ORVASNSignedMemo>(
            ORVASNCBuffer(content - h.headerLength, h.totalLength()));
    return rc;
}

void ORVASNx509Certificate::clearValue() {
    ORVASNSequence::clearValue();
    m_key.reset();
    m_keySet.store(false, std::memory_order_relaxed);
    m_memo.reset();
}

void ORVASNx509Certificate::valueChanged(ORVASNObject*) {
    m_key.reset();
    m_keySet.store(false, std::memory_order_relaxed);
    m_memo.reset();
}

namespace {

// The key held in slot, made by make() on first use; concurrent first uses make it once.
template <class Make>
const ORVKRYKey& keptKey(std::shared_ptr<const ORVKRYKey>& slot, std::atomic<bool>& set,
                         std::mutex& mutex, Make&& make) {
    if (!set.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!set.load(std::memory_order_relaxed)) {
            slot = make();
            set.store(true, std::memory_order_release);
        }
    }
    return *slot;
}

} // namespace

const ORVKRYKey& ORVASNx509Certificate::publicKey() const {
    return keptKey(m_key, m_keySet, m_keyMutex, [this] {
        ORVASNBuffer scratch;
        return std::make_shared<const ORVKRYKey>(
            ORVKRYKey::fromPublicKeyInfo(derOf(tbsCertificate.subjectPublicKeyInfo, scratch)));
    });
}

const ORVKRYKey& ORVASNx509Certificate::publicKey(const ORVKRYAlgorithmFactory& factory) const {
    return keptKey(m_key, m_keySet, m_keyMutex, [this, &factory] {
        ORVASNBuffer scratch;
        return factory.getPublicKey(derOf(tbsCertificate.subjectPublicKeyInfo, scratch));
    });
}
