// Keys: SubjectPublicKeyInfo parsing (the common types built straight from their fields),
// private keys from PKCS#8 and PEM, and the key object.
#include "asnbase.h"
#include "orvkry_internal.h"
#include "orvkrykeypolicy.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

using orvkry::fail;

namespace {

// Lets a unique_ptr release the BIO when fromPrivateKeyPEM throws as well as when it returns.
struct BioDeleter {
    void operator()(BIO* p) const { BIO_free(p); }
};

struct Pkcs8Deleter {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// Gives the length as the long that the d2i functions take. Empty input and lengths over LONG_MAX
// throw first, so the cast cannot turn a large size_t into a negative length.
long derLength(const ORVASNCBuffer& der, const char* what) {
    if (der.empty())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, std::string(what) + ": no bytes");
    if (der.length() > static_cast<size_t>(LONG_MAX))
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, std::string(what) + ": too long");
    return static_cast<long>(der.length());
}

// PEM keys are never decrypted: no passphrase is asked for.
int refusePassphrase(char*, int, int, void*) {
    // A negative result tells OpenSSL that no passphrase was obtained, so an encrypted key fails
    // to load. With a null callback OpenSSL would use its default one, which may prompt on the
    // terminal and block the process.
    return -1;
}

// ---- SubjectPublicKeyInfo parsing ----
//
// OpenSSL's general decoder (d2i_PUBKEY) goes through its provider decoder chain, which costs
// far more than the signature check the key is wanted for. The common key types are therefore
// built straight from their fields; every other key, and any form the direct route does not
// take (explicit curve parameters, compressed points, other curves), goes to d2i_PUBKEY. The
// outer structure is checked here as strict DER for every key.

constexpr ORVASNTag kTagInteger{ORVASN_UNIVERSAL, false, 2};
constexpr ORVASNTag kTagBitString{ORVASN_UNIVERSAL, false, 3};
constexpr ORVASNTag kTagNull{ORVASN_UNIVERSAL, false, 5};
constexpr ORVASNTag kTagOid{ORVASN_UNIVERSAL, false, 6};
// SEQUENCE is constructed in DER, hence true here, while the other four tags are primitive.
constexpr ORVASNTag kTagSequence{ORVASN_UNIVERSAL, true, 16};

// The OID contents of the algorithms and curves built directly.
constexpr unsigned char kOidRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                               0x0d, 0x01, 0x01, 0x01};
constexpr unsigned char kOidEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr unsigned char kOidEd25519[] = {0x2b, 0x65, 0x70};
constexpr unsigned char kOidEd448[] = {0x2b, 0x65, 0x71};

struct NamedCurve {
    const char* name;  // OpenSSL group name
    const char* label; // for messages
    // A view of one of the static kOid arrays below, so it stays valid for the whole run.
    std::basic_string_view<unsigned char> oid;
    // Octets of one coordinate, rounded up: P-521 needs 521 bits, which 65 octets (520 bits)
    // cannot hold, so it takes 66. ecKey derives the expected point length from this.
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

// The length is compared first, so memcmp never reads past the element. N comes from the array
// type, so an OID table can change length without a change here.
template <size_t N> bool holds(const ORVDERElement& e, const unsigned char (&oid)[N]) {
    return e.length == N && std::memcmp(e.content, oid, N) == 0;
}

// Never returns, so callers can use it as the whole body of a check and rely on the checked value
// in the lines after it.
[[noreturn]] void badSpki(const std::string& why) {
    ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "SubjectPublicKeyInfo: " + why);
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
// AlgorithmIdentifier  ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
struct SpkiParts {
    ORVDERElement algorithm; // the OID
    bool hasParameters = false;
    ORVDERElement parameters;
    ORVASNCBuffer key; // the subjectPublicKey octets after the unused-bits octet
    unsigned unusedBits = 0;
};

// Works from the outside in: each reader runs over the element found before it, and each level
// must be used up, so extra fields are refused at every level. directKey then picks a route from
// the parts alone.
SpkiParts splitSpki(const ORVASNCBuffer& der) {
    ORVDERReader top(der.data(), der.length());
    ORVDERElement spki, algorithm, bits;
    if (!top.next(spki) || spki.tag != kTagSequence)
        badSpki("not a DER SEQUENCE");
    // Needed for the direct route, which never reaches the end check that follows d2i_PUBKEY.
    if (!top.atEnd())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the SubjectPublicKeyInfo");
    ORVDERReader fields(spki);
    if (!fields.next(algorithm) || algorithm.tag != kTagSequence)
        badSpki("the algorithm is not a DER AlgorithmIdentifier");
    if (!fields.next(bits) || bits.tag != kTagBitString)
        badSpki("the public key is not a DER BIT STRING");
    if (!fields.atEnd())
        badSpki("fields follow the public key");

    SpkiParts parts;
    ORVDERReader algorithmFields(algorithm);
    if (!algorithmFields.next(parts.algorithm) || parts.algorithm.tag != kTagOid ||
        parts.algorithm.length == 0)
        badSpki("the algorithm identifier holds no OBJECT IDENTIFIER");
    // Absent parameters and an explicit NULL are kept apart: rsaKey insists on NULL, while
    // edwardsKey takes a key only when there are none.
    if (!algorithmFields.atEnd()) {
        if (!algorithmFields.next(parts.parameters))
            badSpki("the algorithm parameters are not DER");
        parts.hasParameters = true;
        if (!algorithmFields.atEnd())
            badSpki("fields follow the algorithm parameters");
    }

    // Must come before the read of content[0]; a BIT STRING carries its unused-bits count in its
    // first octet, even when it holds no bits.
    if (bits.length == 0)
        badSpki("the public key BIT STRING has no unused-bits octet");
    parts.unusedBits = bits.content[0];
    // The count can be 0 to 7. With the count octet alone there is no last octet to leave bits
    // unused in, so only 0 fits; this also keeps the next check from testing the count octet
    // itself.
    if (parts.unusedBits > 7 || (bits.length == 1 && parts.unusedBits != 0))
        badSpki("the public key BIT STRING has an invalid unused-bits count");
    // DER wants the padding bits zero. With 3 unused bits the mask is (1 << 3) - 1 = 7, so a last
    // octet of 0xA8 passes and 0xA9 is refused.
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
bool positiveInteger(ORVDERReader& reader) {
    ORVDERElement i;
    // A set top bit in the first octet makes a DER INTEGER negative.
    if (!reader.next(i) || i.tag != kTagInteger || i.length == 0 || (i.content[0] & 0x80) != 0)
        return false;
    // A leading zero octet is allowed only to keep the next octet's top bit from reading as a
    // sign: 00 80 (128) passes, 00 7F must be written as 7F.
    if (i.length > 1 && i.content[0] == 0 && (i.content[1] & 0x80) == 0)
        return false; // not the shortest form
    // Longer values that got this far cannot be zero; a single octet is zero only when it is 00.
    return i.length > 1 || i.content[0] != 0;
}

// rsaEncryption: parameters NULL, the key an RSAPublicKey ::= SEQUENCE { modulus INTEGER,
// publicExponent INTEGER }, both positive.
EVP_PKEY* rsaKey(const SpkiParts& parts) {
    if (!parts.hasParameters || parts.parameters.tag != kTagNull || parts.parameters.length != 0)
        badSpki("rsaEncryption parameters are not NULL");
    if (parts.unusedBits != 0)
        badSpki("the RSA key is not a whole number of octets");
    ORVDERReader top(parts.key.data(), parts.key.length());
    ORVDERElement sequence;
    if (!top.next(sequence) || sequence.tag != kTagSequence || !top.atEnd())
        badSpki("the RSA key is not one DER RSAPublicKey");
    ORVDERReader integers(sequence);
    // Each call moves the reader on by one element, so the first checks the modulus and the second
    // the exponent.
    if (!positiveInteger(integers))
        badSpki("the RSA modulus is not a positive DER INTEGER");
    if (!positiveInteger(integers))
        badSpki("the RSA public exponent is not a positive DER INTEGER");
    if (!integers.atEnd())
        badSpki("fields follow the RSA public exponent");
    // d2i_PublicKey moves p past what it read, which the end check below relies on. The cast to
    // long fits because the key is shorter than the input that derLength has already limited.
    const unsigned char* p = parts.key.data();
    EVP_PKEY* pkey =
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(parts.key.length()));
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot make an RSA key of the SubjectPublicKeyInfo");
    if (p != parts.key.end()) {
        // pkey is still a bare pointer here and badSpki throws, so it has to be freed first.
        EVP_PKEY_free(pkey);
        badSpki("the RSA key was not read to its end");
    }
    return pkey;
}

// id-ecPublicKey on a named curve built here, with the point uncompressed; null for any other
// form (left to the general decoder). A point off the curve is refused.
EVP_PKEY* ecKey(const SpkiParts& parts) {
    // Explicit curve parameters are a SEQUENCE and not an OID, so they leave here with null and go
    // to the general decoder.
    if (!parts.hasParameters || parts.parameters.tag != kTagOid || parts.unusedBits != 0)
        return nullptr;
    const NamedCurve* curve = nullptr;
    // The table's OIDs differ, so at most one entry matches and the loop needs no break.
    for (const NamedCurve& c : kCurves)
        if (parts.parameters.length == c.oid.size() &&
            std::memcmp(parts.parameters.content, c.oid.data(), c.oid.size()) == 0)
            curve = &c;
    // An uncompressed point is 0x04 followed by both coordinates: 1 + 2 * 32 = 65 octets for
    // P-256, 97 for P-384 and 133 for P-521. Compressed points are shorter and start with another
    // octet.
    if (curve == nullptr || parts.key.length() != 1 + 2 * curve->fieldBytes || parts.key[0] != 0x04)
        return nullptr;

    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
        fail(orverr::KRY_OPERATION_FAILED, "cannot set up EC key import");
    // These entries hold pointers and not copies, so curve and parts must outlive the import. The
    // size 0 makes OpenSSL measure the group name with strlen. The casts only satisfy the
    // parameter types; the import reads the data.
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
    // A mismatch is not an error yet: null hands the key to d2i_PUBKEY, which then decides.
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
    // Other algorithms, DSA and RSA-PSS among them, are left to d2i_PUBKEY.
    return nullptr;
}

// Null is accepted because the constructor calls this in its initializer list, before its own null
// check. RSA-PSS has its own type name in OpenSSL and does not match "RSA".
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
    // The destructor does not run when a constructor throws, so the key must be freed by hand.
    // Factories can therefore pass a bare EVP_PKEY and forget it, whatever happens here.
    try {
        m_prepared = std::make_unique<PreparedContexts>();
    } catch (...) {
        EVP_PKEY_free(m_pkey); // ownership was handed over
        throw;
    }
}

// Leaves the source without key, contexts or fingerprint: bits() then gives 0, getPublicKeyInfo
// throws, and destroying it is harmless.
ORVKRYKey::ORVKRYKey(ORVKRYKey&& other) noexcept
    : m_pkey(std::exchange(other.m_pkey, nullptr)), m_private(other.m_private),
      m_type(std::exchange(other.m_type, ORVKRYKeyType::OTHER)),
      m_hasFingerprint(std::exchange(other.m_hasFingerprint, false)),
      m_fingerprint(other.m_fingerprint), m_prepared(std::move(other.m_prepared)) {}

ORVKRYKey& ORVKRYKey::operator=(ORVKRYKey&& other) noexcept {
    // Without this test a self-move would free the key and then keep no key at all.
    if (this != &other) {
        m_prepared = std::move(other.m_prepared); // they refer to the old key: released first
        EVP_PKEY_free(m_pkey);
        m_pkey = std::exchange(other.m_pkey, nullptr);
        m_private = other.m_private;
        m_type = std::exchange(other.m_type, ORVKRYKeyType::OTHER);
        m_hasFingerprint = std::exchange(other.m_hasFingerprint, false);
        m_fingerprint = other.m_fingerprint;
    }
    return *this;
}

ORVKRYKey::~ORVKRYKey() {
    // Same order as in the move assignment: the contexts refer to the key, so they go first. After
    // a move both are null, which both calls accept.
    m_prepared.reset();
    EVP_PKEY_free(m_pkey);
}

ORVKRYKey ORVKRYKey::fromPublicKeyInfo(const ORVASNCBuffer& spkiDer) {
    // The length is used only by the general decoder, but the empty and oversize checks apply to
    // both routes.
    long length = derLength(spkiDer, "SubjectPublicKeyInfo");
    const SpkiParts parts = splitSpki(spkiDer);
    // Null means the fields did not fit a direct route, not that the key is bad; bad keys have
    // thrown by now.
    if (EVP_PKEY* direct = directKey(parts)) {
        ORVKRYKey key(direct, false);
        // The fingerprint is the SHA-256 of the whole input as given, not of a re-encoded key, and
        // both routes set it the same way before ORVKRYKeyPolicy sees the key.
        key.setFingerprint(orvkrySHA256(spkiDer));
        return ORVKRYKeyPolicy::accepted(std::move(key));
    }
    const unsigned char* p = spkiDer.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, length);
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot parse the SubjectPublicKeyInfo");
    // Wrapped before the end check so that the throw below releases pkey.
    ORVKRYKey key(pkey, false);
    if (p != spkiDer.end())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the SubjectPublicKeyInfo");
    key.setFingerprint(orvkrySHA256(spkiDer));
    return ORVKRYKeyPolicy::accepted(std::move(key));
}

ORVKRYKey ORVKRYKey::fromPrivateKeyDER(const ORVASNCBuffer& pkcs8Der) {
    long length = derLength(pkcs8Der, "PKCS#8 private key");
    const unsigned char* p = pkcs8Der.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Deleter> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length));
    if (!info)
        fail(orverr::KRY_BAD_KEY, "cannot parse an unencrypted PKCS#8 PrivateKeyInfo");
    // d2i_PKCS8_PRIV_KEY_INFO stops after one structure and does not mind what follows, so p must
    // be compared with the end.
    if (p != pkcs8Der.end())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "bytes follow the PKCS#8 PrivateKeyInfo");
    EVP_PKEY* pkey = EVP_PKCS82PKEY(info.get());
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "the PKCS#8 PrivateKeyInfo holds no usable key");
    // The fingerprint stays unset, as there is no SubjectPublicKeyInfo input to hash.
    return ORVKRYKey(pkey, true);
}

ORVKRYKey ORVKRYKey::fromPrivateKeyPEM(const ORVASNCBuffer& pem) {
    if (pem.empty())
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "PEM private key: no bytes");
    // BIO_new_mem_buf takes an int and treats a negative length as "use strlen", which would read
    // past a buffer that has no terminator.
    if (pem.length() > static_cast<size_t>(INT_MAX))
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "PEM private key: too long");
    // The BIO reads pem in place without copying, so pem must stay unchanged until the key is
    // read.
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.length())));
    if (!bio)
        fail(orverr::KRY_OPERATION_FAILED, "cannot allocate a memory BIO");
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr);
    if (pkey == nullptr)
        fail(orverr::KRY_BAD_KEY, "cannot read an unencrypted PEM private key");
    // The PEM reader can leave entries in the thread's error queue even when it succeeds; they are
    // dropped so that a later failure is not reported with them.
    ERR_clear_error();
    return ORVKRYKey(pkey, true);
}

int ORVKRYKey::bits() const {
    return m_pkey == nullptr ? 0 : EVP_PKEY_get_bits(m_pkey);
}

void ORVKRYKey::getPublicKeyInfo(ORVBuffer& out) const {
    if (m_pkey == nullptr)
        ORV_THROW(ORVKRYException, orverr::KRY_BAD_KEY, "the key object holds no key");
    // The first call, with a null output, only measures; the second writes into a buffer of that
    // size.
    int length = i2d_PUBKEY(m_pkey, nullptr);
    if (length <= 0)
        fail(orverr::KRY_BAD_KEY, "cannot encode the public key");
    ORVBuffer der;
    der.resize(static_cast<size_t>(length));
    // i2d_PUBKEY moves the pointer it is given, so it gets a copy and not the buffer's own start.
    unsigned char* p = der.data();
    if (i2d_PUBKEY(m_pkey, &p) != length)
        fail(orverr::KRY_BAD_KEY, "cannot encode the public key");
    // Assigned last, so out keeps its old content when encoding fails.
    out = std::move(der);
}
