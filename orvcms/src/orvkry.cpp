// Keys, signature verification and signing, random data and Base64.
#include "orvkry.h"
#include "orverrors.h"
#include "orvexception.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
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

// A digest-sign or digest-verify context for key and scheme. Unsuitable keys and parameters
// raise KRY_UNSUPPORTED_ALGORITHM.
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

} // namespace

// ---- ORVKRYKey ----

ORVKRYKey::ORVKRYKey(EVP_PKEY* pkey, bool isPrivate) : m_pkey(pkey), m_private(isPrivate) {
    if (m_pkey == nullptr)
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "no key given");
}

ORVKRYKey::ORVKRYKey(ORVKRYKey&& other) noexcept
    : m_pkey(std::exchange(other.m_pkey, nullptr)), m_private(other.m_private) {}

ORVKRYKey& ORVKRYKey::operator=(ORVKRYKey&& other) noexcept {
    if (this != &other) {
        EVP_PKEY_free(m_pkey);
        m_pkey = std::exchange(other.m_pkey, nullptr);
        m_private = other.m_private;
    }
    return *this;
}

ORVKRYKey::~ORVKRYKey() {
    EVP_PKEY_free(m_pkey);
}

ORVKRYKey ORVKRYKey::fromPublicKeyInfo(const ORVASNCBuffer& spkiDer) {
    long length = derLength(spkiDer, "SubjectPublicKeyInfo");
    const unsigned char* p = spkiDer.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, length);
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot parse the SubjectPublicKeyInfo");
    ORVKRYKey key(pkey, false);
    if (p != spkiDer.end())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the SubjectPublicKeyInfo");
    return key;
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

ORVKRYKeyType ORVKRYKey::keyType() const {
    if (m_pkey == nullptr)
        return ORVKRYKeyType::OTHER;
    if (EVP_PKEY_is_a(m_pkey, "RSA"))
        return ORVKRYKeyType::RSA;
    if (EVP_PKEY_is_a(m_pkey, "RSA-PSS"))
        return ORVKRYKeyType::RSA_PSS;
    if (EVP_PKEY_is_a(m_pkey, "DSA"))
        return ORVKRYKeyType::DSA;
    if (EVP_PKEY_is_a(m_pkey, "EC"))
        return ORVKRYKeyType::EC;
    if (EVP_PKEY_is_a(m_pkey, "ED25519"))
        return ORVKRYKeyType::ED25519;
    if (EVP_PKEY_is_a(m_pkey, "ED448"))
        return ORVKRYKeyType::ED448;
    return ORVKRYKeyType::OTHER;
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
    return verifyData(ORVKRYKey::fromPublicKeyInfo(spkiDer), alg, data, signature, factory);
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
