// X.509 certificates through the toolkit's decoder: byte-exact round trips of certificates made
// by an independent encoder (OpenSSL), field values checked against what OpenSSL reads from the
// same bytes, signatures, every extension value type, name comparison and RFC 4514 rendering.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asncrl.h"
#include "asnutility.h"
#include "asnx509.h"
#include "asnx509ext.h"
#include "orvasntest.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvkry.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvtest;

std::unique_ptr<ORVASNx509Certificate> decodeCert(const Bytes& der) {
    return decodeAs<ORVASNx509Certificate>(der, "certificate");
}

std::unique_ptr<ORVASNx500Name> decodeName(const Bytes& der) {
    auto name = std::make_unique<ORVASNx500Name>();
    EXPECT_EQ(name->read(view(der)), 0) << "name does not decode: " << toHex(der);
    return name;
}

std::string opensslRfc2253(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_GE(X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253), 0);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string s(data, static_cast<size_t>(len));
    BIO_free(bio);
    return s;
}

// Runs f and returns the code of the ORVKRYException it raised, 0 when it raised none.
template <class F> int kryErrorOf(F&& f) {
    try {
        f();
    } catch (const ORVKRYException& e) {
        return e.getError();
    }
    return 0;
}

// Raw DER pieces for names the builder would normalise (OpenSSL sorts multi-valued RDNs).
Bytes atv(const std::string& type, const Bytes& value) {
    return seq({derOid(type), value});
}
Bytes rdnOf(const std::vector<Bytes>& atvs) {
    Bytes content;
    for (const auto& a : atvs)
        content.insert(content.end(), a.begin(), a.end());
    return tlv(0x31, content);
}
Bytes nameOf(const std::vector<Bytes>& rdns) {
    return seq(rdns);
}
Bytes cn(const std::string& v) {
    return atv("2.5.4.3", derUtf8(v));
}

using Fields = std::vector<Bytes>;

// ---------------------------------------------------------------------------------------------
// Key types: round trip, signature algorithm and key decoding, signatures.

struct KeyKind {
    const char* name;
    std::function<Key&(int)> key;
    Digest digest;
    bool pss;
    const unsigned long* sigOid;
    int sigArcs;
    const unsigned long* keyOid;
    int keyArcs;
};

std::vector<KeyKind> keyKinds() {
    return {
        {"Rsa2048Sha256", [](int i) -> Key& { return pooledRsa(i); }, Digest::SHA256, false,
         OID(sha256WithRSAEncryption), OID(rsaEncryption)},
        {"RsaKeyPssPadding", [](int i) -> Key& { return pooledRsa(i); }, Digest::SHA256, true,
         OID(RSASSA_PSS), OID(rsaEncryption)},
        {"RsaPssKey", [](int i) -> Key& { return pooledRsaPss(i); }, Digest::SHA256, true,
         OID(RSASSA_PSS), OID(RSASSA_PSS)},
        {"EcdsaP256", [](int i) -> Key& { return pooledEc(i, "P-256"); }, Digest::SHA256, false,
         OID(ecdsaWithSHA256), OID(ecPublicKey)},
        {"EcdsaP384", [](int i) -> Key& { return pooledEc(i, "P-384"); }, Digest::SHA384, false,
         OID(ecdsaWithSHA384), OID(ecPublicKey)},
        {"Ed25519", [](int i) -> Key& { return pooledEd25519(i); }, Digest::None, false,
         OID(Ed25519), OID(Ed25519)},
        {"Ed448", [](int i) -> Key& { return pooledEd448(i); }, Digest::None, false, OID(Ed448),
         OID(Ed448)},
        {"Dsa2048Sha256", [](int i) -> Key& { return pooledDsa(i); }, Digest::SHA256, false,
         OID(dsaWithSHA256), OID(dsa)},
    };
}

void PrintTo(const KeyKind& k, std::ostream* os) {
    *os << k.name;
}

class X509KeyTypes : public ::testing::TestWithParam<KeyKind> {
protected:
    void SetUp() override {
        const KeyKind& k = GetParam();
        CertTemplate root;
        root.subject = dn({{"C", "DE"}, {"O", "Example Trust"}, {"CN", "Root CA"}});
        root.subjectKey = &k.key(0);
        root.digest = k.digest;
        root.pss = k.pss;
        root.add(ext::basicConstraints(true)).add(ext::keyUsage(kuKeyCertSign | kuCrlSign));
        rootDer = makeCert(root);

        CertTemplate leaf;
        leaf.serial = {0x10, 0x20, 0x30};
        leaf.subject = dn({{"C", "DE"}, {"O", "Example Trust"}, {"CN", "Leaf Certificate"}});
        leaf.issuer = root.subject;
        leaf.subjectKey = &k.key(1);
        leaf.issuerKey = &k.key(0);
        leaf.digest = k.digest;
        leaf.pss = k.pss;
        leafDer = makeCert(leaf);
    }
    Bytes rootDer, leafDer;
    ORVKRYAlgorithmFactory factory;
};

TEST_P(X509KeyTypes, RoundTripsByteExactWithAlgorithmsAndKey) {
    const KeyKind& k = GetParam();
    for (const Bytes* der : {&rootDer, &leafDer}) {
        auto cert = decodeCert(*der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(encode(*cert), *der);
        EXPECT_TRUE(cert->signatureAlgorithm.algorithm.is_equal(k.sigOid, k.sigArcs))
            << cert->signatureAlgorithm.algorithm.toString();
        EXPECT_EQ(encode(cert->signatureAlgorithm), encode(cert->tbsCertificate.signature));
        EXPECT_TRUE(cert->tbsCertificate.subjectPublicKeyInfo.algorithm.algorithm.is_equal(
            k.keyOid, k.keyArcs));
    }
    auto leaf = decodeCert(leafDer);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(encode(leaf->tbsCertificate.subjectPublicKeyInfo), k.key(1).spki());
    // The certificate's parsed key is the subject's key, also after reading another certificate
    // into the same object.
    ORVBuffer spki;
    leaf->publicKey().getPublicKeyInfo(spki);
    EXPECT_EQ(spki.bytes(), k.key(1).spki());
    ASSERT_EQ(leaf->read(view(rootDer)), 0);
    leaf->publicKey().getPublicKeyInfo(spki);
    EXPECT_EQ(spki.bytes(), k.key(0).spki());
}

TEST_P(X509KeyTypes, SignaturesVerifyAndTamperingIsDetected) {
    auto root = decodeCert(rootDer);
    auto leaf = decodeCert(leafDer);
    ASSERT_TRUE(root && leaf);
    EXPECT_TRUE(ORVKRYUtility::isSelfSigned(*root, factory));
    EXPECT_TRUE(ORVKRYUtility::isSignedBy(*leaf, *root, factory));
    EXPECT_FALSE(ORVKRYUtility::isSelfSigned(*leaf, factory));
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*root, *leaf, factory));

    // One byte of the subject's common name changed: still well formed, no longer signed.
    Bytes tbsTampered = leafDer;
    const std::string needle = "Leaf Certificate";
    auto at = std::search(tbsTampered.begin(), tbsTampered.end(), needle.begin(), needle.end());
    ASSERT_NE(at, tbsTampered.end());
    *at = 'M';
    auto tampered = decodeCert(tbsTampered);
    ASSERT_TRUE(tampered);
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*tampered, *root, factory));

    // The last octet of the signature value changed.
    Bytes sigTampered = leafDer;
    sigTampered.back() ^= 0x01;
    auto badSig = decodeCert(sigTampered);
    ASSERT_TRUE(badSig);
    EXPECT_FALSE(ORVKRYUtility::isSignedBy(*badSig, *root, factory));
}

INSTANTIATE_TEST_SUITE_P(AllKeyTypes, X509KeyTypes, ::testing::ValuesIn(keyKinds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(X509Signature, UnparsableSubjectKeyRaises) {
    ORVKRYAlgorithmFactory factory;
    const Bytes rsaAlg = seq({derOid("1.2.840.113549.1.1.1"), derNull()});
    struct Case {
        const char* what;
        Bytes spki;
    } cases[] = {
        {"RSA key bits that are not an RSAPublicKey",
         seq({rsaAlg, derBitString({0x01, 0x02, 0x03})})},
        {"unknown key algorithm", seq({seq({derOid("1.2.3.4.5")}), derBitString({0x30, 0x00})})},
        {"EC key without curve",
         seq({seq({derOid("1.2.840.10045.2.1")}), derBitString({0x04, 0x01})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertTemplate desc;
        desc.subject = dn({{"CN", "Broken Key"}});
        desc.subjectKey = &pooledEc(0);
        desc.rawSpki = c.spki;
        const Bytes der = makeCert(desc);
        auto cert = decodeCert(der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(encode(*cert), der); // the structure itself is fine
        EXPECT_EQ(kryErrorOf([&] { (void)ORVKRYUtility::isSelfSigned(*cert, factory); }),
                  orverr::KRY_BAD_KEY);
        EXPECT_EQ(kryErrorOf([&] { (void)cert->publicKey(); }), orverr::KRY_BAD_KEY);
    }
}

// ---------------------------------------------------------------------------------------------
// Versions, validity times and serial numbers, checked against OpenSSL's reading.

TEST(X509Fields, VersionsAndUniqueIdentifiers) {
    struct Case {
        int version;
        std::optional<Bytes> issuerUid, subjectUid;
        bool withExtension;
    } cases[] = {
        {1, std::nullopt, std::nullopt, false},
        {2, Bytes{0xAB, 0xCD}, Bytes{0x01, 0x02, 0x03}, false},
        {2, std::nullopt, Bytes{0x7F}, false},
        {3, Bytes{0x11}, std::nullopt, true},
        {3, std::nullopt, std::nullopt, true},
    };
    ORVKRYAlgorithmFactory factory;
    for (const auto& c : cases) {
        SCOPED_TRACE("v" + std::to_string(c.version));
        CertTemplate desc;
        desc.version = c.version;
        desc.subject = dn({{"CN", "Versioned"}});
        desc.subjectKey = &pooledEc(0);
        desc.issuerUniqueId = c.issuerUid;
        desc.subjectUniqueId = c.subjectUid;
        if (c.withExtension)
            desc.add(ext::basicConstraints(false));
        const Bytes der = makeCert(desc);
        X509Ptr x = parseCert(der);
        auto cert = decodeCert(der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(encode(*cert), der);
        const ORVASNTBSCertificate& tbs = cert->tbsCertificate;
        long v = -1;
        ASSERT_EQ(tbs.version.get_value(v), 0);
        EXPECT_EQ(v, c.version - 1);
        EXPECT_EQ(v, X509_get_version(x.get()));
        EXPECT_EQ(tbs.version.is_present(), c.version > 1);

        const ASN1_BIT_STRING *iuid = nullptr, *suid = nullptr;
        X509_get0_uids(x.get(), &iuid, &suid);
        auto checkUid = [](const ORVASNBitString& ours, const std::optional<Bytes>& want,
                           const ASN1_BIT_STRING* theirs) {
            ASSERT_EQ(ours.is_present(), want.has_value());
            ASSERT_EQ(theirs != nullptr, want.has_value());
            if (!want)
                return;
            ORVASNCBuffer bits;
            size_t n = 0;
            ASSERT_EQ(ours.get_value(bits, n), 0);
            EXPECT_EQ(bytesOf(bits), *want);
            EXPECT_EQ(n, want->size() * 8);
            EXPECT_EQ(bytesOf(bits), Bytes(theirs->data, theirs->data + theirs->length));
        };
        checkUid(tbs.issuerUniqueID, c.issuerUid, iuid);
        checkUid(tbs.subjectUniqueID, c.subjectUid, suid);
        EXPECT_EQ(tbs.extensions.is_present(), c.withExtension);
        if (c.withExtension) {
            EXPECT_EQ(tbs.extensions->get_child_count(), 1);
        }
        EXPECT_TRUE(ORVKRYUtility::isSelfSigned(*cert, factory));
    }
}

TEST(X509Fields, ValidityTimesAcrossTheUtcTimeWindow) {
    struct Case {
        const char* what;
        int64_t notBefore, notAfter;
        TimeForm nbForm, naForm;
        int nbSelected, naSelected;
        const char *nbText, *naText;
    } cases[] = {
        {"first and last UTCTime instants", -631152000, 2524607999, TimeForm::Auto, TimeForm::Auto,
         ORVASNPelanTime::UTC, ORVASNPelanTime::UTC, "500101000000Z", "491231235959Z"},
        {"2050 and 2100 need GeneralizedTime", 2524608000, 4107501045, TimeForm::Auto,
         TimeForm::Auto, ORVASNPelanTime::GENERALIZED, ORVASNPelanTime::GENERALIZED,
         "20500101000000Z", "21000228123045Z"},
        {"GeneralizedTime inside the UTCTime years", 946684799, 2507356800, TimeForm::Generalized,
         TimeForm::Generalized, ORVASNPelanTime::GENERALIZED, ORVASNPelanTime::GENERALIZED,
         "19991231235959Z", "20490615080000Z"},
        {"mixed forms", 1740787200, 2524608000, TimeForm::UTC, TimeForm::Auto, ORVASNPelanTime::UTC,
         ORVASNPelanTime::GENERALIZED, "250301000000Z", "20500101000000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertTemplate desc;
        desc.subject = dn({{"CN", "Timed"}});
        desc.subjectKey = &pooledEc(0);
        desc.notBefore = c.notBefore;
        desc.notAfter = c.notAfter;
        desc.notBeforeForm = c.nbForm;
        desc.notAfterForm = c.naForm;
        const Bytes der = makeCert(desc);
        X509Ptr x = parseCert(der);
        auto cert = decodeCert(der);
        ASSERT_TRUE(cert);
        EXPECT_EQ(encode(*cert), der);
        const ORVASNValidity& val = cert->tbsCertificate.validity;
        EXPECT_EQ(val.notBefore.selected(), c.nbSelected);
        EXPECT_EQ(val.notAfter.selected(), c.naSelected);
        int64_t nb = 0, na = 0;
        ASSERT_EQ(val.notBefore.get_value(nb), 0);
        ASSERT_EQ(val.notAfter.get_value(na), 0);
        EXPECT_EQ(nb, c.notBefore);
        EXPECT_EQ(na, c.notAfter);
        EXPECT_EQ(nb, opensslSeconds(X509_get0_notBefore(x.get())));
        EXPECT_EQ(na, opensslSeconds(X509_get0_notAfter(x.get())));
        auto text = [](const ORVASNPelanTime& t) {
            return t.selected() == ORVASNPelanTime::UTC ? t.utcTime.get_text()
                                                        : t.generalTime.get_text();
        };
        EXPECT_EQ(text(val.notBefore), c.nbText);
        EXPECT_EQ(text(val.notAfter), c.naText);
        EXPECT_LT(ORVASNPelanTime::compare(val.notBefore, val.notAfter), 0);
    }
}

TEST(X509Fields, SerialNumbers) {
    Bytes twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = static_cast<unsigned char>(0x41 + i);
    struct Case {
        const char* what;
        Bytes serial;
        std::optional<Bytes> raw;
        Bytes normalized; // minimal two's-complement content
        std::optional<long> value;
        bool opensslReads; // OpenSSL refuses padded INTEGERs
    } cases[] = {
        {"small", {0x01}, std::nullopt, {0x01}, 1L, true},
        {"high bit set gets a sign octet", {0x80}, std::nullopt, {0x00, 0x80}, 128L, true},
        {"20 octets", twenty, std::nullopt, twenty, std::nullopt, true},
        {"negative", {}, Bytes{0xFF, 0x7F}, {0xFF, 0x7F}, -129L, true},
        {"negative one", {}, Bytes{0xFF}, {0xFF}, -1L, true},
        {"superfluous leading zero", {}, Bytes{0x00, 0x05}, {0x05}, 5L, false},
        {"superfluous leading 0xFF", {}, Bytes{0xFF, 0xFF, 0x80}, {0x80}, -128L, false},
    };
    ORVKRYAlgorithmFactory factory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertTemplate desc;
        desc.subject = dn({{"CN", "Serial"}});
        desc.subjectKey = &pooledEc(0);
        if (!c.serial.empty())
            desc.serial = c.serial;
        desc.rawSerial = c.raw;
        const Bytes der = makeCert(desc);
        auto cert = decodeCert(der);
        ASSERT_TRUE(cert);
        // The remembered bytes are those received, padding included.
        EXPECT_EQ(encode(*cert), der);
        EXPECT_TRUE(ORVKRYUtility::isSelfSigned(*cert, factory));
        ORVASNInteger& serial = cert->tbsCertificate.serialNumber;
        ORVASNCBuffer content;
        ASSERT_EQ(serial.get_bytes(content), 0);
        EXPECT_EQ(bytesOf(content), c.raw ? *c.raw : c.normalized);
        EXPECT_EQ(bytesOf(serial.normalized()), c.normalized);
        if (c.value) {
            long v = 0;
            ASSERT_EQ(serial.get_value(v), 0);
            EXPECT_EQ(v, *c.value);
            ORVASNInteger same;
            same.set_value(*c.value);
            EXPECT_EQ(ORVASNInteger::compareValue(serial, same), 0);
        }
        ORVASNInteger fromNormalized;
        ASSERT_EQ(fromNormalized.set_bytes(view(c.normalized)), 0);
        EXPECT_EQ(ORVASNInteger::compareValue(serial, fromNormalized), 0);
        if (c.opensslReads) {
            X509Ptr x = parseCert(der);
            const ASN1_INTEGER* theirs = X509_get0_serialNumber(x.get());
            unsigned char* p = nullptr;
            const int len = i2d_ASN1_INTEGER(theirs, &p);
            ASSERT_GT(len, 0);
            EXPECT_EQ(Bytes(p, p + len), derIntegerRaw(c.normalized));
            OPENSSL_free(p);
        }
        // A fresh encoding is minimal.
        serial.forgetEncoding();
        EXPECT_EQ(encode(serial), derIntegerRaw(c.normalized));
    }
}

TEST(X509Fields, SubjectAndIssuerMatchOpenSSLRendering) {
    const Name issuer = dn({{"C", "US"}, {"O", "Example, Inc."}, {"CN", "Issuing CA"}});
    const Name subjects[] = {
        dn({{"C", "DE"},
            {"ST", "Bavaria"},
            {"L", "Munich"},
            {"O", "Org"},
            {"OU", "Unit"},
            {"CN", "Plain Name"}}),
        dn({{"DC", "org"},
            {"DC", "example"},
            {"UID", "jdoe"},
            {"emailAddress", "j@example.org"},
            {"serialNumber", "12345"},
            {"title", "Dr"},
            {"GN", "John"},
            {"SN", "Doe"}}),
        dn({{"C", "DE"},
            {"street", "Main Street 1"},
            {"postalCode", "80331"},
            {"postOfficeBox", "PO 7"},
            {"physicalDeliveryOfficeName", "Desk 3"},
            {"houseIdentifier", "House 9"},
            {"telephoneNumber", "+49 89 1"},
            {"destinationIndicator", "DEMUC"},
            {"x121Address", "1234"},
            {"internationaliSDNNumber", "5678"},
            {"description", "Some text"},
            {"businessCategory", "Testing"},
            {"organizationIdentifier", "VATDE-123"},
            {"dmdName", "Directory"},
            {"name", "A Name"},
            {"dnQualifier", "CA"},
            {"generationQualifier", "III"},
            {"initials", "J.R."},
            {"pseudonym", "Bob"},
            {"CN", "Everything"}}),
        dn({{"CN", "a,b+c\"d\\e<f>g;h"}}),
        dn({{"CN", "#leading hash"}, {"O", " leading space"}, {"OU", "trailing space "}}),
        dn({{"CN", "inner # and = signs"}}),
        dn({{"1.2.3.4.5", "unknown type"}, {"CN", "x"}}),
    };
    for (const Name& subject : subjects) {
        CertTemplate desc;
        desc.subject = subject;
        desc.issuer = issuer;
        desc.subjectKey = &pooledEc(1);
        desc.issuerKey = &pooledEc(0);
        const Bytes der = makeCert(desc);
        X509Ptr x = parseCert(der);
        auto cert = decodeCert(der);
        ASSERT_TRUE(cert);
        const std::string ours =
            ORVASNUtility::getRFC2253String(cert->tbsCertificate.subject, false, 5).str();
        EXPECT_EQ(ours, opensslRfc2253(X509_get_subject_name(x.get())));
        EXPECT_EQ(ORVASNUtility::getRFC2253String(cert->tbsCertificate.issuer, false, 5).str(),
                  opensslRfc2253(X509_get_issuer_name(x.get())));
        EXPECT_EQ(encode(cert->tbsCertificate.subject), nameDer(subject));
    }
}

// ---------------------------------------------------------------------------------------------
// Extension values.

class X509Ext : public ::testing::Test {
protected:
    // Issues a certificate carrying exts and decodes the value of the first extension with the
    // given identifier into out; the value must re-encode to exactly the bytes the fixture made.
    void decodeFrom(const std::vector<Extension>& exts, const unsigned long* oid, int arcs,
                    ORVASNObject& out, bool expectCritical) {
        CertTemplate desc;
        desc.subject = dn({{"CN", "Extensions"}});
        desc.subjectKey = &pooledEc(0);
        desc.extensions = exts;
        der_ = makeCert(desc);
        cert_ = decodeCert(der_);
        ASSERT_TRUE(cert_);
        ASSERT_EQ(encode(*cert_), der_);
        ASSERT_TRUE(cert_->tbsCertificate.extensions.is_present());
        const ORVASNx509Extension* e = cert_->tbsCertificate.extensions->find(oid, arcs);
        ASSERT_NE(e, nullptr) << "no extension with the identifier";
        bool critical = !expectCritical;
        ASSERT_EQ(e->critical.get_value(critical), 0);
        EXPECT_EQ(critical, expectCritical);
        ASSERT_NO_FATAL_FAILURE(decodeExtensionValue(*e, out));
        const auto fixture = std::find_if(exts.begin(), exts.end(), [&](const Extension& x) {
            ORVASNObjectID id;
            return id.set_value(x.oid.c_str()) == 0 && id.is_equal(oid, arcs);
        });
        ASSERT_NE(fixture, exts.end());
        EXPECT_EQ(encode(out), fixture->value);
    }
    Bytes der_;
    std::unique_ptr<ORVASNx509Certificate> cert_;
};

TEST_F(X509Ext, AuthorityKeyIdentifierKeyIdForm) {
    const Bytes keyId = pooledEc(3).keyId();
    ORVASNXAuthorityKeyID aki;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::authorityKeyIdentifier(keyId)}, OID(AuthorityKeyIdentifier), aki, false));
    ORVASNCBuffer id;
    ASSERT_EQ(aki.keyIdentifier.get_value(id), 0);
    EXPECT_EQ(bytesOf(id), keyId);
    EXPECT_FALSE(aki.authorityCertIssuer.is_present());
    EXPECT_FALSE(aki.authorityCertSerialNumber.is_present());
}

TEST_F(X509Ext, AuthorityKeyIdentifierIssuerAndSerialForm) {
    const Name issuer = dn({{"C", "DE"}, {"CN", "Grand Parent CA"}});
    const Bytes serial = {0x0A, 0x0B, 0x0C, 0x0D};
    ORVASNXAuthorityKeyID aki;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::authorityKeyIdentifier(std::nullopt, {GeneralName::dir(issuer)}, serial)},
                   OID(AuthorityKeyIdentifier), aki, false));
    EXPECT_FALSE(aki.keyIdentifier.is_present());
    ASSERT_TRUE(aki.authorityCertIssuer.is_present());
    ASSERT_EQ(aki.authorityCertIssuer.get_child_count(), 1);
    const ORVASNGeneralName* gn = aki.authorityCertIssuer.get_child(0);
    ASSERT_EQ(gn->selected(), ORVASNGeneralName::DIRECTORY_NAME);
    auto expected = decodeName(nameDer(issuer));
    EXPECT_EQ(ORVASNx500Name::compare(gn->directoryName.get(), *expected), 0);
    ORVASNCBuffer s;
    ASSERT_EQ(aki.authorityCertSerialNumber.get_bytes(s), 0);
    EXPECT_EQ(bytesOf(s), serial);
}

TEST_F(X509Ext, SubjectKeyIdentifier) {
    const Bytes keyId = pooledEc(0).keyId();
    ORVASNOctetString ski;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::subjectKeyIdentifier(keyId)}, OID(SubjectKeyIdentifier), ski, false));
    ORVASNCBuffer v;
    ASSERT_EQ(ski.get_value(v), 0);
    EXPECT_EQ(bytesOf(v), keyId);
}

TEST_F(X509Ext, KeyUsageBits) {
    const unsigned masks[] = {
        kuDigitalSignature,
        kuKeyCertSign | kuCrlSign,
        kuDigitalSignature | kuDecipherOnly, // needs a second octet
        kuKeyAgreement | kuEncipherOnly,
        0x1FF, // all nine
        kuNonRepudiation | kuKeyEncipherment | kuDataEncipherment,
    };
    for (unsigned mask : masks) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        ORVASNXKeyUsage ku;
        ASSERT_NO_FATAL_FAILURE(decodeFrom({ext::keyUsage(mask)}, OID(KeyUsage), ku, true));
        for (size_t bit = 0; bit <= 9; ++bit)
            EXPECT_EQ(ku.is_set(bit), ((mask >> bit) & 1) != 0) << "bit " << bit;
    }
}

TEST_F(X509Ext, PrivateKeyUsagePeriod) {
    struct Case {
        std::optional<int64_t> notBefore, notAfter;
    } cases[] = {{1577836800, 1893456000}, {std::nullopt, 1893456000}, {1577836800, std::nullopt}};
    for (const auto& c : cases) {
        ORVASNXPrivateKeyUsagePeriod p;
        ASSERT_NO_FATAL_FAILURE(decodeFrom({ext::privateKeyUsagePeriod(c.notBefore, c.notAfter)},
                                           OID(PrivateKeyUsagePeriod), p, false));
        ASSERT_NO_FATAL_FAILURE(expectOptionalValue(p.notBefore, c.notBefore));
        ASSERT_NO_FATAL_FAILURE(expectOptionalValue(p.notAfter, c.notAfter));
    }
}

// Checks one decoded general name against what the fixture encoded.
void expectGeneralName(const ORVASNGeneralName& ours, const GeneralName& want) {
    using K = GeneralName::Kind;
    using G = ORVASNGeneralName;
    switch (want.kind) {
    case K::Other: {
        ASSERT_EQ(ours.selected(), G::OTHER_NAME);
        EXPECT_EQ(ours.otherName.typeId.toString(), want.text);
        ORVASNCBuffer tlv;
        ASSERT_EQ(ours.otherName.value->get_value(tlv), 0);
        EXPECT_EQ(bytesOf(tlv), want.otherValue);
        break;
    }
    case K::Email:
        ASSERT_EQ(ours.selected(), G::RFC822_NAME);
        EXPECT_EQ(ours.rfc822Name.get_content().view(), want.text);
        break;
    case K::DNS:
        ASSERT_EQ(ours.selected(), G::DNS_NAME);
        EXPECT_EQ(ours.dNSName.get_content().view(), want.text);
        break;
    case K::DirName: {
        ASSERT_EQ(ours.selected(), G::DIRECTORY_NAME);
        EXPECT_EQ(encode(ours.directoryName.get()), nameDer(want.dirName));
        break;
    }
    case K::URI:
        ASSERT_EQ(ours.selected(), G::URI);
        EXPECT_EQ(ours.uniformResourceIdentifier.get_content().view(), want.text);
        break;
    case K::IP: {
        ASSERT_EQ(ours.selected(), G::IP_ADDRESS);
        ORVASNCBuffer v;
        ASSERT_EQ(ours.iPAddress.get_value(v), 0);
        EXPECT_EQ(bytesOf(v), want.octets);
        break;
    }
    case K::RID:
        ASSERT_EQ(ours.selected(), G::REGISTERED_ID);
        EXPECT_EQ(ours.registeredID.toString(), want.text);
        break;
    }
}

void expectGeneralNames(const ORVASNGeneralNames& ours, const GeneralNames& want) {
    ASSERT_EQ(ours.get_child_count(), static_cast<int>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("general name " + std::to_string(i));
        expectGeneralName(*ours.get_child(static_cast<int>(i)), want[i]);
    }
}

TEST_F(X509Ext, SubjectAlternativeNameEveryForm) {
    const GeneralNames names = {
        GeneralName::otherUtf8("1.3.6.1.4.1.311.20.2.3", "upn@example.org"),
        GeneralName::email("alice@example.org"),
        GeneralName::dns("www.example.org"),
        GeneralName::dir(dn({{"C", "DE"}, {"CN", "Alice"}})),
        GeneralName::uri("https://example.org/alice"),
        GeneralName::ip("192.0.2.1"),
        GeneralName::ip("2001:db8::1"),
        GeneralName::rid("1.2.3.4.5"),
    };
    ORVASNGeneralNames san;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::subjectAltName(names)}, OID(SubjectAlternativeName), san, false));
    expectGeneralNames(san, names);
    const int expectedForms[] = {0, 1, 2, 3, 5, 6, 6, 7};
    for (int i = 0; i < san.get_child_count(); ++i)
        EXPECT_EQ(san.get_child(i)->selected(), expectedForms[i]);
    ORVASNCBuffer v4, v6;
    ASSERT_EQ(san.get_child(5)->iPAddress.get_value(v4), 0);
    ASSERT_EQ(san.get_child(6)->iPAddress.get_value(v6), 0);
    EXPECT_EQ(v4.length(), 4u);
    EXPECT_EQ(v6.length(), 16u);
}

TEST_F(X509Ext, GeneralNameFormsOpenSSLCannotBuild) {
    // ediPartyName [5] and x400Address [3] are kept as their content octets.
    const Bytes edi = explicitTag(1, derUtf8("Party"));
    const Bytes x400 = seq({tlv(0x61, derPrintable("DE"))});
    const Bytes value = seq({tlv(0xA5, edi), tlv(0xA3, x400), tlv(0x82, {'a', '.', 'b'})});
    ORVASNGeneralNames san;
    ASSERT_NO_FATAL_FAILURE(decodeFrom({ext::unknown("2.5.29.17", false, value)},
                                       OID(SubjectAlternativeName), san, false));
    ASSERT_EQ(san.get_child_count(), 3);
    EXPECT_EQ(san.get_child(0)->selected(), ORVASNGeneralName::EDI_PARTY_NAME);
    EXPECT_EQ(bytesOf(san.get_child(0)->ediPartyName.get_content()), edi);
    EXPECT_EQ(san.get_child(1)->selected(), ORVASNGeneralName::X400_ADDRESS);
    EXPECT_EQ(bytesOf(san.get_child(1)->x400Address.get_content()), x400);
    EXPECT_EQ(san.get_child(2)->selected(), ORVASNGeneralName::DNS_NAME);
}

TEST_F(X509Ext, IssuerAlternativeName) {
    const GeneralNames names = {GeneralName::uri("http://issuer.example/"),
                                GeneralName::email("ca@example.org")};
    ORVASNGeneralNames ian;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::issuerAltName(names)}, OID(IssuerAlternativeName), ian, false));
    expectGeneralNames(ian, names);
}

TEST_F(X509Ext, BasicConstraints) {
    struct Case {
        bool ca;
        std::optional<long> pathLen;
    } cases[] = {{false, std::nullopt}, {true, std::nullopt}, {true, 0}, {true, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ca ? "CA" : "end entity") + " pathLen " +
                     (c.pathLen ? std::to_string(*c.pathLen) : "absent"));
        ORVASNXBasicConstraints bc;
        ASSERT_NO_FATAL_FAILURE(
            decodeFrom({ext::basicConstraints(c.ca, c.pathLen)}, OID(BasicConstraints), bc, true));
        bool ca = !c.ca;
        ASSERT_EQ(bc.cA.get_value(ca), 0);
        EXPECT_EQ(ca, c.ca);
        EXPECT_EQ(bc.cA.is_present(), c.ca); // FALSE is the default, left out
        ASSERT_NO_FATAL_FAILURE(expectOptionalValue(bc.pathLenConstraint, c.pathLen));
    }
}

TEST_F(X509Ext, CrlDistributionPoints) {
    const GeneralNames uris = {
        GeneralName::uri("http://crl.example/ca.crl"),
        GeneralName::uri("ldap://dir.example/cn=CA?certificateRevocationList")};
    const Name dpDir = dn({{"C", "DE"}, {"CN", "CRL Partition"}});
    const Name indirect = dn({{"CN", "Indirect CRL Issuer"}});
    std::vector<DistPoint> points(4);
    points[0].fullName = uris;
    points[0].reasons = rfKeyCompromise | rfCaCompromise | rfAaCompromise;
    points[1].fullName = {GeneralName::dir(dpDir)};
    points[1].crlIssuer = {GeneralName::dir(indirect)};
    points[2].nameRelativeToCrlIssuer = Rdn{{"CN", "Partition 7"}};
    points[3].crlIssuer = {GeneralName::dns("issuer.example")};

    ORVASNCRLDistributionPoints dps;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::crlDistributionPoints(points)}, OID(CRLDistributionPoints), dps, false));
    ASSERT_EQ(dps.get_child_count(), 4);

    const ORVASNDistributionPoint& p0 = *dps.get_child(0);
    ASSERT_TRUE(p0.distributionPoint.is_present());
    ASSERT_EQ(p0.distributionPoint->selected(), ORVASNDistributionPointName::FULL_NAME);
    expectGeneralNames(p0.distributionPoint->fullName, uris);
    ASSERT_TRUE(p0.reasons.is_present());
    for (size_t bit = 0; bit <= 8; ++bit)
        EXPECT_EQ(p0.reasons.is_set(bit), bit == 1 || bit == 2 || bit == 8) << "bit " << bit;
    EXPECT_FALSE(p0.cRLIssuer.is_present());

    const ORVASNDistributionPoint& p1 = *dps.get_child(1);
    ASSERT_EQ(p1.distributionPoint->selected(), ORVASNDistributionPointName::FULL_NAME);
    expectGeneralNames(p1.distributionPoint->fullName, points[1].fullName);
    EXPECT_FALSE(p1.reasons.is_present());
    ASSERT_TRUE(p1.cRLIssuer.is_present());
    expectGeneralNames(p1.cRLIssuer, points[1].crlIssuer);

    const ORVASNDistributionPoint& p2 = *dps.get_child(2);
    ASSERT_EQ(p2.distributionPoint->selected(),
              ORVASNDistributionPointName::NAME_RELATIVE_TO_CRL_ISSUER);
    const ORVASNRDN& rdn = p2.distributionPoint->nameRelativeToCRLIssuer;
    ASSERT_EQ(rdn.get_child_count(), 1);
    EXPECT_TRUE(rdn.get_child(0)->type.is_equal(OID(CommonName)));
    ORVASNCBuffer v;
    ASSERT_EQ(rdn.get_child(0)->value.get_value(v), 0);
    EXPECT_EQ(bytesOf(v), derUtf8("Partition 7"));

    const ORVASNDistributionPoint& p3 = *dps.get_child(3);
    EXPECT_FALSE(p3.distributionPoint.is_present());
    EXPECT_FALSE(p3.reasons.is_present());
    expectGeneralNames(p3.cRLIssuer, points[3].crlIssuer);
}

TEST_F(X509Ext, ExtendedKeyUsage) {
    ORVASNSequenceOf<ORVASNObjectID> eku;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::extendedKeyUsage({"serverAuth", "clientAuth", "1.3.6.1.4.1.99999.7"})},
                   OID(ExtendedKeyUsage), eku, false));
    ASSERT_EQ(eku.get_child_count(), 3);
    EXPECT_TRUE(eku.get_child(0)->is_equal(OID(ExtendedKeyUsage_serverAuth)));
    EXPECT_TRUE(eku.get_child(1)->is_equal(OID(ExtendedKeyUsage_clientAuth)));
    EXPECT_EQ(eku.get_child(2)->toString(), "1.3.6.1.4.1.99999.7");
}

TEST_F(X509Ext, CertificatePoliciesWithQualifiers) {
    UserNotice withRef;
    withRef.organization = "Example Org";
    withRef.noticeNumbers = {1, 2};
    withRef.explicitText = "Relying party notice";
    UserNotice textOnly;
    textOnly.explicitText = "Only text";
    const std::vector<Policy> policies = {
        {"1.3.6.1.4.1.99999.1.1", {"https://cps.example/cps"}, {withRef, textOnly}},
        {"2.5.29.32.0", {}, {}},
    };
    ORVASNCertificatePolicies cp;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::certificatePolicies(policies)}, OID(CertificatePolicies), cp, false));
    ASSERT_EQ(cp.get_child_count(), 2);

    const ORVASNPolicyInformation& p0 = *cp.get_child(0);
    EXPECT_EQ(p0.policyIdentifier.toString(), "1.3.6.1.4.1.99999.1.1");
    ASSERT_TRUE(p0.policyQualifiers.is_present());
    ASSERT_EQ(p0.policyQualifiers.get_child_count(), 3);
    const ORVASNPolicyQualifierInfo& cps = *p0.policyQualifiers.get_child(0);
    EXPECT_TRUE(cps.policyQualifierId.is_equal(OID(PolicyQualifier_CPS)));
    ORVASNCBuffer tlv;
    ASSERT_EQ(cps.qualifier.get_value(tlv), 0);
    ORVASNIA5String uri;
    ASSERT_EQ(uri.read(tlv), 0);
    EXPECT_EQ(uri.get_content().view(), "https://cps.example/cps");

    struct Expect {
        bool hasRef;
        const char* text;
    } notices[] = {{true, "Relying party notice"}, {false, "Only text"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(notices[i].text);
        const ORVASNPolicyQualifierInfo& q = *p0.policyQualifiers.get_child(1 + i);
        EXPECT_TRUE(q.policyQualifierId.is_equal(OID(PolicyQualifier_UserNotice)));
        ASSERT_EQ(q.qualifier.get_value(tlv), 0);
        ORVASNUserNotice n;
        ASSERT_EQ(n.read(tlv), 0);
        ASSERT_EQ(n.noticeRef.is_present(), notices[i].hasRef);
        std::string text;
        ASSERT_EQ(n.explicitText.get_text(text), 0);
        EXPECT_EQ(text, notices[i].text);
        EXPECT_EQ(n.explicitText.get_codeset(), ORVASN_UTF8String);
        if (notices[i].hasRef) {
            ASSERT_EQ(n.noticeRef.organization.get_text(text), 0);
            EXPECT_EQ(text, "Example Org");
            ASSERT_EQ(n.noticeRef.noticeNumbers.get_child_count(), 2);
            long num = 0;
            ASSERT_EQ(n.noticeRef.noticeNumbers.get_child(1)->get_value(num), 0);
            EXPECT_EQ(num, 2);
        }
    }

    const ORVASNPolicyInformation& p1 = *cp.get_child(1);
    EXPECT_TRUE(p1.policyIdentifier.is_equal(OID(CertificatePolicies_anyPolicy)));
    EXPECT_FALSE(p1.policyQualifiers.is_present());
}

TEST_F(X509Ext, PolicyMappings) {
    ORVASNPolicyMappings pm;
    ASSERT_NO_FATAL_FAILURE(decodeFrom(
        {ext::policyMappings({{"1.2.3.1", "1.2.3.2"}, {"1.2.3.3", "2.16.840.1.101.3.2.1.48.1"}})},
        OID(PolicyMappings), pm, true));
    ASSERT_EQ(pm.get_child_count(), 2);
    EXPECT_EQ(pm.get_child(0)->issuerDomainPolicy.toString(), "1.2.3.1");
    EXPECT_EQ(pm.get_child(0)->subjectDomainPolicy.toString(), "1.2.3.2");
    EXPECT_EQ(pm.get_child(1)->issuerDomainPolicy.toString(), "1.2.3.3");
    EXPECT_EQ(pm.get_child(1)->subjectDomainPolicy.toString(), "2.16.840.1.101.3.2.1.48.1");
}

TEST_F(X509Ext, NameConstraints) {
    const GeneralNames permitted = {GeneralName::dns("example.com"), GeneralName::ip("10.0.0.0/8"),
                                    GeneralName::dir(dn({{"C", "DE"}, {"O", "Org"}}))};
    const GeneralNames excluded = {GeneralName::email("bad.example"),
                                   GeneralName::ip("2001:db8::/32")};
    struct Case {
        const char* what;
        GeneralNames permitted, excluded;
    } cases[] = {{"both", permitted, excluded}, {"excluded only", {}, excluded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ORVASNXNameConstraints nc;
        ASSERT_NO_FATAL_FAILURE(decodeFrom({ext::nameConstraints(c.permitted, c.excluded)},
                                           OID(NameConstraints), nc, true));
        auto check = [](const ORVASNGeneralSubtrees& subtrees, const GeneralNames& want) {
            ASSERT_EQ(subtrees.get_child_count(), static_cast<int>(want.size()));
            for (size_t i = 0; i < want.size(); ++i) {
                const ORVASNGeneralSubtree& st = *subtrees.get_child(static_cast<int>(i));
                expectGeneralName(st.base, want[i]);
                EXPECT_FALSE(st.minimum.is_present());
                long min = -1;
                ASSERT_EQ(st.minimum.get_value(min), 0); // DEFAULT 0
                EXPECT_EQ(min, 0);
                EXPECT_FALSE(st.maximum.is_present());
            }
        };
        ASSERT_EQ(nc.permittedSubtrees.is_present(), !c.permitted.empty());
        if (!c.permitted.empty())
            check(nc.permittedSubtrees, c.permitted);
        ASSERT_TRUE(nc.excludedSubtrees.is_present());
        check(nc.excludedSubtrees, c.excluded);
    }
    // The address and mask form of the name constraints.
    ORVASNXNameConstraints nc;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::nameConstraints(permitted, excluded)}, OID(NameConstraints), nc, true));
    ORVASNCBuffer ip;
    ASSERT_EQ(nc.permittedSubtrees.get_child(1)->base.iPAddress.get_value(ip), 0);
    EXPECT_EQ(bytesOf(ip), (Bytes{10, 0, 0, 0, 255, 0, 0, 0}));
    ASSERT_EQ(nc.excludedSubtrees.get_child(1)->base.iPAddress.get_value(ip), 0);
    EXPECT_EQ(ip.length(), 32u);
}

TEST_F(X509Ext, NameConstraintsWithEveryGeneralNameForm) {
    const GeneralNames permitted = {
        GeneralName::otherUtf8("1.3.6.1.4.1.99999.5", "other"),
        GeneralName::email(".example.com"),
        GeneralName::dns("example.com"),
        GeneralName::dir(dn({{"C", "DE"}, {"O", "Org"}})),
        GeneralName::uri(".example.org"),
        GeneralName::ip("2001:db8::/32"),
        GeneralName::rid("1.3.6.1.4.1.99999.6"),
    };
    const GeneralNames excluded = {GeneralName::email("user@example.com"),
                                   GeneralName::ip("10.0.0.0/255.0.0.0")};
    ORVASNXNameConstraints nc;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::nameConstraints(permitted, excluded)}, OID(NameConstraints), nc, true));
    ASSERT_EQ(nc.permittedSubtrees.get_child_count(), static_cast<int>(permitted.size()));
    for (size_t i = 0; i < permitted.size(); ++i) {
        SCOPED_TRACE(i);
        expectGeneralName(nc.permittedSubtrees.get_child(static_cast<int>(i))->base, permitted[i]);
    }
    ASSERT_EQ(nc.excludedSubtrees.get_child_count(), 2);
    for (size_t i = 0; i < excluded.size(); ++i)
        expectGeneralName(nc.excludedSubtrees.get_child(static_cast<int>(i))->base, excluded[i]);

    // The two forms OpenSSL cannot write, as raw DER: ediPartyName [5] and x400Address [3]
    // (kept as their encodings).
    const Bytes edi = tlv(0xA5, explicitTag(1, derUtf8("party")));
    const Bytes x400 = tlv(0xA3, seq({derPrintable("DE")}));
    const Bytes raw = seq({explicitTag(0, concat({seq({edi}), seq({x400})}))});
    ORVASNXNameConstraints rawNc;
    ASSERT_EQ(rawNc.read(view(raw)), 0);
    ASSERT_EQ(rawNc.permittedSubtrees.get_child_count(), 2);
    EXPECT_EQ(rawNc.permittedSubtrees.get_child(0)->base.selected(),
              ORVASNGeneralName::EDI_PARTY_NAME);
    EXPECT_EQ(rawNc.permittedSubtrees.get_child(1)->base.selected(),
              ORVASNGeneralName::X400_ADDRESS);
    EXPECT_FALSE(rawNc.excludedSubtrees.is_present());
    rawNc.forgetEncoding();
    EXPECT_EQ(toHex(encode(rawNc)), toHex(raw));
}

TEST(X509Extensions, GeneralSubtreeMinimumAndMaximum) {
    // Subtrees written by OpenSSL's own encoder, with the distances set.
    struct Case {
        std::optional<long> minimum, maximum;
    } cases[] = {{std::nullopt, std::nullopt}, {1, std::nullopt}, {std::nullopt, 5}, {2, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minimum.value_or(-1)) + "/" +
                     std::to_string(c.maximum.value_or(-1)));
        NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
        ASSERT_NE(nc, nullptr);
        nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
        GENERAL_SUBTREE* st = GENERAL_SUBTREE_new();
        GENERAL_NAME_free(st->base);
        st->base = toOpenSsl(GeneralName::dns("example.com"));
        if (c.minimum) {
            st->minimum = ASN1_INTEGER_new();
            ASN1_INTEGER_set(st->minimum, *c.minimum);
        }
        if (c.maximum) {
            st->maximum = ASN1_INTEGER_new();
            ASN1_INTEGER_set(st->maximum, *c.maximum);
        }
        ASSERT_GT(sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, st), 0);
        unsigned char* out = nullptr;
        const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), &out,
                                      ASN1_ITEM_rptr(NAME_CONSTRAINTS));
        NAME_CONSTRAINTS_free(nc);
        ASSERT_GT(len, 0);
        const Bytes der(out, out + len);
        OPENSSL_free(out);

        ORVASNXNameConstraints ours;
        ASSERT_EQ(ours.read(view(der)), 0);
        ASSERT_EQ(ours.permittedSubtrees.get_child_count(), 1);
        const ORVASNGeneralSubtree& subtree = *ours.permittedSubtrees.get_child(0);
        EXPECT_EQ(subtree.base.dNSName.get_content().view(), "example.com");
        EXPECT_EQ(subtree.minimum.is_present(), c.minimum.has_value());
        long minimum = -1;
        ASSERT_EQ(subtree.minimum.get_value(minimum), 0);
        EXPECT_EQ(minimum, c.minimum.value_or(0));
        expectOptionalValue(subtree.maximum, c.maximum);
        EXPECT_EQ(encode(ours), der);
    }
}

TEST_F(X509Ext, PolicyConstraints) {
    struct Case {
        std::optional<long> require, inhibit;
    } cases[] = {{0, std::nullopt}, {std::nullopt, 2}, {3, 1}};
    for (const auto& c : cases) {
        ORVASNXPolicyConstraints pc;
        ASSERT_NO_FATAL_FAILURE(decodeFrom({ext::policyConstraints(c.require, c.inhibit)},
                                           OID(PolicyConstraints), pc, true));
        expectOptionalValue(pc.requireExplicitPolicy, c.require);
        expectOptionalValue(pc.inhibitPolicyMapping, c.inhibit);
    }
}

TEST_F(X509Ext, AuthorityInformationAccess) {
    const std::vector<AccessDescription> descriptions = {
        {"OCSP", GeneralName::uri("http://ocsp.example/")},
        {"caIssuers", GeneralName::uri("http://ca.example/ca.cer")},
        {"caIssuers", GeneralName::dir(dn({{"CN", "Directory CA"}}))},
    };
    ORVASNAuthorityInfoAccess aia;
    ASSERT_NO_FATAL_FAILURE(
        decodeFrom({ext::authorityInfoAccess(descriptions)}, OID(AuthorityInfoAccess), aia, false));
    ASSERT_EQ(aia.get_child_count(), 3);
    EXPECT_TRUE(aia.get_child(0)->accessMethod.is_equal(OID(AccessMethod_OCSP)));
    EXPECT_TRUE(aia.get_child(1)->accessMethod.is_equal(OID(AccessMethod_caIssuers)));
    EXPECT_TRUE(aia.get_child(2)->accessMethod.is_equal(OID(AccessMethod_caIssuers)));
    for (int i = 0; i < 3; ++i)
        expectGeneralName(aia.get_child(i)->accessLocation, descriptions[i].location);
}

TEST_F(X509Ext, InhibitAnyPolicy) {
    for (long skip : {0L, 5L}) {
        ORVASNXinhibitAnyPolicy iap;
        ASSERT_NO_FATAL_FAILURE(
            decodeFrom({ext::inhibitAnyPolicy(skip)}, OID(inhibitAnyPolicy), iap, true));
        long v = -1;
        ASSERT_EQ(iap.get_value(v), 0);
        EXPECT_EQ(v, skip);
    }
}

TEST(X509Crl, IssuingDistributionPoint) {
    struct Case {
        const char* what;
        IssuingDistPoint idp;
    };
    std::vector<Case> cases(4);
    cases[0].what = "full name, user certificates, some reasons";
    cases[0].idp.fullName = {GeneralName::uri("http://crl.example/users.crl")};
    cases[0].idp.onlyContainsUserCerts = true;
    cases[0].idp.onlySomeReasons = rfKeyCompromise | rfSuperseded;
    cases[1].what = "indirect, CA certificates";
    cases[1].idp.fullName = {GeneralName::dir(dn({{"CN", "Partition"}}))};
    cases[1].idp.onlyContainsCaCerts = true;
    cases[1].idp.indirectCrl = true;
    cases[2].what = "relative name, attribute certificates";
    cases[2].idp.nameRelativeToCrlIssuer = Rdn{{"OU", "Partition 2"}};
    cases[2].idp.onlyContainsAttributeCerts = true;
    cases[3].what = "every field at its default";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrlTemplate desc;
        desc.issuer = dn({{"CN", "CRL Issuer"}});
        desc.issuerKey = &pooledEc(0);
        desc.add(ext::issuingDistributionPoint(c.idp));
        const Bytes der = makeCrl(desc);
        ORVASNCertificateList crl;
        ASSERT_EQ(crl.read(view(der)), 0);
        EXPECT_EQ(encode(crl), der);
        ASSERT_TRUE(crl.tbsCertList.crlExtensions.is_present());
        const ORVASNx509Extension* e =
            crl.tbsCertList.crlExtensions->find(OID(IssuingDistributionPoint));
        ASSERT_NE(e, nullptr);
        bool critical = false;
        ASSERT_EQ(e->critical.get_value(critical), 0);
        EXPECT_TRUE(critical);
        ORVASNCBuffer value;
        ASSERT_EQ(e->extnValue.get_value(value), 0);
        ORVASNXIssuingDistributionPoint idp;
        ASSERT_EQ(idp.read(value), 0);
        EXPECT_EQ(encode(idp), bytesOf(value));

        auto flag = [](const ORVASNBoolean& b) {
            bool v = true;
            EXPECT_EQ(b.get_value(v), 0);
            return v;
        };
        EXPECT_EQ(flag(idp.onlyContainsUserCerts), c.idp.onlyContainsUserCerts);
        EXPECT_EQ(flag(idp.onlyContainsCACerts), c.idp.onlyContainsCaCerts);
        EXPECT_EQ(flag(idp.indirectCRL), c.idp.indirectCrl);
        EXPECT_EQ(flag(idp.onlyContainsAttributeCerts), c.idp.onlyContainsAttributeCerts);
        ASSERT_EQ(idp.onlySomeReasons.is_present(), c.idp.onlySomeReasons != 0);
        for (size_t bit = 0; bit <= 8; ++bit)
            EXPECT_EQ(idp.onlySomeReasons.is_set(bit), ((c.idp.onlySomeReasons >> bit) & 1) != 0);
        const bool hasName = !c.idp.fullName.empty() || c.idp.nameRelativeToCrlIssuer;
        ASSERT_EQ(idp.distributionPoint.is_present(), hasName);
        if (!c.idp.fullName.empty()) {
            ASSERT_EQ(idp.distributionPoint->selected(), ORVASNDistributionPointName::FULL_NAME);
            expectGeneralNames(idp.distributionPoint->fullName, c.idp.fullName);
        } else if (c.idp.nameRelativeToCrlIssuer) {
            ASSERT_EQ(idp.distributionPoint->selected(),
                      ORVASNDistributionPointName::NAME_RELATIVE_TO_CRL_ISSUER);
            EXPECT_TRUE(idp.distributionPoint->nameRelativeToCRLIssuer.get_child(0)->type.is_equal(
                OID(OrganizationalUnitName)));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The extensions field itself.

// Appends fields to a DER tbsCertificate.
TbsPatch appendToTbs(std::vector<Bytes> fields) {
    return [fields](Bytes& tbs) {
        std::vector<Bytes> f = splitSequence(tbs);
        f.insert(f.end(), fields.begin(), fields.end());
        tbs = seq(f);
    };
}

TEST(X509Extensions, PresentButEmptyDecodesAndRoundTrips) {
    CertTemplate desc;
    desc.subject = dn({{"CN", "Empty Extensions"}});
    desc.subjectKey = &pooledEc(0);
    desc.patchTbs = appendToTbs({explicitTag(3, seq(std::vector<Bytes>{}))});
    const Bytes der = makeCert(desc);
    auto cert = decodeCert(der);
    ASSERT_TRUE(cert);
    EXPECT_TRUE(cert->tbsCertificate.extensions.is_present());
    EXPECT_EQ(cert->tbsCertificate.extensions->get_child_count(), 0);
    EXPECT_EQ(cert->tbsCertificate.extensions->find(OID(BasicConstraints)), nullptr);
    EXPECT_EQ(encode(*cert), der);
    ORVKRYAlgorithmFactory factory;
    EXPECT_TRUE(ORVKRYUtility::isSelfSigned(*cert, factory));
}

TEST(X509Extensions, DuplicatesAreKeptInOrder) {
    CertTemplate desc;
    desc.subject = dn({{"CN", "Duplicates"}});
    desc.subjectKey = &pooledEc(0);
    desc.add(ext::subjectAltName({GeneralName::dns("first.example")}))
        .add(ext::keyUsage(kuDigitalSignature))
        .add(ext::subjectAltName({GeneralName::dns("second.example")}, true));
    const Bytes der = makeCert(desc);
    auto cert = decodeCert(der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(encode(*cert), der);
    const ORVASNx509Extensions& exts = cert->tbsCertificate.extensions.get();
    ASSERT_EQ(exts.get_child_count(), 3);
    const char* expected[] = {"first.example", nullptr, "second.example"};
    for (int i : {0, 2}) {
        const ORVASNx509Extension& e = *exts.get_child(i);
        ASSERT_TRUE(e.extnID.is_equal(OID(SubjectAlternativeName)));
        ORVASNGeneralNames names;
        ASSERT_NO_FATAL_FAILURE(decodeExtensionValue(e, names));
        ASSERT_EQ(names.get_child_count(), 1);
        EXPECT_EQ(names.get_child(0)->dNSName.get_content().view(), expected[i]);
        bool critical = false;
        ASSERT_EQ(e.critical.get_value(critical), 0);
        EXPECT_EQ(critical, i == 2);
    }
    EXPECT_EQ(exts.find(OID(SubjectAlternativeName)), exts.get_child(0));
}

TEST(X509Extensions, NonCanonicalTrueKeptAsReceivedUntilReencoded) {
    // basicConstraints, critical TRUE: the OID followed by BOOLEAN 0xFF, rewritten to 0x01.
    const Bytes pattern = {0x06, 0x03, 0x55, 0x1D, 0x13, 0x01, 0x01, 0xFF};
    auto findFlag = [&](const Bytes& b) {
        auto at = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
        return at == b.end() ? std::string::npos
                             : static_cast<size_t>(at - b.begin()) + pattern.size() - 1;
    };
    CertTemplate desc;
    desc.subject = dn({{"CN", "Lenient Boolean"}});
    desc.subjectKey = &pooledEc(0);
    desc.add(ext::basicConstraints(true, 1, true));
    desc.patchTbs = [&](Bytes& tbs) {
        const size_t at = findFlag(tbs);
        ASSERT_NE(at, std::string::npos);
        tbs[at] = 0x01;
    };
    const Bytes der = makeCert(desc);
    ASSERT_EQ(findFlag(der), std::string::npos);

    auto cert = decodeCert(der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(encode(*cert), der);
    ORVKRYAlgorithmFactory factory;
    EXPECT_TRUE(ORVKRYUtility::isSelfSigned(*cert, factory)); // over the bytes as received
    const ORVASNx509Extension* e = cert->tbsCertificate.extensions->find(OID(BasicConstraints));
    ASSERT_NE(e, nullptr);
    bool critical = false;
    ASSERT_EQ(e->critical.get_value(critical), 0);
    EXPECT_TRUE(critical);

    cert->forgetEncoding();
    const Bytes canonical = encode(*cert);
    ASSERT_EQ(canonical.size(), der.size());
    const size_t at = findFlag(canonical);
    ASSERT_NE(at, std::string::npos);
    Bytes expected = der;
    ASSERT_EQ(expected[at], 0x01);
    expected[at] = 0xFF;
    EXPECT_EQ(canonical, expected); // only the flag changed
    // The issuer signed what it sent, not the canonical form.
    EXPECT_FALSE(ORVKRYUtility::isSelfSigned(*cert, factory));
}

TEST(X509Extensions, DefaultValuesWrittenOutAreKeptThenOmittedWhenReencoded) {
    // DER leaves out a field equal to its DEFAULT; some encoders write it anyway.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ORVASNObject>()> make;
        Bytes received, canonical;
    } cases[] = {
        {"extension critical FALSE", [] { return std::make_unique<ORVASNx509Extension>(); },
         seq({derOid("2.5.29.14"), derBool(false), derOctetString(derOctetString({0x01}))}),
         seq({derOid("2.5.29.14"), derOctetString(derOctetString({0x01}))})},
        {"basic constraints cA FALSE", [] { return std::make_unique<ORVASNXBasicConstraints>(); },
         seq({derBool(false), derInteger(2)}), seq({derInteger(2)})},
        {"general subtree minimum 0", [] { return std::make_unique<ORVASNGeneralSubtree>(); },
         seq({tlv(0x82, {'a'}), tlv(0x80, {0x00}), tlv(0x81, {0x03})}),
         seq({tlv(0x82, {'a'}), tlv(0x81, {0x03})})},
        {"issuing distribution point flags FALSE",
         [] { return std::make_unique<ORVASNXIssuingDistributionPoint>(); },
         seq({tlv(0x81, {0x00}), tlv(0x82, {0xFF}), tlv(0x84, {0x00})}), seq({tlv(0x82, {0xFF})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto obj = c.make();
        ASSERT_EQ(obj->read(view(c.received)), 0);
        EXPECT_EQ(encode(*obj), c.received);
        obj->forgetEncoding();
        EXPECT_EQ(toHex(encode(*obj)), toHex(c.canonical));
        // Reading the canonical form gives the same values.
        auto again = c.make();
        ASSERT_EQ(again->read(view(c.canonical)), 0);
        EXPECT_EQ(ORVASNObject::compare(*obj, *again), 0);
    }
    // A version 1 certificate that writes its version explicitly.
    CertTemplate desc;
    desc.version = 1;
    desc.subject = dn({{"CN", "Explicit v1"}});
    desc.subjectKey = &pooledEc(0);
    desc.patchTbs = [](Bytes& tbs) {
        Fields f = splitSequence(tbs);
        f.insert(f.begin(), explicitTag(0, derInteger(0)));
        tbs = seq(f);
    };
    const Bytes der = makeCert(desc);
    auto cert = decodeCert(der);
    ASSERT_TRUE(cert);
    EXPECT_EQ(encode(*cert), der);
    long v = -1;
    ASSERT_EQ(cert->tbsCertificate.version.get_value(v), 0);
    EXPECT_EQ(v, 0);
    cert->tbsCertificate.forgetEncoding();
    Fields f = splitSequence(splitSequence(der)[0]);
    f.erase(f.begin());
    EXPECT_EQ(toHex(encode(cert->tbsCertificate)), toHex(seq(f)));
}

TEST(X509Malformed, CorruptedCertificatesAreRefusedOrReadAsReceived) {
    CertTemplate desc;
    desc.subject = {Rdn{{"C", "DE"}}, Rdn{{"O", "Org"}, {"CN", "Zo\xC3\xAB", StrType::BMP}},
                    Rdn{{"emailAddress", "a@b.example"}}};
    desc.subjectKey = &pooledEc(0);
    desc.add(ext::subjectAltName({GeneralName::dns("a.example"), GeneralName::ip("10.0.0.1"),
                                  GeneralName::dir(dn({{"CN", "Dir"}})),
                                  GeneralName::otherUtf8("1.2.3.4", "x")}))
        .add(ext::basicConstraints(true, 2))
        .add(ext::keyUsage(kuKeyCertSign));
    const Bytes good = makeCert(desc);
    for (size_t n = 0; n < good.size(); ++n) {
        ORVASNx509Certificate cert;
        ASSERT_NE(cert.read(view(Bytes(good.begin(), good.begin() + static_cast<long>(n)))), 0)
            << "prefix of " << n << " bytes";
    }
    // Every single-bit change: refused with a code, or decoded and written back unchanged.
    size_t accepted = 0;
    const auto check = [&](const Bytes& bad, size_t i, int bit) {
        ORVASNx509Certificate cert;
        if (cert.read(view(bad)) != 0)
            return;
        ++accepted;
        ASSERT_EQ(encode(cert), bad) << "byte " << i << " bit " << bit;
        const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
        (void)ORVASNUtility::getRFC2253String(tbs.subject, false, 5);
        (void)ORVASNUtility::getRFC2253String(tbs.issuer, true, 0);
        (void)ORVASNx500Name::compare(tbs.subject, tbs.issuer);
    };
    ASSERT_NO_FATAL_FAILURE(forEverySingleBitChange(good, check));
    EXPECT_GT(accepted, 0u); // bit changes inside values keep the structure
}

// ---------------------------------------------------------------------------------------------
// Name comparison.

struct NamePair {
    const char* what;
    Bytes a, b;
    bool equal;
};

std::vector<NamePair> namePairs() {
    const Bytes emailIa5 = atv("emailAddress", derIa5("Alice@Example.org"));
    return {
        {"letter case", nameDer(dn({{"C", "DE"}, {"CN", "Alice Example"}})),
         nameDer(dn({{"C", "de"}, {"CN", "ALICE example"}})), true},
        {"leading, trailing and inner spaces", nameDer(dn({{"CN", "  Alice   Example  "}})),
         nameDer(dn({{"CN", "Alice Example"}})), true},
        {"PrintableString and UTF8String of the same text",
         nameDer(dn({{"CN", "Alice", StrType::Printable}})),
         nameDer(dn({{"CN", "Alice", StrType::UTF8}})), true},
        {"PrintableString and UTF8String differing in case and space",
         nameDer(dn({{"O", " EXAMPLE  ORG", StrType::Printable}})),
         nameDer(dn({{"O", "example org", StrType::UTF8}})), true},
        {"BMPString and UTF8String", nameDer(dn({{"CN", "ZO\xC3\x8B \xC3\x84rger", StrType::BMP}})),
         nameDer(dn({{"CN", "zo\xC3\xAB \xC3\xA4rger", StrType::UTF8}})), true},
        {"ASCII PrintableString and BMPString differing in case and space",
         nameDer(dn({{"CN", " Alice  EXAMPLE ", StrType::Printable}})),
         nameDer(dn({{"CN", "alice example", StrType::BMP}})), true},
        {"ASCII UTF8String with tab and line end against BMPString",
         nameDer(dn({{"CN", "Alice\t\r\nExample\n", StrType::UTF8}})),
         nameDer(dn({{"CN", "ALICE EXAMPLE", StrType::BMP}})), true},
        {"ASCII and non-ASCII UTF8String differing in one letter",
         nameDer(dn({{"CN", "Zoe", StrType::UTF8}})),
         nameDer(dn({{"CN", "Zo\xC3\xAB", StrType::UTF8}})), false},
        {"UniversalString and UTF8String", nameDer(dn({{"CN", "Caf\xC3\xA9", StrType::Universal}})),
         nameDer(dn({{"CN", "caf\xC3\xA9", StrType::UTF8}})), true},
        {"TeletexString and UTF8String", nameDer(dn({{"CN", "Teletex", StrType::T61}})),
         nameDer(dn({{"CN", "teletex", StrType::UTF8}})), true},
        {"multi-valued RDN in another order",
         nameOf({rdnOf({cn("Alice"), atv("O", derUtf8("Org"))})}),
         nameOf({rdnOf({atv("O", derUtf8("org")), cn("ALICE")})}), true},
        {"multi-valued RDN of one type in another order", nameOf({rdnOf({cn("a"), cn("b")})}),
         nameOf({rdnOf({cn("b"), cn("a")})}), true},
        {"attribute order across RDNs", nameDer(dn({{"C", "DE"}, {"O", "Org"}})),
         nameDer(dn({{"O", "Org"}, {"C", "DE"}})), false},
        {"multi-valued RDN against the same attributes in two RDNs",
         nameOf({rdnOf({cn("a"), atv("O", derUtf8("b"))})}),
         nameOf({rdnOf({cn("a")}), rdnOf({atv("O", derUtf8("b"))})}), false},
        {"multi-valued RDN against a subset", nameOf({rdnOf({cn("a"), atv("O", derUtf8("b"))})}),
         nameOf({rdnOf({cn("a")})}), false},
        {"different values", nameDer(dn({{"CN", "Alice"}})), nameDer(dn({{"CN", "Alicia"}})),
         false},
        {"inner space is significant", nameDer(dn({{"CN", "Alice Example"}})),
         nameDer(dn({{"CN", "AliceExample"}})), false},
        {"different number of RDNs", nameDer(dn({{"C", "DE"}, {"O", "Org"}})),
         nameDer(dn({{"C", "DE"}, {"O", "Org"}, {"CN", "Org"}})), false},
        {"different attribute types", nameDer(dn({{"CN", "Same"}})), nameDer(dn({{"O", "Same"}})),
         false},
        // IA5String values (caseIgnoreIA5Match): ASCII case does not count, space does.
        {"IA5String emailAddress in another case", nameOf({rdnOf({emailIa5})}),
         nameOf({rdnOf({atv("emailAddress", derIa5("alice@example.org"))})}), true},
        {"IA5String domainComponents in another case",
         nameOf({rdnOf({atv("DC", derIa5("ORG"))}), rdnOf({atv("DC", derIa5("EXAMPLE"))})}),
         nameOf({rdnOf({atv("DC", derIa5("org"))}), rdnOf({atv("DC", derIa5("Example"))})}), true},
        {"IA5String domainComponent in a multi-valued RDN in another order and case",
         nameOf({rdnOf({atv("DC", derIa5("Example")), cn("Host")})}),
         nameOf({rdnOf({cn("host"), atv("DC", derIa5("eXAMPLE"))})}), true},
        {"IA5String domainComponents of different text",
         nameOf({rdnOf({atv("DC", derIa5("example"))})}),
         nameOf({rdnOf({atv("DC", derIa5("examp1e"))})}), false},
        {"IA5String: space counts", nameOf({rdnOf({emailIa5})}),
         nameOf({rdnOf({atv("emailAddress", derIa5("Alice@Example.org "))})}), false},
        {"IA5String with a byte outside ASCII compared by encoding",
         nameOf({rdnOf({atv("DC", tlv(0x16, {'A', 0xC4}))})}),
         nameOf({rdnOf({atv("DC", tlv(0x16, {'a', 0xC4}))})}), false},
        {"IA5String letters beyond ASCII are not folded",
         nameOf({rdnOf({atv("DC", tlv(0x16, {'A', 0xC4}))})}),
         nameOf({rdnOf({atv("DC", tlv(0x16, {'A', 0xE4}))})}), false},
        {"IA5String against UTF8String of the same text", nameOf({rdnOf({emailIa5})}),
         nameOf({rdnOf({atv("emailAddress", derUtf8("Alice@Example.org"))})}), false},
        {"identical IA5String", nameOf({rdnOf({emailIa5})}), nameOf({rdnOf({emailIa5})}), true},
        {"undecodable UTF8String compared by encoding",
         nameOf({rdnOf({atv("CN", tlv(0x0C, {'A', 0xC3}))})}),
         nameOf({rdnOf({atv("CN", tlv(0x0C, {'a', 0xC3}))})}), false},
        {"empty names", nameOf({}), nameOf({}), true},
        {"empty against non-empty", nameOf({}), nameDer(dn({{"CN", "x"}})), false},
    };
}

int signum(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

TEST(X509NameCompare, Table) {
    for (const auto& c : namePairs()) {
        SCOPED_TRACE(c.what);
        auto a = decodeName(c.a);
        auto b = decodeName(c.b);
        EXPECT_EQ(ORVASNx500Name::compare(*a, *b) == 0, c.equal);
        EXPECT_EQ(ORVASNx500Name::compare(*b, *a) == 0, c.equal);
        EXPECT_EQ(a->key() == b->key(), c.equal);
        if (c.equal && a->get_child_count() == 1 && b->get_child_count() == 1) {
            EXPECT_EQ(ORVASNRDN::compare(*a->get_child(0), *b->get_child(0)), 0);
        }
    }
}

// A copy can be read from the shared bytes of an unchanged object instead of a fresh
// encoding, and a name can take the key of an equal name; neither survives a change.
TEST(X509NameCompare, SharedEncodingAndAdoptedKeysFollowChanges) {
    const Bytes der = nameDer(dn({{"C", "DE"}, {"O", "Example  Trust"}, {"CN", "Alice"}}));
    const std::string expected = decodeName(der)->key();
    const std::string otherKey = decodeName(nameDer(dn({{"CN", "Bob"}})))->key();
    auto name = decodeName(der);
    ORVASNSharedBytes bytes = name->sharedEncoding();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, der);
    // Only the object read was called on holds the bytes.
    EXPECT_FALSE(name->get_child(0)->sharedEncoding());

    ORVASNx500Name copy;
    ASSERT_EQ(copy.read(bytes), 0);
    copy.adoptKey(*name); // name has built no key yet: nothing to take
    EXPECT_EQ(copy.key(), expected);

    ORVASNx500Name taken;
    ASSERT_EQ(taken.read(bytes), 0);
    taken.adoptKey(copy);
    taken.adoptKey(otherKey); // a key already there is kept
    EXPECT_EQ(taken.key(), expected);

    // A change drops the shared bytes and an adopted key alike.
    name->adoptKey(otherKey);
    ASSERT_EQ(name->key(), otherKey);
    // The same RDN read again: a change, though of the same value.
    ORVASNRDN& rdn = *name->get_child(1);
    ASSERT_EQ(rdn.read(rdn.encoding()), 0);
    EXPECT_FALSE(name->sharedEncoding());
    EXPECT_EQ(name->key(), expected);
}

TEST(X509NameCompare, IsATotalOrder) {
    std::vector<std::unique_ptr<ORVASNx500Name>> names;
    for (const auto& c : namePairs()) {
        names.push_back(decodeName(c.a));
        names.push_back(decodeName(c.b));
    }
    const size_t n = names.size();
    std::vector<std::vector<int>> cmp(n, std::vector<int>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            cmp[i][j] = signum(ORVASNx500Name::compare(*names[i], *names[j]));
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(cmp[i][i], 0);
        for (size_t j = 0; j < n; ++j) {
            EXPECT_EQ(cmp[i][j], -cmp[j][i]) << i << " " << j;
            for (size_t k = 0; k < n; ++k) {
                if (cmp[i][j] <= 0 && cmp[j][k] <= 0) {
                    EXPECT_LE(cmp[i][k], 0) << i << " " << j << " " << k;
                }
                if (cmp[i][j] == 0) {
                    EXPECT_EQ(cmp[i][k], cmp[j][k]) << i << " " << j << " " << k;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// RFC 4514 rendering.

TEST(X509Rfc2253, Table) {
    struct Case {
        const char* what;
        Bytes name;
        bool useOIDs;
        int type;
        std::string expected;
    } cases[] = {
        {"most significant RDN last",
         nameDer(dn({{"C", "DE"}, {"O", "Example Org"}, {"CN", "Root CA"}})), false, 5,
         "CN=Root CA,O=Example Org,C=DE"},
        {"multi-valued RDN joined with +",
         nameOf({rdnOf({atv("C", derPrintable("DE"))}),
                 rdnOf({cn("Alice"), atv("OU", derUtf8("Unit"))})}),
         false, 5, "CN=Alice+OU=Unit,C=DE"},
        {"special characters", nameOf({rdnOf({cn("a,b+c\"d\\e<f>g;h")})}), false, 5,
         "CN=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
        {"leading # and inner #", nameOf({rdnOf({cn("#1 a#b")})}), false, 5, "CN=\\#1 a#b"},
        {"leading and trailing space", nameOf({rdnOf({cn(" both ")})}), false, 5, "CN=\\ both\\ "},
        {"inner spaces kept", nameOf({rdnOf({cn("a  b")})}), false, 5, "CN=a  b"},
        {"control character",
         nameOf({rdnOf({cn(std::string("a\x01"
                                       "b"))})}),
         false, 5, "CN=a\\01b"},
        {"unknown attribute type", nameOf({rdnOf({atv("1.2.3.4", derUtf8("xy"))})}), false, 5,
         "1.2.3.4=#0C027879"},
        {"known type with a value that is no string", nameOf({rdnOf({atv("CN", derInteger(5))})}),
         false, 5, "CN=#020105"},
        {"dotted types on request", nameDer(dn({{"CN", "Root"}})), true, 5,
         "2.5.4.3=#0C04526F6F74"},
        {"UTF-8 kept with type 5", nameOf({rdnOf({cn("Zo\xC3\xAB")})}), false, 5, "CN=Zo\xC3\xAB"},
        {"UTF-8 escaped with another type", nameOf({rdnOf({cn("Zo\xC3\xAB")})}), false, 0,
         "CN=Zo\\C3\\AB"},
        {"BMPString rendered as UTF-8", nameDer(dn({{"CN", "Zo\xC3\xAB", StrType::BMP}})), false, 5,
         "CN=Zo\xC3\xAB"},
        {"BMPString escaped with another type", nameDer(dn({{"CN", "Zo\xC3\xAB", StrType::BMP}})),
         false, 1, "CN=Zo\\C3\\AB"},
        {"short names",
         nameDer(dn({{"DC", "org"},
                     {"UID", "jdoe"},
                     {"L", "Town"},
                     {"ST", "State"},
                     {"OU", "Unit"},
                     {"serialNumber", "42"},
                     {"emailAddress", "a@b.example"}})),
         false, 5,
         "emailAddress=a@b.example,serialNumber=42,OU=Unit,ST=State,L=Town,UID=jdoe,DC=org"},
        {"empty name", nameOf({}), false, 5, ""},
        {"UTF8String that is not UTF-8", nameOf({rdnOf({atv("CN", tlv(0x0C, {'a', 0xC3}))})}),
         false, 5, "CN=#0C0261C3"},
        {"BMPString of odd length", nameOf({rdnOf({atv("CN", tlv(0x1E, {0x00, 0x41, 0x00}))})}),
         false, 5, "CN=#1E03004100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto name = decodeName(c.name);
        EXPECT_EQ(ORVASNUtility::getRFC2253String(*name, c.useOIDs, c.type).str(), c.expected);
    }
}

} // namespace
