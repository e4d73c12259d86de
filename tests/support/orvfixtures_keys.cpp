// Keys, the key pool and signing.
#include "orvfixtures_internal.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <tuple>

namespace orvtest {

FixtureError::FixtureError(const std::string& what) : std::runtime_error(what) {}

// Lets a unique_ptr-style owner release its certificate through OpenSSL, because these objects are
// reference counted and must not go through delete.
void X509Deleter::operator()(X509* x) const {
    X509_free(x);
}
void X509CrlDeleter::operator()(X509_CRL* c) const {
    X509_CRL_free(c);
}

namespace detail {

// Drains OpenSSL's per-thread error queue, oldest entry first, putting each on its own line under
// the message. ERR_get_error removes what it returns, so the queue is empty afterwards and the
// next failure does not repeat these entries.
void fail(const std::string& what) {
    std::string msg = "fixture: " + what;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        msg += "\n  openssl: ";
        msg += buf;
    }
    throw FixtureError(msg);
}

// Shared by sign() and signatureAlgorithm(), so the signature bytes and the AlgorithmIdentifier
// come from the same settings. The digest argument is ignored for Ed25519 and Ed448, which have
// hashing built in and need a null digest here.
void initSign(EVP_MD_CTX* ctx, const Key& key, Digest digest, bool pss) {
    if (!key)
        fail("no signing key given");
    const int id = key.baseId();
    const bool eddsa = id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
    const EVP_MD* md = eddsa ? nullptr : toEvpMd(digest);
    // An RSA-PSS key can only make PSS signatures, so it switches PSS on even when the caller
    // passed false.
    const bool usePss = pss || id == EVP_PKEY_RSA_PSS;
    if (pss && id != EVP_PKEY_RSA && id != EVP_PKEY_RSA_PSS)
        fail("PSS signing needs an RSA key");
    if (usePss && md == nullptr)
        fail("PSS signing needs a digest");
    EVP_PKEY_CTX* pctx = nullptr; // owned by ctx
    check(EVP_DigestSignInit(ctx, &pctx, md, nullptr, key.get()) == 1,
          "cannot start signing with this key and digest");
    // These settings go on the context that EVP_DigestSignInit has just created, so they must
    // follow it. The salt is as long as the digest, for example 32 bytes with SHA-256, and MGF1
    // uses the same digest as the message.
    if (usePss) {
        check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) > 0, "PSS padding");
        check(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) > 0, "PSS salt");
        check(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) > 0, "PSS MGF1 digest");
    }
}

} // namespace detail

using namespace detail;

// ---- Key

Key::Key(Key&& other) noexcept : pkey_(other.pkey_) {
    other.pkey_ = nullptr;
}

Key& Key::operator=(Key&& other) noexcept {
    // Without this test a self-move would free the key and then clear the pointer, losing it.
    if (this != &other) {
        EVP_PKEY_free(pkey_);
        pkey_ = other.pkey_;
        other.pkey_ = nullptr;
    }
    return *this;
}

Key::~Key() {
    // A moved-from Key holds null, which EVP_PKEY_free accepts.
    EVP_PKEY_free(pkey_);
}

Key Key::fromPem(const std::string& pem) {
    // The BIO reads straight from the string's memory without copying it, so pem has to stay alive
    // until parsing is done.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    check(bio != nullptr, "BIO_new_mem_buf");
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (k == nullptr)
        fail("not a PEM private key");
    return Key(k);
}

Key Key::fromPkcs8(const Bytes& der) {
    const unsigned char* p = der.data();
    // Detects the key structure itself, so traditional DER encodings are accepted as well as
    // PKCS#8. The call advances p, which is why a copy of the data pointer is passed.
    EVP_PKEY* k = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (k == nullptr)
        fail("not a DER private key");
    return Key(k);
}

Bytes Key::spki() const {
    if (!pkey_)
        fail("spki() of an empty key");
    return i2dBytes<EVP_PKEY>(i2d_PUBKEY, pkey_, "SubjectPublicKeyInfo");
}

Bytes Key::pkcs8() const {
    if (!pkey_)
        fail("pkcs8() of an empty key");
    Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> p8(EVP_PKEY2PKCS8(pkey_));
    check(p8 != nullptr, "cannot convert key to PKCS#8");
    return i2dBytes<PKCS8_PRIV_KEY_INFO>(i2d_PKCS8_PRIV_KEY_INFO, p8.get(), "PKCS#8");
}

std::string Key::pem() const {
    if (!pkey_)
        fail("pem() of an empty key");
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), pkey_, nullptr, nullptr, 0, nullptr, nullptr),
          "cannot write PEM key");
    char* data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed on return.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// Encodes the key and parses it again to reach the contents of the subjectPublicKey BIT STRING,
// without its tag, length or unused-bits byte. The pointer obtained belongs to pub, hence the copy
// in the return.
Bytes Key::publicKeyBits() const {
    if (!pkey_)
        fail("publicKeyBits() of an empty key");
    Bytes der = spki();
    const unsigned char* p = der.data();
    Owned<X509_PUBKEY, X509_PUBKEY_free> pub(
        d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    check(pub != nullptr, "cannot re-read SubjectPublicKeyInfo");
    const unsigned char* bits = nullptr;
    int len = 0;
    check(X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub.get()) == 1,
          "X509_PUBKEY_get0_param");
    return Bytes(bits, bits + len);
}

// SHA-1 over the bare public key bits, not over the whole SubjectPublicKeyInfo; the 20-byte buffer
// is exactly one SHA-1 result.
Bytes Key::keyId() const {
    Bytes bits = publicKeyBits();
    Bytes out(20);
    unsigned int len = 0;
    check(EVP_Digest(bits.data(), bits.size(), out.data(), &len, EVP_sha1(), nullptr) == 1,
          "SHA-1 of the public key");
    return out;
}

int Key::baseId() const {
    // Unlike the encoders above, the two queries answer for an empty key instead of throwing.
    return pkey_ ? EVP_PKEY_get_base_id(pkey_) : EVP_PKEY_NONE;
}
int Key::bits() const {
    return pkey_ ? EVP_PKEY_get_bits(pkey_) : 0;
}

// ---- Generators

namespace {

// Configuration must run between keygen_init and generate, since the parameters are rejected
// before init and come too late after it. An empty configure is allowed for types without
// parameters. If configure throws, the context is still freed.
Key generate(const char* type, const std::function<void(EVP_PKEY_CTX*)>& configure) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    check(ctx != nullptr, type);
    check(EVP_PKEY_keygen_init(ctx.get()) == 1, "EVP_PKEY_keygen_init");
    if (configure)
        configure(ctx.get());
    EVP_PKEY* k = nullptr;
    if (EVP_PKEY_generate(ctx.get(), &k) != 1)
        fail(std::string("cannot generate a ") + type + " key");
    return Key(k);
}

Key rsaOfType(const char* type, int bits) {
    if (bits < 512)
        fail("RSA key size too small: " + std::to_string(bits));
    return generate(type, [bits](EVP_PKEY_CTX* c) {
        check(EVP_PKEY_CTX_set_rsa_keygen_bits(c, bits) > 0, "RSA key size");
    });
}

// DSA domain parameters per size, generated once (pre-generated for common sizes).
EVP_PKEY* dsaParams(int bits) {
    static std::mutex mu;
    static std::map<int, PkeyPtr> cache;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(bits);
    if (it != cache.end())
        return it->second.get();
    EVP_PKEY* params = nullptr;
    if (const char* pem = pregeneratedDsaParams(bits)) {
        BioPtr bio(BIO_new_mem_buf(pem, -1));
        params = PEM_read_bio_Parameters(bio.get(), nullptr);
        check(params != nullptr, "pre-generated DSA parameters");
    } else {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
        check(ctx && EVP_PKEY_paramgen_init(ctx.get()) == 1, "DSA paramgen");
        check(EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx.get(), bits) > 0, "DSA size");
        // The size of q follows the size of p: 1024 bits gives a 160-bit q, 2048 bits gives 256.
        check(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx.get(), bits <= 1024 ? 160 : 256) > 0,
              "DSA q size");
        if (EVP_PKEY_paramgen(ctx.get(), &params) != 1)
            fail("cannot generate DSA parameters of " + std::to_string(bits) + " bits");
    }
    cache.emplace(bits, PkeyPtr(params));
    return params;
}

} // namespace

Key rsa(int bits) {
    return rsaOfType("RSA", bits);
}
Key rsaPss(int bits) {
    return rsaOfType("RSA-PSS", bits);
}

Key ec(const char* curve) {
    std::string group = curve ? curve : "";
    // Capturing by reference is fine because generate() runs the callback before it returns.
    return generate("EC", [&group](EVP_PKEY_CTX* c) {
        if (EVP_PKEY_CTX_set_group_name(c, group.c_str()) != 1)
            fail("unknown EC curve: " + group);
    });
}

Key ed25519() {
    return generate("ED25519", nullptr);
}
Key ed448() {
    return generate("ED448", nullptr);
}

Key dsa(int bits) {
    // The context starts from the shared parameters, so DSA keys generated here with the same size
    // have the same p, q and g and differ only in their key pair.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, dsaParams(bits), nullptr));
    check(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "DSA keygen");
    EVP_PKEY* k = nullptr;
    check(EVP_PKEY_generate(ctx.get(), &k) == 1, "cannot generate a DSA key");
    return Key(k);
}

// ---- Pool

namespace {

// Returns the same Key object for the same kind, param and index, creating it on first use.
// References stay valid because slots are never erased. The object is shared and mutable: moving
// from it would leave an empty key for later callers. make runs under the lock, so it must not
// call back into the pool.
Key& pooled(const std::string& kind, const std::string& param, int index,
            const std::function<Key()>& make) {
    if (index < 0)
        fail("negative pool index");
    static std::mutex mu;
    static std::map<std::tuple<std::string, std::string, int>, std::unique_ptr<Key>> pool;
    std::lock_guard<std::mutex> lock(mu);
    // Indexing inserts a null slot when the entry is new. If make throws, the slot stays null and
    // the next request retries.
    auto& slot = pool[{kind, param, index}];
    if (!slot)
        slot = std::make_unique<Key>(make());
    return *slot;
}

std::function<Key()> fromPregenerated(PoolKind kind, int bits, int index,
                                      std::function<Key()> otherwise) {
    // Captures by value because the returned function outlives these parameters. The linear search
    // is cheap enough, as pooled() calls it only while a slot is empty.
    return [=]() {
        for (const auto& k : pregeneratedKeys())
            if (k.kind == kind && k.bits == bits && k.index == index)
                return Key::fromPem(k.pem);
        return otherwise();
    };
}

} // namespace

Key& pooledRsa(int index, int bits) {
    return pooled("RSA", std::to_string(bits), index,
                  fromPregenerated(PoolKind::Rsa, bits, index, [bits] { return rsa(bits); }));
}

Key& pooledRsaPss(int index, int bits) {
    return pooled("RSA-PSS", std::to_string(bits), index,
                  fromPregenerated(PoolKind::RsaPss, bits, index, [bits] { return rsaPss(bits); }));
}

Key& pooledDsa(int index, int bits) {
    return pooled("DSA", std::to_string(bits), index,
                  fromPregenerated(PoolKind::Dsa, bits, index, [bits] { return dsa(bits); }));
}

Key& pooledEc(int index, const char* curve) {
    // The pool compares the curve by its text, so two aliases of one curve get separate keys. A
    // null pointer becomes an empty string, since std::string cannot be built from null.
    std::string c = curve ? curve : "";
    return pooled("EC", c, index, [c] { return ec(c.c_str()); });
}

Key& pooledEd25519(int index) {
    return pooled("ED25519", "", index, [] { return ed25519(); });
}
Key& pooledEd448(int index) {
    return pooled("ED448", "", index, [] { return ed448(); });
}

// ---- Signing

const EVP_MD* toEvpMd(Digest d) {
    switch (d) {
    case Digest::None:
        return nullptr;
    case Digest::MD5:
        return EVP_md5();
    case Digest::SHA1:
        return EVP_sha1();
    case Digest::SHA224:
        return EVP_sha224();
    case Digest::SHA256:
        return EVP_sha256();
    case Digest::SHA384:
        return EVP_sha384();
    case Digest::SHA512:
        return EVP_sha512();
    }
    // Reached only by a value outside the enumerators, such as a cast integer; fail() does not
    // return.
    fail("unknown digest");
}

// Uses the one-shot EVP_DigestSign, which Ed25519 and Ed448 require, instead of separate update
// and final calls.
Bytes sign(const Key& key, Digest digest, bool pss, const Bytes& data) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    check(ctx != nullptr, "EVP_MD_CTX_new");
    initSign(ctx.get(), key, digest, pss);
    size_t len = 0;
    // With a null buffer this reports the maximum size. An ECDSA signature is DER and often
    // shorter, for example 70 or 71 bytes out of a 72-byte maximum for P-256, so the result is
    // trimmed to the length actually written.
    check(EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) == 1,
          "signature size");
    Bytes sig(len);
    check(EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) == 1, "signing");
    sig.resize(len);
    return sig;
}

Bytes signatureAlgorithm(const Key& key, Digest digest, bool pss) {
    // OpenSSL fills in the AlgorithmIdentifier while signing; sign an empty CRL to obtain it.
    X509CrlPtr crl(X509_CRL_new());
    check(crl != nullptr, "X509_CRL_new");
    Asn1TimePtr t(toTime(kDefaultNotBefore, TimeForm::Auto));
    // thisUpdate is a mandatory CRL field, so encoding for signing would fail without it. The date
    // has no effect on the algorithm returned.
    check(X509_CRL_set1_lastUpdate(crl.get(), t.get()) == 1, "CRL thisUpdate");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    check(ctx != nullptr, "EVP_MD_CTX_new");
    initSign(ctx.get(), key, digest, pss);
    check(X509_CRL_sign_ctx(crl.get(), ctx.get()) > 0,
          "no signature algorithm for this key and digest");
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    // Both pointers belong to the CRL, so the algorithm is encoded before crl goes out of scope.
    X509_CRL_get0_signature(crl.get(), &sig, &alg);
    return i2dBytes<X509_ALGOR>(i2d_X509_ALGOR, alg, "AlgorithmIdentifier");
}

} // namespace orvtest
