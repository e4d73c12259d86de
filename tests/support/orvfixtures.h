// Test fixture builder: keys, certificates and CRLs made with OpenSSL's own X.509 API, so the
// toolkit's DER decoder is always checked against an independent encoder. Raw DER helpers cover
// the malformed cases OpenSSL refuses to produce.
//
// Every builder throws orvtest::FixtureError (with the OpenSSL error queue appended) when it
// cannot produce what was asked for; a fixture never silently returns something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orvtest {

using Bytes = std::vector<unsigned char>;

// Raised when OpenSSL (or the fixture itself) cannot build the requested object.
class FixtureError : public std::runtime_error {
public:
    explicit FixtureError(const std::string& what);
};

struct X509Deleter {
    void operator()(X509* x) const;
};
struct X509CrlDeleter {
    void operator()(X509_CRL* c) const;
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using X509CrlPtr = std::unique_ptr<X509_CRL, X509CrlDeleter>;

// ---------------------------------------------------------------------------------------------
// Keys

// Owns one EVP_PKEY. Move-only; an empty Key holds nothing.
class Key {
public:
    Key() = default;
    // Takes ownership of pkey.
    explicit Key(EVP_PKEY* pkey) noexcept : pkey_(pkey) {}
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    // Private key (PEM, any type OpenSSL reads: PKCS#8, traditional RSA/EC/DSA).
    static Key fromPem(const std::string& pem);
    // DER PKCS#8 PrivateKeyInfo.
    static Key fromPkcs8(const Bytes& der);

    [[nodiscard]] EVP_PKEY* get() const noexcept { return pkey_; }
    [[nodiscard]] explicit operator bool() const noexcept { return pkey_ != nullptr; }

    [[nodiscard]] Bytes spki() const;      // DER SubjectPublicKeyInfo
    [[nodiscard]] Bytes pkcs8() const;     // DER PKCS#8 PrivateKeyInfo
    [[nodiscard]] std::string pem() const; // PEM "PRIVATE KEY"
    // The subjectPublicKey BIT STRING contents (without the unused-bits octet).
    [[nodiscard]] Bytes publicKeyBits() const;
    // SHA-1 of publicKeyBits(): the usual key identifier (RFC 5280 method 1).
    [[nodiscard]] Bytes keyId() const;
    // OpenSSL base id (EVP_PKEY_RSA, EVP_PKEY_RSA_PSS, EVP_PKEY_EC, EVP_PKEY_ED25519, ...).
    [[nodiscard]] int baseId() const;
    [[nodiscard]] int bits() const;

private:
    EVP_PKEY* pkey_ = nullptr;
};

// Fresh keys (each call generates a new one; RSA and DSA generation is slow, prefer the pool).
Key rsa(int bits = 2048);
Key rsaPss(int bits = 2048);         // key of type id-RSASSA-PSS (unrestricted parameters)
Key ec(const char* curve = "P-256"); // "P-256", "P-384", "P-521" or any OpenSSL group name
Key ed25519();
Key ed448();
Key dsa(int bits = 2048); // q is 160 bits for 1024-bit p, else 256

// Shared keys, stable for the life of the process: pooled*(i) always returns the same key for
// the same arguments, and distinct indices give distinct keys. Common sizes come from a
// pre-generated set, so suites that need many keys stay fast.
Key& pooledRsa(int index, int bits = 2048);
Key& pooledRsaPss(int index, int bits = 2048);
Key& pooledDsa(int index, int bits = 2048);
Key& pooledEc(int index, const char* curve = "P-256");
Key& pooledEd25519(int index);
Key& pooledEd448(int index);

// ---------------------------------------------------------------------------------------------
// Signatures

// Digest::None is for algorithms without a separate digest (Ed25519, Ed448); EdDSA keys always
// sign without one, whatever digest is asked for.
enum class Digest { None, MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

const EVP_MD* toEvpMd(Digest d); // nullptr for Digest::None

// Signs data with key. With pss, RSASSA-PSS with MGF1 over the same digest and salt = digest
// length (RSA-PSS keys always sign with PSS).
Bytes sign(const Key& key, Digest digest, bool pss, const Bytes& data);
// The DER AlgorithmIdentifier OpenSSL writes for that combination.
Bytes signatureAlgorithm(const Key& key, Digest digest, bool pss);

// ---------------------------------------------------------------------------------------------
// Names

// Auto: PrintableString for countryName, serialNumber and dnQualifier; IA5String for
// emailAddress and domainComponent; UTF8String otherwise. The narrow types carry the value
// bytes verbatim (so illegal characters can be tested); BMP and Universal convert from UTF-8.
enum class StrType { Auto, UTF8, Printable, IA5, T61, BMP, Universal };

struct Attr {
    std::string type;  // short name ("CN", "O", "C", "emailAddress", ...) or dotted OID
    std::string value; // UTF-8 (see StrType)
    StrType strType = StrType::Auto;
};
using Rdn = std::vector<Attr>; // a multi-valued RDN has more than one Attr
using Name = std::vector<Rdn>; // in encoding order (most significant first)

// One single-valued RDN per attribute: dn({{"C","DE"},{"O","Org"},{"CN","Root"}}).
Name dn(std::initializer_list<Attr> attrs);
Bytes nameDer(const Name& name);
// Caller owns the result.
X509_NAME* toX509Name(const Name& name);

// ---------------------------------------------------------------------------------------------
// GeneralName

struct GeneralName {
    enum class Kind { Other, Email, DNS, DirName, URI, IP, RID };
    Kind kind = Kind::DNS;
    std::string text; // Email, DNS, URI (IA5 bytes verbatim), RID (dotted OID), Other (type OID)
    Bytes octets;     // IP: 4 or 16 address octets, or 8 or 32 with a mask (name constraints)
    Name dirName;     // DirName
    Bytes otherValue; // Other: DER of the value inside [0] EXPLICIT

    static GeneralName dns(std::string s);
    static GeneralName email(std::string s);
    static GeneralName uri(std::string s);
    // "10.0.0.1", "::1"; or with a prefix ("10.0.0.0/8") or mask ("10.0.0.0/255.0.0.0") to make
    // the address+mask form used in name constraints.
    static GeneralName ip(const std::string& s);
    static GeneralName ipRaw(Bytes octets);
    static GeneralName dir(Name n);
    static GeneralName rid(std::string oid);
    static GeneralName other(std::string typeOid, Bytes valueDer);
    static GeneralName otherUtf8(std::string typeOid, const std::string& value);
};
using GeneralNames = std::vector<GeneralName>;

// Caller owns the results.
GENERAL_NAME* toOpenSsl(const GeneralName& g);
GENERAL_NAMES* toOpenSsl(const GeneralNames& g);
Bytes generalNamesDer(const GeneralNames& g);

// ---------------------------------------------------------------------------------------------
// Extensions

struct Extension {
    std::string oid; // dotted OID or OpenSSL short name
    bool critical = false;
    Bytes value; // DER carried in extnValue
};

// Bits of KeyUsage (named bit n is value 1 << n).
enum KeyUsageBit : unsigned {
    kuDigitalSignature = 1u << 0,
    kuNonRepudiation = 1u << 1,
    kuKeyEncipherment = 1u << 2,
    kuDataEncipherment = 1u << 3,
    kuKeyAgreement = 1u << 4,
    kuKeyCertSign = 1u << 5,
    kuCrlSign = 1u << 6,
    kuEncipherOnly = 1u << 7,
    kuDecipherOnly = 1u << 8,
};

// Bits of ReasonFlags (distribution points) and values of CRLReason.
enum ReasonBit : unsigned {
    rfUnused = 1u << 0,
    rfKeyCompromise = 1u << 1,
    rfCaCompromise = 1u << 2,
    rfAffiliationChanged = 1u << 3,
    rfSuperseded = 1u << 4,
    rfCessationOfOperation = 1u << 5,
    rfCertificateHold = 1u << 6,
    rfPrivilegeWithdrawn = 1u << 7,
    rfAaCompromise = 1u << 8,
};
enum CrlReason : int {
    crUnspecified = 0,
    crKeyCompromise = 1,
    crCaCompromise = 2,
    crAffiliationChanged = 3,
    crSuperseded = 4,
    crCessationOfOperation = 5,
    crCertificateHold = 6,
    crRemoveFromCrl = 8,
    crPrivilegeWithdrawn = 9,
    crAaCompromise = 10,
};

struct DistPoint {
    GeneralNames fullName;
    std::optional<Rdn> nameRelativeToCrlIssuer; // instead of fullName
    unsigned reasons = 0;                       // ReasonBit mask; 0 leaves the field out
    GeneralNames crlIssuer;
};

struct UserNotice {
    std::optional<std::string> organization; // with noticeNumbers: the noticeRef
    std::vector<long> noticeNumbers;
    std::optional<std::string> explicitText;
    StrType explicitTextType = StrType::UTF8; // UTF8, IA5, BMP (VisibleString: use Auto)
};

struct Policy {
    std::string oid; // "2.5.29.32.0" is anyPolicy
    std::vector<std::string> cpsUris;
    std::vector<UserNotice> notices;
};

// A GeneralSubtree of name constraints.
struct Subtree {
    GeneralName base;
    long minimum = 0;            // 0 is the DEFAULT and is left out of the encoding
    std::optional<long> maximum; // absent unless given
};

struct AccessDescription {
    std::string method; // "OCSP", "caIssuers" or a dotted OID
    GeneralName location;
};

struct IssuingDistPoint {
    GeneralNames fullName;
    std::optional<Rdn> nameRelativeToCrlIssuer;
    bool onlyContainsUserCerts = false;
    bool onlyContainsCaCerts = false;
    unsigned onlySomeReasons = 0; // ReasonBit mask; 0 leaves the field out
    bool indirectCrl = false;
    bool onlyContainsAttributeCerts = false;
};

// All value encoders go through OpenSSL's X509V3 structures and i2d routines.
namespace ext {
Extension basicConstraints(bool ca, std::optional<long> pathLen = std::nullopt,
                           bool critical = true);
Extension keyUsage(unsigned bits, bool critical = true);
Extension extendedKeyUsage(const std::vector<std::string>& oids, bool critical = false);
Extension subjectAltName(const GeneralNames& names, bool critical = false);
Extension issuerAltName(const GeneralNames& names, bool critical = false);
Extension subjectKeyIdentifier(const Bytes& keyId);
Extension subjectKeyIdentifier(const Key& subjectKey);
Extension authorityKeyIdentifier(const Bytes& keyId);
Extension authorityKeyIdentifier(const Key& issuerKey);
Extension authorityKeyIdentifier(std::optional<Bytes> keyId, const GeneralNames& issuer,
                                 std::optional<Bytes> serial);
// Times in seconds since the epoch, written as GeneralizedTime.
Extension privateKeyUsagePeriod(std::optional<int64_t> notBefore, std::optional<int64_t> notAfter);
Extension crlDistributionPoints(const std::vector<DistPoint>& points, bool critical = false);
Extension freshestCrl(const std::vector<DistPoint>& points, bool critical = false);
Extension certificatePolicies(const std::vector<Policy>& policies, bool critical = false);
Extension certificatePolicies(const std::vector<std::string>& oids, bool critical = false);
Extension policyMappings(const std::vector<std::pair<std::string, std::string>>& issuerToSubject,
                         bool critical = true);
Extension policyConstraints(std::optional<long> requireExplicitPolicy,
                            std::optional<long> inhibitPolicyMapping, bool critical = true);
Extension nameConstraints(const GeneralNames& permitted, const GeneralNames& excluded,
                          bool critical = true);
Extension nameConstraints(const std::vector<Subtree>& permitted,
                          const std::vector<Subtree>& excluded, bool critical = true);
Extension inhibitAnyPolicy(long skipCerts, bool critical = true);
Extension authorityInfoAccess(const std::vector<AccessDescription>& descriptions,
                              bool critical = false);
Extension authorityInfoAccess(const std::vector<std::string>& ocspUris,
                              const std::vector<std::string>& caIssuersUris);
Extension subjectInfoAccess(const std::vector<AccessDescription>& descriptions,
                            bool critical = false);
Extension ocspNoCheck();
Extension unknown(const std::string& oid, bool critical, const Bytes& value);
// An extension from OpenSSL's configuration syntax, e.g. ("subjectAltName",
// "DNS:a.example,email:x@y,IP:10.0.0.1"). Values that refer to config sections are not supported.
Extension fromConf(const std::string& name, const std::string& value, bool critical = false);

// CRL and CRL entry extensions.
Extension crlNumber(long number);
Extension crlNumber(const Bytes& bigEndian);
Extension deltaCrlIndicator(long baseCrlNumber);
Extension issuingDistributionPoint(const IssuingDistPoint& idp, bool critical = true);
Extension reasonCode(int reason);
Extension invalidityDate(int64_t when);
Extension certificateIssuer(const GeneralNames& names, bool critical = true);
} // namespace ext

// ---------------------------------------------------------------------------------------------
// Certificates

// Auto follows RFC 5280: UTCTime for 1950..2049, GeneralizedTime otherwise.
enum class TimeForm { Auto, UTC, Generalized };

// Fixed default validity so that fixtures do not depend on the wall clock.
inline constexpr int64_t kDefaultNotBefore = 1577836800; // 2020-01-01T00:00:00Z
inline constexpr int64_t kDefaultNotAfter = 2208988800;  // 2040-01-01T00:00:00Z

// Rewrites a DER tbsCertificate / tbsCertList in place before it is signed.
using TbsPatch = std::function<void(Bytes& tbs)>;

struct CertTemplate {
    int version = 3;                // 1, 2 or 3
    Bytes serial = {0x01};          // big-endian magnitude, encoded as a positive INTEGER
    std::optional<Bytes> rawSerial; // INTEGER content octets verbatim (negative, padded)
    Name subject;
    std::optional<Name> issuer; // default: the subject (self-issued)
    int64_t notBefore = kDefaultNotBefore;
    int64_t notAfter = kDefaultNotAfter;
    TimeForm notBeforeForm = TimeForm::Auto;
    TimeForm notAfterForm = TimeForm::Auto;
    std::optional<Bytes> issuerUniqueId; // BIT STRING bytes, no unused bits
    std::optional<Bytes> subjectUniqueId;
    const Key* subjectKey = nullptr; // not owned; required
    const Key* issuerKey = nullptr;  // not owned; default: subjectKey (self-signed)
    std::optional<Bytes> rawSpki;    // replaces the encoded SubjectPublicKeyInfo
    Digest digest = Digest::SHA256;
    bool pss = false;
    std::vector<Extension> extensions; // in this order; duplicates are kept
    TbsPatch patchTbs;                 // last change to the TBS before signing

    CertTemplate& add(Extension e) {
        extensions.push_back(std::move(e));
        return *this;
    }
};

// Starting points for the usual shapes; adjust fields or extensions afterwards.
// A CA: basicConstraints cA (critical, with pathLen if given), keyUsage keyCertSign|cRLSign,
// subjectKeyIdentifier, and authorityKeyIdentifier when issued by another key. Self-signed when
// issuerKey is null (issuer then defaults to the subject).
CertTemplate caCert(const Name& subject, const Key& key, const Key* issuerKey = nullptr,
                    std::optional<Name> issuer = std::nullopt,
                    std::optional<long> pathLen = std::nullopt);
// An end entity: keyUsage digitalSignature, subjectKeyIdentifier, authorityKeyIdentifier.
CertTemplate endEntityCert(const Name& subject, const Key& key, const Key& issuerKey,
                           const Name& issuer);

Bytes makeCert(const CertTemplate& tmpl);
// The same certificate parsed back by OpenSSL (fails if OpenSSL rejects the encoding).
X509Ptr makeX509(const CertTemplate& tmpl);

Bytes toDer(X509* cert);
Bytes toDer(X509_CRL* crl);
X509Ptr parseCert(const Bytes& der);
X509CrlPtr parseCrl(const Bytes& der);

// Re-signs a signed structure (certificate or CRL: SEQUENCE { tbs, algorithm, signature }) after
// letting patch rewrite its TBS; the algorithm identifier is kept as it was.
Bytes resign(const Bytes& signedDer, const TbsPatch& patch, const Key& key, Digest digest,
             bool pss = false);

// ---------------------------------------------------------------------------------------------
// CRLs

struct RevokedEntry {
    Bytes serial = {0x01};
    int64_t revocationDate = kDefaultNotBefore;
    std::optional<int> reason; // CrlReason
    std::optional<int64_t> invalidityDate;
    GeneralNames certificateIssuer;    // critical entry extension when non-empty
    std::vector<Extension> extensions; // further entry extensions
};

struct CrlTemplate {
    int version = 2; // 1 or 2
    Name issuer;
    int64_t thisUpdate = kDefaultNotBefore;
    std::optional<int64_t> nextUpdate = kDefaultNotBefore + 30 * 86400;
    TimeForm timeForm = TimeForm::Auto; // for thisUpdate, nextUpdate and revocation dates
    std::vector<RevokedEntry> revoked;  // in this order
    std::vector<Extension> extensions;
    const Key* issuerKey = nullptr; // not owned; required
    Digest digest = Digest::SHA256;
    bool pss = false;
    TbsPatch patchTbs;

    CrlTemplate& add(Extension e) {
        extensions.push_back(std::move(e));
        return *this;
    }
};

Bytes makeCrl(const CrlTemplate& tmpl);
X509CrlPtr makeX509Crl(const CrlTemplate& tmpl);

// A v2 CRL with many entries, written as raw DER and signed; for benchmarks and scale tests.
struct LargeCrlOptions {
    Name issuer = dn({{"CN", "Large CRL Issuer"}});
    int64_t thisUpdate = kDefaultNotBefore;
    int64_t nextUpdate = kDefaultNotBefore + 30 * 86400;
    int64_t revocationDate = kDefaultNotBefore - 86400;
    long crlNumber = 1;
    size_t reasonEvery = 0; // every n-th entry (n > 0) carries reasonCode keyCompromise
    uint64_t seed = 0;      // selects a different, equally distinct, serial sequence
    Digest digest = Digest::SHA256;
    bool pss = false;
};

struct LargeCrl {
    Bytes der;
    size_t entries = 0;
    uint64_t seed = 0;
    // Serial of entry i (16 octets, positive, minimal); entries appear in index order.
    [[nodiscard]] Bytes serial(size_t i) const;
};

Bytes largeCrlSerial(size_t i, uint64_t seed = 0);
LargeCrl makeLargeCrl(size_t entries, const Key& issuerKey, const LargeCrlOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Raw DER for malformed cases

Bytes derLength(size_t length);                       // minimal form
Bytes derLengthLong(size_t length, size_t numOctets); // long form with numOctets (non-minimal ok)
inline Bytes indefiniteLength() {
    return {0x80};
}
Bytes tlv(uint8_t tag, const Bytes& content);
Bytes tlvWithLength(uint8_t tag, const Bytes& lengthOctets, const Bytes& content);
// Constructed tag with indefinite length and the end-of-contents octets appended.
Bytes tlvIndefinite(uint8_t tag, const Bytes& content);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes seq(std::initializer_list<Bytes> items);
Bytes seq(const std::vector<Bytes>& items);
Bytes setOf(std::initializer_list<Bytes> items);        // items in the given order (not sorted)
Bytes explicitTag(unsigned number, const Bytes& inner); // [number] constructed, context class
Bytes derInteger(int64_t v);
Bytes derIntegerRaw(const Bytes& contentOctets);
Bytes derBool(bool v);
Bytes derNull();
Bytes derOid(const std::string& dottedOrName);
Bytes derOctetString(const Bytes& b);
Bytes derBitString(const Bytes& b, uint8_t unusedBits = 0);
Bytes derUtf8(const std::string& s);
Bytes derPrintable(const std::string& s);
Bytes derIa5(const std::string& s);
// UTCTime or GeneralizedTime per form (Auto: RFC 5280 rule).
Bytes derTime(int64_t when, TimeForm form = TimeForm::Auto);

// Top-level TLVs of a DER SEQUENCE/SET (each returned with its header).
std::vector<Bytes> splitSequence(const Bytes& der);
// Header-and-content length of the TLV at offset; throws on truncation.
size_t tlvSize(const Bytes& der, size_t offset = 0);
// The content octets of the TLV at the start of der; throws on truncation.
Bytes tlvContent(const Bytes& der);

std::string pemEncode(const Bytes& der, const char* label);
Bytes fromHex(const std::string& hex);
std::string toHex(const Bytes& b);

// ---------------------------------------------------------------------------------------------
// Files

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // Writes bytes to path()/name (subdirectories are created) and returns the full path.
    std::string write(const std::string& name, const Bytes& bytes) const;
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// Writes into a per-process TempDir that is removed at exit; returns the full path.
std::string writeTempFile(const std::string& name, const Bytes& bytes);
std::string writeTempFile(const std::string& name, const std::string& text);

} // namespace orvtest
