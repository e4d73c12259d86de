// Digests, the algorithm factory and the algorithm OID tables.
#include "orverrors.h"
#include "orvexception.h"
#include "orvkry.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct DigestEntry {
    ORVKRYDigestAlg alg;
    // For messages and algorithmName; fetchName is the spelling given to EVP_MD_fetch.
    const char* name;
    const char* fetchName;
    std::string_view oid;
};

// Rows are reached by enumerator value, so the row at index i must be the algorithm whose value is
// i. The same index selects the slot in m_cache and the bit in the disabled mask, so a new digest
// must keep all three in step.
constexpr DigestEntry kDigests[ORVKRY_DIGEST_ALG_COUNT] = {
    {ORVKRYDigestAlg::MD5, "MD5", "MD5", "1.2.840.113549.2.5"},
    {ORVKRYDigestAlg::SHA1, "SHA-1", "SHA1", "1.3.14.3.2.26"},
    {ORVKRYDigestAlg::SHA224, "SHA-224", "SHA2-224", "2.16.840.1.101.3.4.2.4"},
    {ORVKRYDigestAlg::SHA256, "SHA-256", "SHA2-256", "2.16.840.1.101.3.4.2.1"},
    {ORVKRYDigestAlg::SHA384, "SHA-384", "SHA2-384", "2.16.840.1.101.3.4.2.2"},
    {ORVKRYDigestAlg::SHA512, "SHA-512", "SHA2-512", "2.16.840.1.101.3.4.2.3"},
    {ORVKRYDigestAlg::SHA3_224, "SHA3-224", "SHA3-224", "2.16.840.1.101.3.4.2.7"},
    {ORVKRYDigestAlg::SHA3_256, "SHA3-256", "SHA3-256", "2.16.840.1.101.3.4.2.8"},
    {ORVKRYDigestAlg::SHA3_384, "SHA3-384", "SHA3-384", "2.16.840.1.101.3.4.2.9"},
    {ORVKRYDigestAlg::SHA3_512, "SHA3-512", "SHA3-512", "2.16.840.1.101.3.4.2.10"},
};

// The range check guards every table access and shift that uses the result, since an enum can hold
// a value that names no enumerator.
size_t indexOf(ORVKRYDigestAlg alg) {
    auto i = static_cast<size_t>(alg);
    if (i >= ORVKRY_DIGEST_ALG_COUNT)
        ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
                  "unknown digest algorithm value " + std::to_string(i));
    return i;
}

struct SignatureEntry {
    std::string_view oid;
    ORVKRYSignatureScheme scheme;
    ORVKRYDigestAlg digest;
};

using S = ORVKRYSignatureScheme;
using D = ORVKRYDigestAlg;
// Searched from top to bottom by fromOID, which needs each OID to appear once. RSASSA-PSS has no
// row because its OID alone does not name a digest; fromOID handles it before the search.
constexpr SignatureEntry kSignatures[] = {
    {"1.2.840.113549.1.1.4", S::RSA_PKCS1, D::MD5},
    {"1.2.840.113549.1.1.5", S::RSA_PKCS1, D::SHA1},
    {"1.2.840.113549.1.1.14", S::RSA_PKCS1, D::SHA224},
    {"1.2.840.113549.1.1.11", S::RSA_PKCS1, D::SHA256},
    {"1.2.840.113549.1.1.12", S::RSA_PKCS1, D::SHA384},
    {"1.2.840.113549.1.1.13", S::RSA_PKCS1, D::SHA512},
    {"2.16.840.1.101.3.4.3.13", S::RSA_PKCS1, D::SHA3_224},
    {"2.16.840.1.101.3.4.3.14", S::RSA_PKCS1, D::SHA3_256},
    {"2.16.840.1.101.3.4.3.15", S::RSA_PKCS1, D::SHA3_384},
    {"2.16.840.1.101.3.4.3.16", S::RSA_PKCS1, D::SHA3_512},
    {"1.2.840.10040.4.3", S::DSA, D::SHA1},
    {"2.16.840.1.101.3.4.3.1", S::DSA, D::SHA224},
    {"2.16.840.1.101.3.4.3.2", S::DSA, D::SHA256},
    {"1.2.840.10045.4.1", S::ECDSA, D::SHA1},
    {"1.2.840.10045.4.3.1", S::ECDSA, D::SHA224},
    {"1.2.840.10045.4.3.2", S::ECDSA, D::SHA256},
    {"1.2.840.10045.4.3.3", S::ECDSA, D::SHA384},
    {"1.2.840.10045.4.3.4", S::ECDSA, D::SHA512},
    {"2.16.840.1.101.3.4.3.9", S::ECDSA, D::SHA3_224},
    {"2.16.840.1.101.3.4.3.10", S::ECDSA, D::SHA3_256},
    {"2.16.840.1.101.3.4.3.11", S::ECDSA, D::SHA3_384},
    {"2.16.840.1.101.3.4.3.12", S::ECDSA, D::SHA3_512},
    {"1.3.101.112", S::ED25519, D::SHA512},
    {"1.3.101.113", S::ED448, D::SHA512},
};

} // namespace

// ---- ORVKRYDigest ----

ORVKRYDigest::ORVKRYDigest(ORVKRYDigestAlg alg, const EVP_MD* md) : m_alg(alg) {
    // The digest takes its own reference, so it stays usable after the factory that supplied the
    // method has released it.
    if (md == nullptr || EVP_MD_up_ref(const_cast<EVP_MD*>(md)) != 1)
        ORV_THROW(ORVKRYException, orverr::KRY_DIGEST_UNAVAILABLE,
                  std::string("digest ") + algorithmName(alg) + " is not available");
    m_md = const_cast<EVP_MD*>(md);
    m_ctx = EVP_MD_CTX_new();
    if (m_ctx == nullptr) {
        // The destructor will not run after this throw, so the reference taken above is given back
        // here.
        EVP_MD_free(m_md);
        ORV_THROW(ORVKRYException, orverr::KRY_OPERATION_FAILED, "cannot allocate digest context");
    }
}

ORVKRYDigest::~ORVKRYDigest() {
    EVP_MD_CTX_free(m_ctx);
    EVP_MD_free(m_md);
}

// Must succeed before digestUpdate or digestFinal will work. It can be called again after
// digestFinal, or in the middle of a message to drop what was fed so far; the same context is
// reused.
int ORVKRYDigest::digestInit() {
    m_running = EVP_DigestInit_ex2(m_ctx, m_md, nullptr) == 1;
    return m_running ? 0 : orverr::KRY_OPERATION_FAILED;
}

int ORVKRYDigest::digestUpdate(const ORVASNCBuffer& data) {
    return digestUpdate(data.data(), data.length());
}

int ORVKRYDigest::digestUpdate(const void* data, size_t length) {
    // A null pointer is accepted only together with length 0, which then adds nothing and
    // succeeds.
    if (!m_running || (length != 0 && data == nullptr))
        return orverr::KRY_OPERATION_FAILED;
    if (length == 0)
        return 0;
    if (EVP_DigestUpdate(m_ctx, data, length) != 1) {
        // After a failed update the state cannot be relied on, so digestFinal is barred until
        // digestInit runs again.
        m_running = false;
        return orverr::KRY_OPERATION_FAILED;
    }
    return 0;
}

int ORVKRYDigest::digestFinal(ORVBuffer& out) {
    if (!m_running)
        return orverr::KRY_OPERATION_FAILED;
    // Cleared before the result is known: the context is used up either way, and a second
    // digestFinal without digestInit returns an error.
    m_running = false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_ctx, value, &length) != 1)
        return orverr::KRY_OPERATION_FAILED;
    out.assign(value, length);
    return 0;
}

size_t ORVKRYDigest::size() const {
    return static_cast<size_t>(EVP_MD_get_size(m_md));
}

const char* ORVKRYDigest::algorithmName(ORVKRYDigestAlg alg) {
    return kDigests[indexOf(alg)].name;
}

const char* ORVKRYDigest::openSSLName(ORVKRYDigestAlg alg) {
    return kDigests[indexOf(alg)].fetchName;
}

// Compares the dotted text exactly, so the OID must come without prefix or spaces. Anything not in
// kDigests throws; there is no "not found" result.
ORVKRYDigestAlg ORVKRYDigest::algorithmFromOID(std::string_view dottedOid) {
    for (const auto& e : kDigests)
        if (e.oid == dottedOid)
            return e.alg;
    ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
              "unsupported digest algorithm OID " + std::string(dottedOid));
}

// ---- ORVKRYAlgorithmFactory ----

namespace {

bool signatureCacheDefault() {
    const char* setting = std::getenv("ORV_SIGNATURE_CACHE");
    // Only the exact text "off" turns the cache off; "OFF", "0" or an empty value leave it on.
    return setting == nullptr || std::string_view(setting) != "off";
}

} // namespace

// Starts with no digest disabled and with fresh key and signature caches. Digest methods are not
// fetched here but on first use, by fetchMethod.
ORVKRYAlgorithmFactory::ORVKRYAlgorithmFactory()
    : m_settings(Settings{0, signatureCacheDefault()}), m_keys(std::make_shared<ORVKRYKeyCache>()),
      m_signatures(std::make_shared<ORVKRYSignatureCache>()) {}

// Copies share the key cache: it holds only immutable parsed keys, nothing a user of one copy
// can change for another.
ORVKRYAlgorithmFactory::ORVKRYAlgorithmFactory(const ORVKRYAlgorithmFactory& other)
    : m_settings(other.m_settings), m_keys(other.m_keys), m_signatures(other.m_signatures) {
    // Copies share the fetched methods: each holds its own reference.
    for (size_t i = 0; i < ORVKRY_DIGEST_ALG_COUNT; ++i) {
        // Acquire pairs with the exchange in fetchMethod, so a method another thread has just
        // stored is seen complete.
        EVP_MD* md = other.m_cache[i].load(std::memory_order_acquire);
        // If no reference can be taken the slot is left as it is, and fetchMethod gets the method
        // again when it is needed.
        if (md != nullptr && EVP_MD_up_ref(md) == 1)
            m_cache[i].store(md, std::memory_order_relaxed);
    }
}

ORVKRYAlgorithmFactory& ORVKRYAlgorithmFactory::operator=(const ORVKRYAlgorithmFactory& other) {
    // Without this test releaseCache would empty the very slots that are about to be copied.
    if (this == &other)
        return *this;
    // The old references must go before the slots are overwritten, or they would leak. Nothing may
    // still be using this factory's methods at that point.
    releaseCache();
    m_settings = other.m_settings;
    m_keys = other.m_keys;
    m_signatures = other.m_signatures;
    for (size_t i = 0; i < ORVKRY_DIGEST_ALG_COUNT; ++i) {
        EVP_MD* md = other.m_cache[i].load(std::memory_order_acquire);
        if (md != nullptr && EVP_MD_up_ref(md) == 1)
            m_cache[i].store(md, std::memory_order_relaxed);
    }
    return *this;
}

ORVKRYAlgorithmFactory::~ORVKRYAlgorithmFactory() {
    releaseCache();
}

void ORVKRYAlgorithmFactory::releaseCache() {
    // The exchange leaves each slot null, so it is freed once and can be filled again; EVP_MD_free
    // accepts the null of an unused slot.
    for (auto& slot : m_cache)
        EVP_MD_free(slot.exchange(nullptr));
}

std::unique_ptr<ORVKRYAlgorithmFactory> ORVKRYAlgorithmFactory::copy() const {
    return std::make_unique<ORVKRYAlgorithmFactory>(*this);
}

// Hands out a digest that is already started, so the caller goes straight to digestUpdate. Null
// means there is no method for it or it could not be started.
std::unique_ptr<ORVKRYDigest> ORVKRYAlgorithmFactory::createDigest(ORVKRYDigestAlg alg) {
    const EVP_MD* md = getDigestMethod(alg);
    if (md == nullptr)
        return nullptr;
    auto digest = std::make_unique<ORVKRYDigest>(alg, md);
    if (digest->digestInit() != 0)
        return nullptr;
    return digest;
}

void ORVKRYAlgorithmFactory::disable(ORVKRYDigestAlg alg) {
    // indexOf throws for an unknown value, which keeps the shift within the mask. Value 3, for
    // example, sets the mask 1 << 3 = 8.
    const uint32_t bit = 1u << indexOf(alg);
    m_settings.change([bit](Settings& s) { s.disabled |= bit; });
}

void ORVKRYAlgorithmFactory::enable(ORVKRYDigestAlg alg) {
    const uint32_t bit = 1u << indexOf(alg);
    // Clears only this digest's bit; the others stay as they were.
    m_settings.change([bit](Settings& s) { s.disabled &= ~bit; });
}

void ORVKRYAlgorithmFactory::throwUnknownDigest(ORVKRYDigestAlg alg) {
    (void)indexOf(alg);
    // An out-of-range value has already thrown in indexOf, with its number in the message; this
    // covers the rest, so the method never returns normally.
    ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM, "unknown digest algorithm");
}

// Fetches a method once and keeps it in its slot without a lock. The pointer returned is borrowed
// from the slot: callers must not free it, and need their own reference to keep it beyond the
// factory.
EVP_MD* ORVKRYAlgorithmFactory::fetchMethod(size_t i) const {
    EVP_MD* md = m_cache[i].load(std::memory_order_acquire);
    if (md != nullptr)
        return md;
    // A failed fetch is not remembered, so the slot stays empty and the next call tries again.
    EVP_MD* fresh = EVP_MD_fetch(nullptr, kDigests[i].fetchName, nullptr);
    if (fresh == nullptr)
        return nullptr;
    // Another thread may have fetched the same method meanwhile: keep the first one.
    if (!m_cache[i].compare_exchange_strong(md, fresh, std::memory_order_acq_rel)) {
        // The failed exchange has put the other thread's pointer into md; this thread's copy is
        // surplus and is freed.
        EVP_MD_free(fresh);
        return md;
    }
    return fresh;
}

std::shared_ptr<const ORVKRYKey>
ORVKRYAlgorithmFactory::getPublicKey(const ORVASNCBuffer& spkiDer) const {
    return m_keys->get(spkiDer);
}

// ---- ORVKRYSignatureAlgorithm ----

ORVKRYSignatureAlgorithm ORVKRYSignatureAlgorithm::fromOID(std::string_view dottedOid) {
    // Sets only the scheme: the digest, MGF1 digest, salt length and trailer field keep their
    // defaults, because for PSS they come from the algorithm parameters and not from the OID.
    if (dottedOid == OID_RSASSA_PSS)
        return ORVKRYSignatureAlgorithm{S::RSA_PSS};
    for (const auto& e : kSignatures)
        if (e.oid == dottedOid)
            return make(e.scheme, e.digest);
    ORV_THROW(ORVKRYException, orverr::KRY_UNSUPPORTED_ALGORITHM,
              "unsupported signature algorithm OID " + std::string(dottedOid));
}

ORVKRYSignatureAlgorithm ORVKRYSignatureAlgorithm::make(ORVKRYSignatureScheme scheme,
                                                        ORVKRYDigestAlg digest) {
    // Members other than scheme and digest keep their defaults; PSS values are set through rsaPss.
    ORVKRYSignatureAlgorithm a;
    a.scheme = scheme;
    a.digest = digest;
    return a;
}

ORVKRYSignatureAlgorithm ORVKRYSignatureAlgorithm::rsaPss(ORVKRYDigestAlg digest,
                                                          ORVKRYDigestAlg mgf1Digest,
                                                          int saltLength, int trailerField) {
    // Filled by position, so this order must follow the member order of the struct. The two
    // digests have the same type, and swapping them would still compile.
    return ORVKRYSignatureAlgorithm{S::RSA_PSS, digest, mgf1Digest, saltLength, trailerField};
}
