// Keys, signature verification and signing, random data and Base64.
#include "orvkry.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvkrykeypolicy.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The oldest queued OpenSSL reason as text (or a fallback), clearing the queue.
std::string openSSLReason() {
    unsigned long code = ERR_peek_error();
    std::string reason = "no further detail";
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = text;
    }
    ERR_clear_error();
    return reason;
}

[[noreturn]] void fail(int code, const std::string& what) {
    ORV_THROW(ORVKRYException, code, what + " (" + openSSLReason() + ")");
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

struct BioDeleter {
    void operator()(BIO* p) const { BIO_free(p); }
};

struct Pkcs8Deleter {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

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

bool sameParameters(const ORVKRYSignatureAlgorithm& a, const ORVKRYSignatureAlgorithm& b) {
    if (a.scheme != b.scheme || a.digest != b.digest)
        return false;
    return a.scheme != ORVKRYSignatureScheme::RSA_PSS ||
           (a.mgf1Digest == b.mgf1Digest && a.saltLength == b.saltLength &&
            a.trailerField == b.trailerField);
}

} // namespace

// Digest-verify contexts set up once for each scheme a key verifies with and copied for every
// verification: setting one up (fetching the algorithms, binding the key, the padding) costs
// several times more than copying it. A mutex guards them, since one key may verify on several
// threads at once; each verification works on its own copy.
class ORVKRYKey::PreparedContexts {
public:
    PreparedContexts() = default;
    PreparedContexts(const PreparedContexts&) = delete;
    PreparedContexts& operator=(const PreparedContexts&) = delete;
    ~PreparedContexts() {
        for (Prepared& p : m_prepared) {
            EVP_MD_CTX_free(p.ctx);
            EVP_MD_free(p.md);
        }
    }

    // A fresh copy of the context prepared for alg, or null when there is none.
    MdCtxPtr copyOf(const ORVKRYSignatureAlgorithm& alg) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Prepared& p : m_prepared) {
            if (!sameParameters(p.alg, alg))
                continue;
            MdCtxPtr copy(EVP_MD_CTX_new());
            if (!copy || EVP_MD_CTX_copy_ex(copy.get(), p.ctx) != 1) {
                ERR_clear_error();
                return nullptr; // the caller sets up its own
            }
            return copy;
        }
        return nullptr;
    }

    // Keeps a copy of ctx, set up for alg with md and not yet fed any data. Nothing is kept
    // when one is already or the store is full, or when the copy fails.
    void keep(const ORVKRYSignatureAlgorithm& alg, const EVP_MD_CTX* ctx, const EVP_MD* md) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_prepared.size() >= kMaxPrepared)
            return;
        for (const Prepared& p : m_prepared)
            if (sameParameters(p.alg, alg))
                return;
        MdCtxPtr copy(EVP_MD_CTX_new());
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx) != 1) {
            ERR_clear_error();
            return;
        }
        // The context refers to the digest method: keep a reference of our own on it.
        EVP_MD* ownMd = const_cast<EVP_MD*>(md);
        if (ownMd != nullptr && EVP_MD_up_ref(ownMd) != 1)
            return;
        m_prepared.reserve(kMaxPrepared);
        m_prepared.push_back(Prepared{alg, copy.release(), ownMd});
    }

private:
    struct Prepared {
        ORVKRYSignatureAlgorithm alg;
        EVP_MD_CTX* ctx; // owned
        EVP_MD* md;      // owned reference
    };
    // A key is used with few schemes; beyond this many, contexts are set up on each use.
    static constexpr size_t kMaxPrepared = 8;

    std::mutex m_mutex;
    std::vector<Prepared> m_prepared;
};

namespace {

// A digest-sign or digest-verify context for key and scheme. Unsuitable keys and parameters
// raise KRY_UNSUPPORTED_ALGORITHM. Verification contexts with a digest are copied from the
// ones prepared for the key.
MdCtxPtr openContext(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                     ORVKRYAlgorithmFactory& factory, bool sign) {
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

// OpenSSL wants a non-null pointer even for no bytes.
const unsigned char* bytesOf(const ORVASNCBuffer& b) {
    static const unsigned char none = 0;
    return b.data() != nullptr ? b.data() : &none;
}

long derLength(const ORVASNCBuffer& der, const char* what) {
    if (der.empty())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, std::string(what) + ": no bytes");
    if (der.length() > static_cast<size_t>(LONG_MAX))
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, std::string(what) + ": too long");
    return static_cast<long>(der.length());
}

// PEM keys are never decrypted: no passphrase is asked for.
int refusePassphrase(char*, int, int, void*) {
    return -1;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBase64Space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ---- SubjectPublicKeyInfo parsing ----
//
// OpenSSL's general decoder (d2i_PUBKEY) goes through its provider decoder chain, which costs
// far more than the signature check the key is wanted for. The common key types are therefore
// built straight from their fields; every other key, and any form the direct route does not
// take (explicit curve parameters, compressed points, other curves), goes to d2i_PUBKEY. The
// outer structure is checked here as strict DER for every key.

struct DerElement {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    size_t length = 0;
};

// Reads DER elements one after another: single-octet tags and definite lengths in their
// shortest form, as DER requires.
class DerReader {
public:
    DerReader(const unsigned char* p, size_t n) : m_p(p), m_end(p + n) {}
    explicit DerReader(const DerElement& e) : DerReader(e.content, e.length) {}

    bool atEnd() const { return m_p == m_end; }

    // The next element; false (nothing consumed) when the bytes are not DER.
    bool next(DerElement& out) {
        const size_t left = static_cast<size_t>(m_end - m_p);
        if (left < 2 || (m_p[0] & 0x1f) == 0x1f)
            return false; // truncated, or a high tag number (none occurs in a key)
        size_t length = m_p[1];
        size_t header = 2;
        if (length & 0x80) {
            const size_t octets = length & 0x7f;
            // Indefinite, too long for this machine, truncated, or a leading zero octet.
            if (octets == 0 || octets > sizeof(size_t) || left - 2 < octets || m_p[2] == 0)
                return false;
            length = 0;
            for (size_t i = 0; i < octets; ++i)
                length = length << 8 | m_p[2 + i];
            if (length < 0x80)
                return false; // the short form was required
            header += octets;
        }
        if (length > left - header)
            return false;
        out = {m_p[0], m_p + header, length};
        m_p += header + length;
        return true;
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagBitString = 0x03;
constexpr unsigned char kTagNull = 0x05;
constexpr unsigned char kTagOid = 0x06;
constexpr unsigned char kTagSequence = 0x30;

// The OID contents of the algorithms and curves built directly.
constexpr unsigned char kOidRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                               0x0d, 0x01, 0x01, 0x01};
constexpr unsigned char kOidEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr unsigned char kOidEd25519[] = {0x2b, 0x65, 0x70};
constexpr unsigned char kOidEd448[] = {0x2b, 0x65, 0x71};

struct NamedCurve {
    const char* name;  // OpenSSL group name
    const char* label; // for messages
    std::basic_string_view<unsigned char> oid;
    size_t fieldBytes;
};

constexpr unsigned char kOidP256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr unsigned char kOidP384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr unsigned char kOidP521[] = {0x2b, 0x81, 0x04, 0x00, 0x23};
const NamedCurve kCurves[] = {
    {"prime256v1", "P-256", {kOidP256, sizeof kOidP256}, 32},
    {"secp384r1", "P-384", {kOidP384, sizeof kOidP384}, 48},
    {"secp521r1", "P-521", {kOidP521, sizeof kOidP521}, 66},
};

template <size_t N> bool holds(const DerElement& e, const unsigned char (&oid)[N]) {
    return e.length == N && std::memcmp(e.content, oid, N) == 0;
}

[[noreturn]] void badSpki(const std::string& why) {
    ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "SubjectPublicKeyInfo: " + why);
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
// AlgorithmIdentifier  ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
struct SpkiParts {
    DerElement algorithm; // the OID
    bool hasParameters = false;
    DerElement parameters;
    ORVASNCBuffer key; // the subjectPublicKey octets after the unused-bits octet
    unsigned unusedBits = 0;
};

SpkiParts splitSpki(const ORVASNCBuffer& der) {
    DerReader top(der.data(), der.length());
    DerElement spki, algorithm, bits;
    if (!top.next(spki) || spki.tag != kTagSequence)
        badSpki("not a DER SEQUENCE");
    if (!top.atEnd())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the SubjectPublicKeyInfo");
    DerReader fields(spki);
    if (!fields.next(algorithm) || algorithm.tag != kTagSequence)
        badSpki("the algorithm is not a DER AlgorithmIdentifier");
    if (!fields.next(bits) || bits.tag != kTagBitString)
        badSpki("the public key is not a DER BIT STRING");
    if (!fields.atEnd())
        badSpki("fields follow the public key");

    SpkiParts parts;
    DerReader algorithmFields(algorithm);
    if (!algorithmFields.next(parts.algorithm) || parts.algorithm.tag != kTagOid ||
        parts.algorithm.length == 0)
        badSpki("the algorithm identifier holds no OBJECT IDENTIFIER");
    if (!algorithmFields.atEnd()) {
        if (!algorithmFields.next(parts.parameters))
            badSpki("the algorithm parameters are not DER");
        parts.hasParameters = true;
        if (!algorithmFields.atEnd())
            badSpki("fields follow the algorithm parameters");
    }

    if (bits.length == 0)
        badSpki("the public key BIT STRING has no unused-bits octet");
    parts.unusedBits = bits.content[0];
    if (parts.unusedBits > 7 || (bits.length == 1 && parts.unusedBits != 0))
        badSpki("the public key BIT STRING has an invalid unused-bits count");
    if (parts.unusedBits != 0 &&
        (bits.content[bits.length - 1] & ((1u << parts.unusedBits) - 1)) != 0)
        badSpki("the unused bits of the public key BIT STRING are not zero");
    parts.key = ORVASNCBuffer(bits.content + 1, bits.length - 1);
    return parts;
}

struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// A positive INTEGER in DER; false when it is not (also for zero or a redundant leading octet).
bool positiveInteger(DerReader& reader) {
    DerElement i;
    if (!reader.next(i) || i.tag != kTagInteger || i.length == 0 || (i.content[0] & 0x80) != 0)
        return false;
    if (i.length > 1 && i.content[0] == 0 && (i.content[1] & 0x80) == 0)
        return false; // not the shortest form
    return i.length > 1 || i.content[0] != 0;
}

// rsaEncryption: parameters NULL, the key an RSAPublicKey ::= SEQUENCE { modulus INTEGER,
// publicExponent INTEGER }, both positive.
EVP_PKEY* rsaKey(const SpkiParts& parts) {
    if (!parts.hasParameters || parts.parameters.tag != kTagNull || parts.parameters.length != 0)
        badSpki("rsaEncryption parameters are not NULL");
    if (parts.unusedBits != 0)
        badSpki("the RSA key is not a whole number of octets");
    DerReader top(parts.key.data(), parts.key.length());
    DerElement sequence;
    if (!top.next(sequence) || sequence.tag != kTagSequence || !top.atEnd())
        badSpki("the RSA key is not one DER RSAPublicKey");
    DerReader integers(sequence);
    if (!positiveInteger(integers))
        badSpki("the RSA modulus is not a positive DER INTEGER");
    if (!positiveInteger(integers))
        badSpki("the RSA public exponent is not a positive DER INTEGER");
    if (!integers.atEnd())
        badSpki("fields follow the RSA public exponent");
    const unsigned char* p = parts.key.data();
    EVP_PKEY* pkey =
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(parts.key.length()));
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot make an RSA key of the SubjectPublicKeyInfo");
    if (p != parts.key.end()) {
        EVP_PKEY_free(pkey);
        badSpki("the RSA key was not read to its end");
    }
    return pkey;
}

// id-ecPublicKey on a named curve built here, with the point uncompressed; null for any other
// form (left to the general decoder). A point off the curve is refused.
EVP_PKEY* ecKey(const SpkiParts& parts) {
    if (!parts.hasParameters || parts.parameters.tag != kTagOid || parts.unusedBits != 0)
        return nullptr;
    const NamedCurve* curve = nullptr;
    for (const NamedCurve& c : kCurves)
        if (parts.parameters.length == c.oid.size() &&
            std::memcmp(parts.parameters.content, c.oid.data(), c.oid.size()) == 0)
            curve = &c;
    if (curve == nullptr || parts.key.length() != 1 + 2 * curve->fieldBytes || parts.key[0] != 0x04)
        return nullptr;

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        fail(orverr::KRY_OPERATION_FAILED, "cannot set up EC key import");
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve->name),
                                         0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<unsigned char*>(parts.key.data()),
                                          parts.key.length()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1 || pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, std::string("SubjectPublicKeyInfo: the ") + curve->label +
                                      " point is not a valid point on the curve");
    return pkey;
}

// Ed25519 and Ed448: no parameters, the key the raw public value; null for any other form.
EVP_PKEY* edwardsKey(const SpkiParts& parts, int type, size_t length) {
    if (parts.hasParameters || parts.unusedBits != 0 || parts.key.length() != length)
        return nullptr;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(type, nullptr, parts.key.data(), length);
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot make an EdDSA key of the SubjectPublicKeyInfo");
    return pkey;
}

// The key built directly from the fields, or null when it is left to the general decoder.
EVP_PKEY* directKey(const SpkiParts& parts) {
    if (holds(parts.algorithm, kOidRsaEncryption))
        return rsaKey(parts);
    if (holds(parts.algorithm, kOidEcPublicKey))
        return ecKey(parts);
    if (holds(parts.algorithm, kOidEd25519))
        return edwardsKey(parts, EVP_PKEY_ED25519, 32);
    if (holds(parts.algorithm, kOidEd448))
        return edwardsKey(parts, EVP_PKEY_ED448, 57);
    return nullptr;
}

ORVKRYKeyType typeOf(const EVP_PKEY* pkey) {
    if (pkey == nullptr)
        return ORVKRYKeyType::OTHER;
    if (EVP_PKEY_is_a(pkey, "RSA"))
        return ORVKRYKeyType::RSA;
    if (EVP_PKEY_is_a(pkey, "RSA-PSS"))
        return ORVKRYKeyType::RSA_PSS;
    if (EVP_PKEY_is_a(pkey, "DSA"))
        return ORVKRYKeyType::DSA;
    if (EVP_PKEY_is_a(pkey, "EC"))
        return ORVKRYKeyType::EC;
    if (EVP_PKEY_is_a(pkey, "ED25519"))
        return ORVKRYKeyType::ED25519;
    if (EVP_PKEY_is_a(pkey, "ED448"))
        return ORVKRYKeyType::ED448;
    return ORVKRYKeyType::OTHER;
}

} // namespace

// ---- ORVKRYKey ----

ORVKRYKey::ORVKRYKey(EVP_PKEY* pkey, bool isPrivate)
    : m_pkey(pkey), m_private(isPrivate), m_type(typeOf(pkey)) {
    if (m_pkey == nullptr)
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "no key given");
    try {
        m_prepared = std::make_unique<PreparedContexts>();
    } catch (...) {
        EVP_PKEY_free(m_pkey); // ownership was handed over
        throw;
    }
}

ORVKRYKey::ORVKRYKey(ORVKRYKey&& other) noexcept
    : m_pkey(std::exchange(other.m_pkey, nullptr)), m_private(other.m_private),
      m_type(std::exchange(other.m_type, ORVKRYKeyType::OTHER)),
      m_prepared(std::move(other.m_prepared)) {}

ORVKRYKey& ORVKRYKey::operator=(ORVKRYKey&& other) noexcept {
    if (this != &other) {
        m_prepared = std::move(other.m_prepared); // they refer to the old key: released first
        EVP_PKEY_free(m_pkey);
        m_pkey = std::exchange(other.m_pkey, nullptr);
        m_private = other.m_private;
        m_type = std::exchange(other.m_type, ORVKRYKeyType::OTHER);
    }
    return *this;
}

ORVKRYKey::~ORVKRYKey() {
    m_prepared.reset();
    EVP_PKEY_free(m_pkey);
}

ORVKRYKey ORVKRYKey::fromPublicKeyInfo(const ORVASNCBuffer& spkiDer) {
    long length = derLength(spkiDer, "SubjectPublicKeyInfo");
    const SpkiParts parts = splitSpki(spkiDer);
    if (EVP_PKEY* direct = directKey(parts))
        return ORVKRYKeyPolicy::accepted(ORVKRYKey(direct, false));
    const unsigned char* p = spkiDer.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, length);
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot parse the SubjectPublicKeyInfo");
    ORVKRYKey key(pkey, false);
    if (p != spkiDer.end())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the SubjectPublicKeyInfo");
    return ORVKRYKeyPolicy::accepted(std::move(key));
}

ORVKRYKey ORVKRYKey::fromPrivateKeyDER(const ORVASNCBuffer& pkcs8Der) {
    long length = derLength(pkcs8Der, "PKCS#8 private key");
    const unsigned char* p = pkcs8Der.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Deleter> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length));
    if (!info)
        fail(orverr::KRY_BAD_KEY, "cannot parse an unencrypted PKCS#8 PrivateKeyInfo");
    if (p != pkcs8Der.end())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the PKCS#8 PrivateKeyInfo");
    EVP_PKEY* pkey = EVP_PKCS82PKEY(info.get());
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "the PKCS#8 PrivateKeyInfo holds no usable key");
    return ORVKRYKey(pkey, true);
}

ORVKRYKey ORVKRYKey::fromPrivateKeyPEM(const ORVASNCBuffer& pem) {
    if (pem.empty())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "PEM private key: no bytes");
    if (pem.length() > static_cast<size_t>(INT_MAX))
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "PEM private key: too long");
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.length())));
    if (!bio)
        fail(orverr::KRY_OPERATION_FAILED, "cannot allocate a memory BIO");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr);
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot read an unencrypted PEM private key");
    ERR_clear_error();
    return ORVKRYKey(pkey, true);
}

int ORVKRYKey::bits() const {
    return m_pkey == nullptr ? 0 : EVP_PKEY_get_bits(m_pkey);
}

void ORVKRYKey::getPublicKeyInfo(ORVBuffer& out) const {
    if (m_pkey == nullptr)
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "the key object holds no key");
    int length = i2d_PUBKEY(m_pkey, nullptr);
    if (length <= 0)
        fail(orverr::KRY_BAD_KEY, "cannot encode the public key");
    ORVBuffer der;
    der.resize(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_PUBKEY(m_pkey, &p) != length)
        fail(orverr::KRY_BAD_KEY, "cannot encode the public key");
    out = std::move(der);
}

// ---- ORVKRYKeyCache ----

std::shared_ptr<const ORVKRYKey> ORVKRYKeyCache::findLocked(std::string_view der) {
    auto found = m_index.find(der);
    if (found == m_index.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, found->second);
    return found->second->key;
}

std::shared_ptr<const ORVKRYKey> ORVKRYKeyCache::get(const ORVASNCBuffer& spkiDer) {
    const std::string_view der = spkiDer.view();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto key = findLocked(der))
            return key;
    }
    // Parsed without the lock, so a slow parse holds up no other thread. Two threads may
    // parse the same key at once; the first stored is the one both get.
    auto parsed = std::make_shared<const ORVKRYKey>(ORVKRYKey::fromPublicKeyInfo(spkiDer));
    if (m_capacity == 0)
        return parsed;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto key = findLocked(der))
        return key;
    if (m_order.size() >= m_capacity) {
        m_index.erase(m_order.back().der);
        m_order.pop_back();
    }
    m_order.push_front(Entry{std::string(der), parsed});
    try {
        m_index.emplace(m_order.front().der, m_order.begin());
    } catch (...) {
        m_order.pop_front(); // list and index stay in step
        throw;
    }
    return parsed;
}

size_t ORVKRYKeyCache::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.size();
}

void ORVKRYKeyCache::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_index.clear();
    m_order.clear();
}

// ---- ORVKRYUtility ----

bool ORVKRYUtility::verifyData(const ORVKRYKey& key, const ORVKRYSignatureAlgorithm& alg,
                               const ORVASNCBuffer& data, const ORVASNCBuffer& signature,
                               ORVKRYAlgorithmFactory& factory) {
    MdCtxPtr ctx = openContext(key, alg, factory, false);
    if (signature.empty())
        return false;
    int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.length(), bytesOf(data),
                              data.length());
    if (rc != 1)
        ERR_clear_error();
    return rc == 1;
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

void ORVKRYUtility::generateRandomData(ORVBuffer& out, size_t n, ORVKRYAlgorithmFactory&) {
    ORVBuffer value;
    value.resize(n);
    for (size_t done = 0; done < n;) {
        int chunk = static_cast<int>(n - done > static_cast<size_t>(INT_MAX) ? INT_MAX : n - done);
        if (RAND_bytes(value.data() + done, chunk) != 1)
            fail(orverr::KRY_OPERATION_FAILED, "the random generator failed");
        done += static_cast<size_t>(chunk);
    }
    out = std::move(value);
}

void ORVKRYUtility::encodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out,
                                      ORVKRYAlgorithmFactory&) {
    encodeData_BASE64(in, out);
}

void ORVKRYUtility::encodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out) {
    std::vector<unsigned char> text;
    text.reserve((in.length() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.length(); i += 3) {
        uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            text.push_back(static_cast<unsigned char>(kBase64Alphabet[(v >> shift) & 0x3f]));
    }
    size_t rest = in.length() - i;
    if (rest != 0) {
        uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
        text.push_back(static_cast<unsigned char>(kBase64Alphabet[(v >> 18) & 0x3f]));
        text.push_back(static_cast<unsigned char>(kBase64Alphabet[(v >> 12) & 0x3f]));
        text.push_back(rest == 2 ? static_cast<unsigned char>(kBase64Alphabet[(v >> 6) & 0x3f])
                                 : '=');
        text.push_back('=');
    }
    out.bytes() = std::move(text);
}

bool ORVKRYUtility::decodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out,
                                      ORVKRYAlgorithmFactory&) {
    return decodeData_BASE64(in, out);
}

bool ORVKRYUtility::decodeData_BASE64(const ORVASNCBuffer& in, ORVBuffer& out) {
    std::vector<unsigned char> bytes;
    bytes.reserve(in.length() / 4 * 3);
    uint32_t group = 0;
    int count = 0;   // characters in the current group, padding included
    int padding = 0; // '=' seen; only whitespace may follow the group they end
    for (unsigned char c : in) {
        if (isBase64Space(c))
            continue;
        if (padding != 0 && count == 0)
            return false; // data after the final group
        if (c == '=') {
            if (count < 2)
                return false;
            ++padding;
            group <<= 6;
        } else {
            int v = base64Value(c);
            if (v < 0 || padding != 0)
                return false;
            group = group << 6 | static_cast<uint32_t>(v);
        }
        if (++count == 4) {
            bytes.push_back(static_cast<unsigned char>(group >> 16));
            if (padding < 2)
                bytes.push_back(static_cast<unsigned char>(group >> 8));
            if (padding < 1)
                bytes.push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    if (count != 0)
        return false;
    out.bytes() = std::move(bytes);
    return true;
}
