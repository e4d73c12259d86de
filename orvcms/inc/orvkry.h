// The toolkit's cryptography on OpenSSL 3 libcrypto: digests, the algorithm factory, keys,
// signature verification and signing, random data and Base64. Only primitives live here;
// certificate-level checks are built on top of these byte-level calls.
#pragma once

#include "orvbuffer.h"
#include "orvrevised.h"

#include <openssl/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// ASN.1 types of the certificate-level overloads (defined with the X.509 classes).
class ORVASNAlgorithmID;
class ORVASNBitString;
class ORVASNCertificateList;
class ORVASNSignedMemo;
class ORVASNSubjectPublicKeyInfo;
class ORVASNx509Certificate;

class ORVKRYKey;
class ORVKRYKeyCache;
class ORVKRYSignatureCache;
struct ORVKRYSignatureAlgorithm;

// A SHA-256 value, as the caches name what they hold.
using ORVKRYSHA256 = std::array<unsigned char, 32>;
// The SHA-256 of bytes (OpenSSL's default implementation; not subject to a factory's refusals,
// since it only names cache entries).
ORVKRYSHA256 orvkrySHA256(const ORVASNCBuffer& bytes);
// The same with an already fetched SHA-256 method (null: fetched for this call), which spares
// the implicit fetch of each call.
ORVKRYSHA256 orvkrySHA256(const ORVASNCBuffer& bytes, const EVP_MD* sha256);
// The SHA-256 of a signed object's signed part as the object's memo keeps it: taken on the first
// call (with sha256; null: fetched for that call) and then read from the memo by every copy
// sharing it. Null when it cannot be taken, or when signedPart is not within the encoding the
// memo was made for.
const ORVKRYSHA256* orvkryMemoDigest(ORVASNSignedMemo& memo, const ORVASNCBuffer& signedPart,
                                     const EVP_MD* sha256 = nullptr);

enum class ORVKRYDigestAlg {
    MD5,
    SHA1,
    SHA224,
    SHA256,
    SHA384,
    SHA512,
    SHA3_224,
    SHA3_256,
    SHA3_384,
    SHA3_512,
};
inline constexpr size_t ORVKRY_DIGEST_ALG_COUNT = 10;

// One running message digest on an OpenSSL digest context. Statuses are 0 on success and
// orverr::KRY_OPERATION_FAILED otherwise. A digest comes from the factory ready for input;
// digestInit starts a new computation, and digestFinal ends one (call digestInit to reuse).
class ORVKRYDigest {
public:
    // Takes a reference of its own on md, so the digest outlives the factory that made it.
    ORVKRYDigest(ORVKRYDigestAlg alg, const EVP_MD* md);
    ~ORVKRYDigest();
    ORVKRYDigest(const ORVKRYDigest&) = delete;
    ORVKRYDigest& operator=(const ORVKRYDigest&) = delete;

    [[nodiscard]] int digestInit();
    [[nodiscard]] int digestUpdate(const ORVASNCBuffer& data);
    [[nodiscard]] int digestUpdate(const void* data, size_t length);
    // Replaces out with the digest value.
    [[nodiscard]] int digestFinal(ORVBuffer& out);

    ORVKRYDigestAlg algorithm() const { return m_alg; }
    // Length of the digest value in bytes.
    size_t size() const;

    // Display name ("SHA-256") and OpenSSL fetch name ("SHA2-256").
    static const char* algorithmName(ORVKRYDigestAlg alg);
    static const char* openSSLName(ORVKRYDigestAlg alg);
    // The digest algorithm for a hash OID in dotted text (e.g. "2.16.840.1.101.3.4.2.1");
    // an unknown OID raises ORVKRYException KRY_UNSUPPORTED_ALGORITHM naming it.
    static ORVKRYDigestAlg algorithmFromOID(std::string_view dottedOid);

private:
    ORVKRYDigestAlg m_alg;
    EVP_MD* m_md = nullptr;
    EVP_MD_CTX* m_ctx = nullptr;
    bool m_running = false;
};

// Creates digests and supplies the fetched OpenSSL algorithms and parsed public keys behind
// verification and signing. It keeps no global state: fetched digest methods and parsed public
// keys are cached inside each factory (thread-safe; copies share the parsed keys). Individual
// digests can be refused with disable(); a refused digest is neither created nor used to verify
// or sign.
class ORVKRYAlgorithmFactory {
public:
    ORVKRYAlgorithmFactory();
    ORVKRYAlgorithmFactory(const ORVKRYAlgorithmFactory& other);
    ORVKRYAlgorithmFactory& operator=(const ORVKRYAlgorithmFactory& other);
    virtual ~ORVKRYAlgorithmFactory();

    // A new factory of the same class and settings; the caller owns it.
    [[nodiscard]] virtual std::unique_ptr<ORVKRYAlgorithmFactory> copy() const;

    // A ready digest, or null when the algorithm is refused or unavailable.
    [[nodiscard]] virtual std::unique_ptr<ORVKRYDigest> createDigest(ORVKRYDigestAlg alg);
    [[nodiscard]] std::unique_ptr<ORVKRYDigest> createMD5Digest() {
        return createDigest(ORVKRYDigestAlg::MD5);
    }
    [[nodiscard]] std::unique_ptr<ORVKRYDigest> createSHA1Digest() {
        return createDigest(ORVKRYDigestAlg::SHA1);
    }

    void disable(ORVKRYDigestAlg alg);
    void enable(ORVKRYDigestAlg alg);
    // The refused digests as a mask, bit i for the algorithm of value i.
    uint32_t refusedDigests() const { return m_settings->disabled; }
    bool isEnabled(ORVKRYDigestAlg alg) const {
        const auto i = static_cast<size_t>(alg);
        if (i >= ORVKRY_DIGEST_ALG_COUNT) [[unlikely]]
            throwUnknownDigest(alg);
        return (m_settings->disabled & (1u << i)) == 0;
    }
    // Names the state of this factory's settings (the refused digests, whether the signature
    // cache is used): every setter takes a new one, and copies and assignment keep it. A
    // remembered outcome drawn under one revision holds only under the same one. The caches'
    // contents are not settings: they have their own account (ORVKRYSignatureCache::stillHolds).
    uint64_t revision() const { return m_settings.revision(); }

    // The fetched digest method, or null when refused or unavailable. Borrowed: valid while
    // this factory lives.
    const EVP_MD* getDigestMethod(ORVKRYDigestAlg alg) const {
        if (!isEnabled(alg))
            return nullptr;
        return fetched(static_cast<size_t>(alg));
    }
    // The fetched SHA-256 method whatever this factory refuses (it names cache entries, it
    // does not verify), or null when unavailable. Borrowed like getDigestMethod's.
    const EVP_MD* cacheDigestMethod() const {
        return fetched(static_cast<size_t>(ORVKRYDigestAlg::SHA256));
    }

    // The parsed key of a DER SubjectPublicKeyInfo, from this factory's key cache (parsed and
    // stored on first use). Raises ORVKRYException KRY_BAD_KEY when the bytes do not hold
    // exactly one usable key.
    [[nodiscard]] std::shared_ptr<const ORVKRYKey> getPublicKey(const ORVASNCBuffer& spkiDer) const;
    // The key cache; copies of this factory (copy(), copy construction, assignment) share it.
    ORVKRYKeyCache& keyCache() const { return *m_keys; }

    // The cache of successful signature verifications, shared by copies like the key cache.
    // On by default; the environment variable ORV_SIGNATURE_CACHE=off turns it off in every
    // factory made afterwards (so a whole test run can go without it). A factory with the
    // cache off verifies every signature; copies take the setting of their original.
    ORVKRYSignatureCache& signatureCache() const { return *m_signatures; }
    void setSignatureCacheEnabled(bool enabled) {
        m_settings.change([enabled](Settings& s) { s.signatureCacheOn = enabled; });
    }
    bool isSignatureCacheEnabled() const { return m_settings->signatureCacheOn; }

private:
    void releaseCache();
    // The method of index, fetched on first use (every verification asks).
    EVP_MD* fetched(size_t index) const {
        if (EVP_MD* md = m_cache[index].load(std::memory_order_acquire))
            return md;
        return fetchMethod(index);
    }
    EVP_MD* fetchMethod(size_t index) const;
    // Raises ORVKRYException KRY_UNSUPPORTED_ALGORITHM naming an unknown digest value.
    [[noreturn]] static void throwUnknownDigest(ORVKRYDigestAlg alg);

    // Every setting of the factory; written only through m_settings.change().
    struct Settings {
        uint32_t disabled = 0; // bit i refuses the digest of value i
        bool signatureCacheOn = true;
    };
    ORVRevised<Settings> m_settings;
    mutable std::array<std::atomic<EVP_MD*>, ORVKRY_DIGEST_ALG_COUNT> m_cache{};
    std::shared_ptr<ORVKRYKeyCache> m_keys;
    std::shared_ptr<ORVKRYSignatureCache> m_signatures;
};

enum class ORVKRYSignatureScheme { RSA_PKCS1, RSA_PSS, DSA, ECDSA, ED25519, ED448 };

// A signature scheme as decoded from an AlgorithmIdentifier. The digest applies to every
// scheme but Ed25519 and Ed448; the mask digest, salt length and trailer field only to PSS.
// The member defaults are the RSASSA-PSS parameter defaults (SHA-1, MGF1 with SHA-1, 20, 1).
struct ORVKRYSignatureAlgorithm {
    ORVKRYSignatureScheme scheme = ORVKRYSignatureScheme::RSA_PKCS1;
    ORVKRYDigestAlg digest = ORVKRYDigestAlg::SHA1;
    ORVKRYDigestAlg mgf1Digest = ORVKRYDigestAlg::SHA1;
    int saltLength = 20;
    int trailerField = 1;

    static constexpr std::string_view OID_RSASSA_PSS = "1.2.840.113549.1.1.10";

    // The scheme and digest of a signature algorithm OID in dotted text. For RSASSA-PSS the
    // result carries the parameter defaults; the caller fills in the decoded parameters.
    // An unknown OID raises ORVKRYException KRY_UNSUPPORTED_ALGORITHM naming it.
    static ORVKRYSignatureAlgorithm fromOID(std::string_view dottedOid);
    static ORVKRYSignatureAlgorithm make(ORVKRYSignatureScheme scheme, ORVKRYDigestAlg digest);
    static ORVKRYSignatureAlgorithm rsaPss(ORVKRYDigestAlg digest, ORVKRYDigestAlg mgf1Digest,
                                           int saltLength, int trailerField = 1);
};

enum class ORVKRYKeyType { RSA, RSA_PSS, DSA, EC, ED25519, ED448, OTHER };

// A public or private key. Move-only; owns its OpenSSL key. Parsing failures raise
// ORVKRYException KRY_BAD_KEY with the reason.
class ORVKRYKey {
public:
    // From DER SubjectPublicKeyInfo; the bytes must hold exactly one.
    static ORVKRYKey fromPublicKeyInfo(const ORVASNCBuffer& spkiDer);
    // From unencrypted PKCS#8 PrivateKeyInfo DER.
    static ORVKRYKey fromPrivateKeyDER(const ORVASNCBuffer& pkcs8Der);
    // From a PEM private key ("PRIVATE KEY" or a traditional form); encrypted keys are refused.
    static ORVKRYKey fromPrivateKeyPEM(const ORVASNCBuffer& pem);

    // Takes ownership of pkey (must not be null); isPrivate tells whether it holds the private
    // part.
    ORVKRYKey(EVP_PKEY* pkey, bool isPrivate);
    ORVKRYKey(ORVKRYKey&& other) noexcept;
    ORVKRYKey& operator=(ORVKRYKey&& other) noexcept;
    ORVKRYKey(const ORVKRYKey&) = delete;
    ORVKRYKey& operator=(const ORVKRYKey&) = delete;
    ~ORVKRYKey();

    ORVKRYKeyType keyType() const { return m_type; }
    int bits() const;
    bool isPrivate() const { return m_private; }
    // The public key as DER SubjectPublicKeyInfo (replaces out).
    void getPublicKeyInfo(ORVBuffer& out) const;
    // Borrowed; null only for a moved-from key.
    EVP_PKEY* get() const { return m_pkey; }
    // The SHA-256 of the SubjectPublicKeyInfo a public key was parsed from; null for keys
    // made otherwise (private keys, keys handed over as OpenSSL objects).
    const ORVKRYSHA256* fingerprint() const { return m_hasFingerprint ? &m_fingerprint : nullptr; }

    // The verification contexts prepared for this key, an implementation detail of the
    // signature operations (defined with them).
    class PreparedContexts;
    PreparedContexts& prepared() const { return *m_prepared; }

private:
    void setFingerprint(const ORVKRYSHA256& digest) {
        m_fingerprint = digest;
        m_hasFingerprint = true;
    }

    EVP_PKEY* m_pkey = nullptr;
    bool m_private = false;
    ORVKRYKeyType m_type = ORVKRYKeyType::OTHER; // found once: verification asks every time
    bool m_hasFingerprint = false;
    ORVKRYSHA256 m_fingerprint{};
    std::unique_ptr<PreparedContexts> m_prepared;
};

// A bounded store of parsed public keys, keyed by their DER SubjectPublicKeyInfo bytes, so a
// key met again (an issuer on every validation) is not parsed again. Thread-safe. Parsed keys
// are immutable and OpenSSL keys may verify concurrently, so the keys handed out may be used
// from any thread and outlive their eviction. When full, the least recently used key goes.
class ORVKRYKeyCache {
public:
    static constexpr size_t DEFAULT_CAPACITY = 256;

    // A capacity of 0 stores nothing: every request parses.
    explicit ORVKRYKeyCache(size_t capacity = DEFAULT_CAPACITY) : m_capacity(capacity) {}
    ORVKRYKeyCache(const ORVKRYKeyCache&) = delete;
    ORVKRYKeyCache& operator=(const ORVKRYKeyCache&) = delete;

    // The key of spkiDer: the stored one, else a newly parsed one, then stored. Unparsable
    // bytes raise ORVKRYException KRY_BAD_KEY and are not stored.
    [[nodiscard]] std::shared_ptr<const ORVKRYKey> get(const ORVASNCBuffer& spkiDer);

    size_t size() const;
    size_t capacity() const { return m_capacity; }
    void clear();

private:
    struct Entry {
        std::string der; // the map's key views these bytes
        std::shared_ptr<const ORVKRYKey> key;
    };
    using List = std::list<Entry>; // most recently used first

    // The stored key of der (moved to the front), or null; the caller holds m_mutex.
    std::shared_ptr<const ORVKRYKey> findLocked(std::string_view der);

    const size_t m_capacity;
    mutable std::mutex m_mutex;
    List m_order;
    std::unordered_map<std::string_view, List::iterator> m_index;
};

// A bounded store of the signature verifications that succeeded, each entry the SHA-256 of
// everything the verification depended on (keyOf): the issuer's SubjectPublicKeyInfo, the
// signature scheme with its parameters, the signed bytes and the signature value. A lookup
// with any of them changed finds nothing, and a verification that failed is never stored, so
// a hit stands only for the same verification's earlier success. Bounded by entries and by
// bytes (ENTRY_BYTES each); when full, the least recently used entry goes. Thread-safe.
class ORVKRYSignatureCache {
public:
    static constexpr size_t DEFAULT_MAX_ENTRIES = 16384;
    static constexpr size_t DEFAULT_MAX_BYTES = size_t(4) << 20;
    // What one entry is counted as against the byte bound (its value, list and index nodes).
    static constexpr size_t ENTRY_BYTES = 128;

    explicit ORVKRYSignatureCache(size_t maxEntries = DEFAULT_MAX_ENTRIES,
                                  size_t maxBytes = DEFAULT_MAX_BYTES);
    ORVKRYSignatureCache(const ORVKRYSignatureCache&) = delete;
    ORVKRYSignatureCache& operator=(const ORVKRYSignatureCache&) = delete;

    // The entry of one verification. Each field is framed by its length, so no two different
    // verifications share the input of the digest.
    // sha256 is the SHA-256 method to take it with (null: fetched for this call).
    static ORVKRYSHA256 keyOf(const ORVKRYSHA256& keyDigest, const ORVKRYSignatureAlgorithm& alg,
                              const ORVKRYSHA256& signedDigest, const ORVASNCBuffer& signature,
                              const EVP_MD* sha256 = nullptr);

    // True when entry is stored (it becomes the most recently used). With seen, a found
    // entry's holding token is put there (see stillHolds).
    [[nodiscard]] bool contains(const ORVKRYSHA256& entry, uint64_t* seen = nullptr);
    // With seen, the holding token of the entry is put there once it is stored (0 when it
    // is not: a cache without room).
    void insert(const ORVKRYSHA256& entry, uint64_t* seen = nullptr);
    // Whether the entry that a contains or insert call handed this holding token for is still
    // stored: true as long as no entry has left the cache since (an eviction or clear changes
    // the token). Answers a caller that remembers the token without the lock and the lookup;
    // it counts as a hit but does not refresh the entry's place in the order, so a full lookup
    // follows once anything is evicted. Never true for 0.
    [[nodiscard]] bool stillHolds(uint64_t seen) {
        if (seen == 0 || seen != m_token.load(std::memory_order_acquire))
            return false;
        m_hits.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    size_t size() const;
    // The entries that can be held: the smaller of the two bounds.
    size_t capacity() const { return m_capacity; }
    // Lookups that found their entry, since construction.
    uint64_t hits() const { return m_hits.load(std::memory_order_relaxed); }
    void clear();

private:
    struct Hash {
        size_t operator()(const ORVKRYSHA256& d) const;
    };
    using List = std::list<ORVKRYSHA256>; // most recently used first

    // The token of the current removal count: distinct for each count, and from any other
    // cache's (its base is taken from the cache's address and the time it was made). Read
    // under m_mutex it names a state in which the entries found or stored then are held.
    uint64_t token() const { return m_token.load(std::memory_order_acquire); }
    // Counts an entry that left the cache, under m_mutex, and takes the next token.
    void removed();

    const size_t m_capacity;
    const uint64_t m_tokenBase;
    mutable std::mutex m_mutex;
    uint64_t m_removals = 0; // entries that left the cache, changed under m_mutex
    // token(): changed with m_removals; read without the lock by stillHolds.
    std::atomic<uint64_t> m_token;
    List m_order;
    std::unordered_map<ORVKRYSHA256, List::iterator, Hash> m_index;
    std::atomic<uint64_t> m_hits{0};
};

// Byte-level cryptographic operations. Every call takes the algorithm factory in force.
class ORVKRYUtility {
public:
    ORVKRYUtility() = delete;

    // True when signature is a valid signature of data under key. A signature that does not
    // verify, including a malformed signature value, gives false. A key that does not suit the
    // scheme, a refused digest or unusable parameters raise ORVKRYException
    // KRY_UNSUPPORTED_ALGORITHM. For PSS the salt length and mask digest are enforced.
    static bool verifyData(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                           const ORVASNCBuffer& data, const ORVASNCBuffer& signature,
                           ORVKRYAlgorithmFactory& factory);
    // The same, with the SHA-256 of data given when the caller already holds it (null: computed
    // here when needed); it must be the digest of data. Schemes that sign a SHA-256 digest (RSA,
    // RSASSA-PSS, DSA, ECDSA with SHA-256) are then verified from it, data not hashed again; the
    // verdict is the one over data. Successes are remembered in the factory's signature cache when
    // it is on and the key has a fingerprint; a remembered success is answered without verifying.
    static bool verifyData(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                           const ORVASNCBuffer& data, const ORVKRYSHA256* dataDigest,
                           const ORVASNCBuffer& signature, ORVKRYAlgorithmFactory& factory);
    // The same with the key given as DER SubjectPublicKeyInfo, taken from the factory's key
    // cache (KRY_BAD_KEY if unparsable).
    static bool verifyData(const ORVASNCBuffer& spkiDer, const ORVKRYSignatureAlgorithm& alg,
                           const ORVASNCBuffer& data, const ORVASNCBuffer& signature,
                           ORVKRYAlgorithmFactory& factory);

    // Signs data with a private key into signature (replaced). Raises ORVKRYException on failure.
    static void signData(const ORVKRYKey& privateKey, const ORVKRYSignatureAlgorithm& alg,
                         const ORVASNCBuffer& data, ORVBuffer& signature,
                         ORVKRYAlgorithmFactory& factory);

    // Replaces out with n bytes from the cryptographic random generator; raises on failure.
    static void generateRandomData(ORVBuffer& out, size_t n, ORVKRYAlgorithmFactory& factory);

    // Standard alphabet, padded, no line breaks; replaces out.
    static void encodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out,
                                  ORVKRYAlgorithmFactory& factory);
    static void encodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out);
    // Padded standard Base64; whitespace (space, tab, CR, LF) is skipped, anything else outside
    // the alphabet, misplaced padding or a partial group gives false and leaves out unchanged.
    [[nodiscard]] static bool decodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out,
                                                ORVKRYAlgorithmFactory& factory);
    [[nodiscard]] static bool decodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out);

    // Certificate-level operations over the ASN.1 objects, built on the byte-level calls above.
    // The signature scheme of an AlgorithmIdentifier, RSASSA-PSS parameters included; an
    // unsupported algorithm or unusable parameters raise ORVKRYException.
    static ORVKRYSignatureAlgorithm decodeSignatureAlgorithm(const ORVASNAlgorithmID& id);
    static bool verifyData(const ORVKRYKey& key, const ORVASNAlgorithmID& algorithm,
                           const ORVASNCBuffer& data, const ORVASNBitString& signature,
                           ORVKRYAlgorithmFactory& factory);
    static bool verifyData(const ORVASNSubjectPublicKeyInfo& spki,
                           const ORVASNAlgorithmID& algorithm, const ORVASNCBuffer& data,
                           const ORVASNBitString& signature, ORVKRYAlgorithmFactory& factory);
    static void signData(const ORVKRYKey& privateKey, const ORVASNAlgorithmID& algorithm,
                         const ORVASNCBuffer& data, ORVASNBitString& signature,
                         ORVKRYAlgorithmFactory& factory);
    // True when issuer's public key verifies cert's signature over its tbsCertificate. Keys
    // given as SubjectPublicKeyInfo or certificate come from the factory's key cache.
    static bool isSignedBy(const ORVASNx509Certificate& cert, const ORVASNx509Certificate& issuer,
                           ORVKRYAlgorithmFactory& factory);
    static bool isSelfSigned(const ORVASNx509Certificate& cert, ORVKRYAlgorithmFactory& factory);
    // True when issuer's public key verifies the CRL's signature over its tbsCertList as
    // received (the digest of those bytes is computed once per decoded list and shared by its
    // copies). A list without its received encoding gives false.
    static bool isSignedBy(const ORVASNCertificateList& crl, const ORVASNx509Certificate& issuer,
                           ORVKRYAlgorithmFactory& factory);
    // The SHA-256 of the CRL's tbsCertList as received, computed once (thread-safe) and shared
    // with the copies made by readShared; null when the list has no received encoding.
    static const ORVKRYSHA256* tbsDigest(const ORVASNCertificateList& crl);
};
