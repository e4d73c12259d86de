// The fixture builder checked by OpenSSL itself: what it makes must parse, verify and carry
// exactly the fields and extensions asked for, since every decoder test trusts it.
#include "orvfixtures.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace orvtest;

namespace {

// The free function is a template argument, so this deleter holds no state and the owning pointer
// stays the size of a raw one. F has to be the function that matches T, because the compiler
// checks just the signature.
template <class T, void (*F)(T*)> struct Free {
    void operator()(T* p) const { F(p); }
};
// Wrap what the caller must free: results of new, d2i and get_ext_d2i calls. Pointers from
// OpenSSL's get0 functions still belong to their parent object, and holding one here would free it
// twice.
template <class T, void (*F)(T*)> using Ptr = std::unique_ptr<T, Free<T, F>>;

// EVP_PKEY_eq compares the public parts and returns 1 for equal, 0 for different and a negative
// value for mismatched or unsupported types. Testing for 1 turns the negative results into false,
// and a key parsed from an SPKI can equal the full pair it came from.
bool sameKey(EVP_PKEY* a, EVP_PKEY* b) {
    return EVP_PKEY_eq(a, b) == 1;
}

// Copies the content bytes without tag or length. It also serves INTEGER, BIT STRING and OCTET
// STRING values, which OpenSSL keeps in the same struct. For an ASN1_INTEGER the bytes are the
// magnitude, with the sign held in the type field. The pointer must not be null.
Bytes bytesOf(const ASN1_STRING* s) {
    return Bytes(s->data, s->data + s->length);
}

// The stored length sets the end, so an embedded zero byte is kept and shows up in a comparison
// rather than cutting the string short.
std::string text(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length));
}

// A plain byte search that knows nothing of TLV boundaries, so the needle should include its tag
// and length to be a meaningful match.
bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Pointer to a certificate extension's parsed value (owned by the caller), with criticality.
template <class T> T* extOf(X509* x, int nid, int* critical = nullptr) {
    // OpenSSL returns null when the extension is absent, occurs more than once or does not decode,
    // so callers assert on the result before using it. The cast from void* is unchecked: T has to
    // be the type OpenSSL decodes for this nid.
    return static_cast<T*>(X509_get_ext_d2i(x, nid, critical, nullptr));
}

// Leaves issuer and issuerKey unset, which makes the builder fall back to the subject's name and
// key. Tests that want an issued certificate set those two fields afterwards. The template stores
// the address of the key, so the key must outlive it.
CertTemplate selfSigned(const Key& k, const char* cn = "Fixture Root") {
    CertTemplate s;
    s.subject = dn({{"C", "DE"}, {"O", "Fixtures"}, {"CN", cn}});
    s.subjectKey = &k;
    return s;
}

} // namespace

// ---- Keys

struct KeyCase {
    // Becomes the test name suffix, so labels must be unique within the suite and made of letters,
    // digits or underscores.
    const char* label;
    // A function rather than a key, so that the pool is asked when the test body runs and not
    // while the tests are being registered.
    std::function<Key&()> key;
    int baseId;
    // The size as OpenSSL reports it: the modulus for RSA and DSA, the field size for the NIST
    // curves, and the encoded key length for the Edwards curves, such as 57 bytes * 8 = 456 for
    // Ed448.
    int bits;
};

class KeyKinds : public testing::TestWithParam<KeyCase> {};

// Takes one key through its public and private encodings and back, then uses the re-parsed public
// half to check a signature. An error in the SPKI therefore shows up both as an unequal key and as
// a failed verification.
TEST_P(KeyKinds, SpkiAndPkcs8RoundTripAndTheKeySigns) {
    Key& k = GetParam().key();
    ASSERT_TRUE(k);
    EXPECT_EQ(k.baseId(), GetParam().baseId);
    EXPECT_EQ(k.bits(), GetParam().bits);

    Bytes spki = k.spki();
    // d2i functions advance the pointer they are given, so a separate cursor is used and
    // spki.data() remains available as the start.
    const unsigned char* p = spki.data();
    Ptr<EVP_PKEY, EVP_PKEY_free> pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    ASSERT_TRUE(pub);
    // The cursor must end exactly at the end of the buffer. d2i would accept trailing bytes, so
    // parsing alone does not prove that the SPKI has none.
    EXPECT_EQ(p, spki.data() + spki.size());
    EXPECT_TRUE(sameKey(pub.get(), k.get()));

    Key back = Key::fromPkcs8(k.pkcs8());
    EXPECT_TRUE(sameKey(back.get(), k.get()));
    Key fromPem = Key::fromPem(k.pem());
    EXPECT_TRUE(sameKey(fromPem.get(), k.get()));

    // A signature made by the fixture verifies under the public key alone.
    const Bytes data = {'f', 'i', 'x', 't', 'u', 'r', 'e'};
    // The Edwards schemes hash internally, and OpenSSL refuses to initialise them with a digest,
    // so they get a null one below. sign() is still passed SHA256 for them, and the verification
    // shows that this does no harm.
    const bool eddsa = k.baseId() == EVP_PKEY_ED25519 || k.baseId() == EVP_PKEY_ED448;
    const Bytes sig = sign(k, Digest::SHA256, false, data);
    Ptr<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    // Verification goes through pub, parsed from the SPKI, and not through k. No padding is set
    // here: an RSA-PSS key selects PSS by its type, and a plain RSA key defaults to PKCS#1 v1.5.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, eddsa ? nullptr : EVP_sha256(), nullptr,
                                   pub.get()),
              1);
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data.data(), data.size()), 1);

    // The key identifier is the SHA-1 of the subjectPublicKey bits, which sit at the end of the
    // SPKI.
    const Bytes bits = k.publicKeyBits();
    // Must stay an ASSERT before the comparison below. std::equal takes its length from bits, so a
    // value longer than the SPKI would make it read past the front of that buffer.
    ASSERT_LT(bits.size(), spki.size());
    // Both ranges run backwards, which lines up the last bytes and avoids working out how long the
    // algorithm header in front of the key bits is.
    EXPECT_TRUE(std::equal(bits.rbegin(), bits.rend(), spki.rbegin()));
    // 20 bytes is the length of a SHA-1 hash. The content of the identifier is not recomputed
    // here.
    EXPECT_EQ(k.keyId().size(), 20u);
}

// The size is part of the pool lookup: pooledRsa(0) and pooledRsa(0, 1024) give different keys
// under the same index. The last argument turns the label into the test name in place of a running
// number.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, KeyKinds,
    testing::Values(
        KeyCase{"rsa2048", []() -> Key& { return pooledRsa(0); }, EVP_PKEY_RSA, 2048},
        KeyCase{"rsa1024", []() -> Key& { return pooledRsa(0, 1024); }, EVP_PKEY_RSA, 1024},
        KeyCase{"rsaPss", []() -> Key& { return pooledRsaPss(0); }, EVP_PKEY_RSA_PSS, 2048},
        KeyCase{"p256", []() -> Key& { return pooledEc(0); }, EVP_PKEY_EC, 256},
        KeyCase{"p384", []() -> Key& { return pooledEc(0, "P-384"); }, EVP_PKEY_EC, 384},
        KeyCase{"p521", []() -> Key& { return pooledEc(0, "P-521"); }, EVP_PKEY_EC, 521},
        KeyCase{"ed25519", []() -> Key& { return pooledEd25519(0); }, EVP_PKEY_ED25519, 256},
        KeyCase{"ed448", []() -> Key& { return pooledEd448(0); }, EVP_PKEY_ED448, 456},
        KeyCase{"dsa2048", []() -> Key& { return pooledDsa(0); }, EVP_PKEY_DSA, 2048},
        KeyCase{"dsa1024", []() -> Key& { return pooledDsa(1, 1024); }, EVP_PKEY_DSA, 1024}),
    [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.label); });

TEST(KeyPool, SameIndexIsTheSameKeyAndIndicesDiffer) {
    // Compares addresses, not key material: repeated calls must return the same object, since
    // templates keep pointers to pooled keys.
    EXPECT_EQ(&pooledRsa(0), &pooledRsa(0));
    EXPECT_FALSE(sameKey(pooledRsa(0).get(), pooledRsa(1).get()));
    // Index 0 at the default size and index 0 at 1024 bits are separate entries, so a change to
    // the pool's lookup must keep the size in it.
    EXPECT_FALSE(sameKey(pooledRsa(0).get(), pooledRsa(0, 1024).get()));
    EXPECT_FALSE(sameKey(pooledEc(0).get(), pooledEc(1).get()));
    EXPECT_FALSE(sameKey(pooledDsa(0).get(), pooledDsa(1).get()));
    // Past the pre-generated set the pool generates, and still distinct keys.
    // Held as text: GCC 12 at -O3 warns falsely inside std::less over byte vectors.
    std::set<std::string> spkis;
    for (int i = 0; i < 10; ++i) {
        const Bytes spki = pooledRsa(i, 1024).spki();
        // A repeated key would be dropped silently by the set, so a final size of 10 proves that
        // the ten encodings are pairwise different.
        spkis.emplace(spki.begin(), spki.end());
    }
    EXPECT_EQ(spkis.size(), 10u);
}

TEST(KeyPool, FreshKeysAndMoves) {
    Key a = ec("P-256");
    Key b = ed25519();
    EXPECT_FALSE(sameKey(a.get(), pooledEc(0).get()));
    // The handle is noted before the move so that the next check can tell a transfer of ownership
    // from a copy, which would have another address.
    EVP_PKEY* raw = a.get();
    Key moved = std::move(a);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_FALSE(a); // NOLINT(bugprone-use-after-move): a moved-from Key is empty by contract
    // Move assignment onto a Key that already holds one: the P-256 key is replaced, and the type
    // check shows that the Ed25519 key took its place.
    moved = std::move(b);
    EXPECT_EQ(moved.baseId(), EVP_PKEY_ED25519);
    EXPECT_THROW(ec("no-such-curve"), FixtureError);
}

// ---- Signature algorithms

struct SigCase {
    const char* label;
    std::function<Key&()> key;
    // For the Edwards keys the digest has no effect on the result: the cases pass Digest::None for
    // Ed25519 and SHA512 for Ed448, and both produce the plain EdDSA algorithm.
    Digest digest;
    // Asks for PSS padding from an ordinary RSA key. A key of the RSA-PSS type signs with PSS even
    // when this is false, as the pssKeySha384 case shows.
    bool pss;
    int signatureNid;
};

class CertSignatures : public testing::TestWithParam<SigCase> {};

// Signs a certificate and a CRL with the same key, digest and padding, then checks the signatures
// and the algorithm identifier. This ties together three builder paths that could otherwise drift
// apart.
TEST_P(CertSignatures, VerifiesUnderTheIssuerKeyWithTheAlgorithmAsked) {
    const SigCase& c = GetParam();
    Key& issuerKey = c.key();
    // The subject key differs from the issuer key in each case of the suite, so a certificate
    // signed with the subject key by mistake would fail the verification below.
    Key& subjectKey = pooledEc(3);
    CertTemplate s = selfSigned(subjectKey, "Leaf");
    s.issuer = dn({{"CN", "Issuer"}});
    s.issuerKey = &issuerKey;
    s.digest = c.digest;
    s.pss = c.pss;
    X509Ptr x = makeX509(s);
    EXPECT_EQ(X509_verify(x.get(), issuerKey.get()), 1);
    // A counter-check that the verification can fail at all. The result may be 0 for a bad
    // signature or negative when the key type does not fit the algorithm, so the test is for
    // anything but 1.
    EXPECT_NE(X509_verify(x.get(), pooledRsa(5).get()), 1);
    EXPECT_EQ(X509_get_signature_nid(x.get()), c.signatureNid);
    // The CRL signer and the stand-alone AlgorithmIdentifier agree with the certificate.
    const X509_ALGOR* alg = nullptr;
    // The returned algorithm points into the certificate, so it is not freed and is valid while x
    // lives.
    X509_get0_signature(nullptr, &alg, x.get());
    // A null output pointer tells the i2d function to allocate the buffer itself. That buffer
    // belongs to the caller and needs OPENSSL_free, as below.
    unsigned char* der = nullptr;
    int len = i2d_X509_ALGOR(alg, &der);
    ASSERT_GT(len, 0);
    // Compares whole encodings, so the parameters must match as well as the OID: NULL or absent
    // for the simple algorithms, a full SEQUENCE for PSS.
    EXPECT_EQ(Bytes(der, der + len), signatureAlgorithm(issuerKey, c.digest, c.pss));
    OPENSSL_free(der);

    CrlTemplate crl;
    crl.issuer = dn({{"CN", "Issuer"}});
    crl.issuerKey = &issuerKey;
    crl.digest = c.digest;
    crl.pss = c.pss;
    X509CrlPtr parsed = makeX509Crl(crl);
    EXPECT_EQ(X509_CRL_verify(parsed.get(), issuerKey.get()), 1);
}

// Covers the key types with both old and current digests. In rsaPssSha256 the flag selects PSS, in
// pssKeySha384 the key type does, and both must report the same NID because PSS keeps its digest
// in the parameters and not in the OID.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, CertSignatures,
    testing::Values(SigCase{"rsaMd5", []() -> Key& { return pooledRsa(1); }, Digest::MD5, false,
                            NID_md5WithRSAEncryption},
                    SigCase{"rsaSha1", []() -> Key& { return pooledRsa(1); }, Digest::SHA1, false,
                            NID_sha1WithRSAEncryption},
                    SigCase{"rsaSha256", []() -> Key& { return pooledRsa(1); }, Digest::SHA256,
                            false, NID_sha256WithRSAEncryption},
                    SigCase{"rsaSha512", []() -> Key& { return pooledRsa(1); }, Digest::SHA512,
                            false, NID_sha512WithRSAEncryption},
                    SigCase{"rsaPssSha256", []() -> Key& { return pooledRsa(1); }, Digest::SHA256,
                            true, NID_rsassaPss},
                    SigCase{"pssKeySha384", []() -> Key& { return pooledRsaPss(1); },
                            Digest::SHA384, false, NID_rsassaPss},
                    SigCase{"ecSha224", []() -> Key& { return pooledEc(1); }, Digest::SHA224, false,
                            NID_ecdsa_with_SHA224},
                    SigCase{"p384Sha384", []() -> Key& { return pooledEc(1, "P-384"); },
                            Digest::SHA384, false, NID_ecdsa_with_SHA384},
                    SigCase{"dsaSha256", []() -> Key& { return pooledDsa(0); }, Digest::SHA256,
                            false, NID_dsa_with_SHA256},
                    SigCase{"dsa1024Sha1", []() -> Key& { return pooledDsa(0, 1024); },
                            Digest::SHA1, false, NID_dsaWithSHA1},
                    SigCase{"ed25519", []() -> Key& { return pooledEd25519(1); }, Digest::None,
                            false, NID_ED25519},
                    SigCase{"ed448", []() -> Key& { return pooledEd448(1); }, Digest::SHA512, false,
                            NID_ED448}),
    [](const testing::TestParamInfo<SigCase>& i) { return std::string(i.param.label); });

// The signature NID for PSS does not reveal the digest, so this test opens the parameters and
// reads the hash, the mask function and the salt length from them.
TEST(CertSignatures, PssParametersNameTheDigestAndSaltLength) {
    CertTemplate s = selfSigned(pooledRsa(2));
    s.digest = Digest::SHA384;
    s.pss = true;
    X509Ptr x = makeX509(s);
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(nullptr, &alg, x.get());
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    // For a SEQUENCE parameter, the value pointer refers to an ASN1_STRING that holds the complete
    // encoding, header included. That is why it can be cast and handed to a d2i function below.
    ASSERT_EQ(ptype, V_ASN1_SEQUENCE);
    const ASN1_STRING* params = static_cast<const ASN1_STRING*>(pval);
    // A copy of the data pointer, because d2i moves it forward and the original belongs to the
    // certificate.
    const unsigned char* p = params->data;
    Ptr<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free> pss(d2i_RSA_PSS_PARAMS(nullptr, &p, params->length));
    ASSERT_TRUE(pss);
    // DER leaves out fields that hold their default value, and OpenSSL then leaves the pointer
    // null. SHA-384 is not the default hash, so the field is present here. With SHA-1 this
    // dereference would have nothing to read.
    EXPECT_EQ(OBJ_obj2nid(pss->hashAlgorithm->algorithm), NID_sha384);
    EXPECT_EQ(OBJ_obj2nid(pss->maskGenAlgorithm->algorithm), NID_mgf1);
    // The salt is as long as the digest: 384 / 8 = 48 bytes.
    EXPECT_EQ(ASN1_INTEGER_get(pss->saltLength), 48);
}

TEST(CertSignatures, ImpossibleCombinationsFailLoudly) {
    CertTemplate s = selfSigned(pooledEc(0));
    // PSS is an RSA padding, so asking for it with an EC key must throw and not be ignored.
    s.pss = true;
    EXPECT_THROW(makeCert(s), FixtureError);
    // Cleared first, so that the next failure can come from the digest alone.
    s.pss = false;
    s.digest = Digest::MD5; // no ECDSA-with-MD5 algorithm exists
    EXPECT_THROW(makeCert(s), FixtureError);
    CertTemplate noKey;
    try {
        (void)makeCert(noKey);
        // Reached when nothing was thrown. Without this line the test would pass silently in that
        // case, since the check on the message sits in the handler.
        ADD_FAILURE() << "a certificate without a key was built";
    } catch (const FixtureError& e) {
        // The message must name the field that was left out, so that a failing decoder test points
        // at its own mistake.
        EXPECT_NE(std::string(e.what()).find("subjectKey"), std::string::npos);
    }
}

// ---- Certificate fields

TEST(CertFields, VersionSerialAndValidity) {
    // Templates count versions from 1, while the encoding and OpenSSL's constants count from 0:
    // version 3 is expected as the value 2.
    struct Case {
        int version;
        long expectVersion;
    } cases[] = {{1, X509_VERSION_1}, {2, X509_VERSION_2}, {3, X509_VERSION_3}};
    for (const auto& c : cases) {
        CertTemplate s = selfSigned(pooledRsa(0));
        s.version = c.version;
        // The leading zero byte keeps the number positive, since 0xc0 has its top bit set and
        // would otherwise read as negative in two's complement.
        s.serial = fromHex("00c0ffee");
        X509Ptr x = makeX509(s);
        EXPECT_EQ(X509_get_version(x.get()), c.expectVersion);
        // The line after this one splits twice, into the TBS and then its first element, and looks
        // at that element's tag. 0xA0 is the explicit [0] version. Without it the serial comes
        // first, with tag 0x02.
        const Bytes der = toDer(x.get());
        // A v1 certificate leaves the version field out entirely.
        EXPECT_EQ(splitSequence(splitSequence(der)[0])[0][0] == 0xA0, c.version != 1);
        Ptr<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr));
        EXPECT_EQ(BN_get_word(bn.get()), 0xc0ffeeu);
    }
    CertTemplate bad = selfSigned(pooledRsa(0));
    // The template accepts any int, and the range is checked when the certificate is built.
    bad.version = 4;
    EXPECT_THROW(makeCert(bad), FixtureError);
}

// Auto uses UTCTime from 1950 through 2049 and GeneralizedTime outside that range. The cases sit
// on both edges, one second apart, then force each form by hand for a date where it is valid.
TEST(CertFields, TimeFormsFollowTheRuleOrTheOverride) {
    struct Case {
        int64_t when;
        TimeForm form;
        int expectType;
    } cases[] = {
        {kDefaultNotBefore, TimeForm::Auto, V_ASN1_UTCTIME},
        {2524608000, TimeForm::Auto, V_ASN1_GENERALIZEDTIME}, // 2050-01-01
        {-631152000, TimeForm::Auto, V_ASN1_UTCTIME},         // 1950-01-01 is UTCTime's first
        {-631152001, TimeForm::Auto, V_ASN1_GENERALIZEDTIME}, // 1949-12-31T23:59:59
        {kDefaultNotBefore, TimeForm::Generalized, V_ASN1_GENERALIZEDTIME},
        {2524607999, TimeForm::UTC, V_ASN1_UTCTIME}, // 2049-12-31T23:59:59
    };
    for (const auto& c : cases) {
        CertTemplate s = selfSigned(pooledEc(0));
        // Just the end of the validity is changed. In the 1949 and 1950 cases it lies before
        // notBefore, which neither the builder nor the parser objects to.
        s.notAfter = c.when;
        s.notAfterForm = c.form;
        X509Ptr x = makeX509(s);
        const ASN1_TIME* t = X509_get0_notAfter(x.get());
        EXPECT_EQ(t->type, c.expectType) << c.when;
        // Zeroed before use. The conversion back goes through timegm, which reads the fields as
        // UTC. mktime would shift the result by the local time zone.
        struct tm tm {};
        ASSERT_EQ(ASN1_TIME_to_tm(t, &tm), 1);
        EXPECT_EQ(static_cast<int64_t>(timegm(&tm)), c.when);
    }
    CertTemplate s = selfSigned(pooledEc(0));
    // The first second of 2050. UTCTime has a two-digit year, and 50 means 1950, so forcing that
    // form must throw and not write a date a century off.
    s.notAfter = 2524608000;
    s.notAfterForm = TimeForm::UTC;
    EXPECT_THROW(makeCert(s), FixtureError);
}

// Builds a name with seven RDNs and eight attributes, covering a multi-valued RDN and several
// string types, then checks type, grouping and raw content after OpenSSL has parsed it.
TEST(CertFields, NamesKeepRdnStructureAndStringTypes) {
    CertTemplate s = selfSigned(pooledEc(0));
    s.subject = Name{
        {{"C", "DE"}},
        {{"O", "Org"}, {"OU", "Unit", StrType::Printable}}, // one multi-valued RDN
        {{"emailAddress", "a@b.example"}},
        {{"CN", "Gr\xc3\xbc\xc3\x9f", StrType::BMP}},
        {{"2.5.4.4", "Surname", StrType::Universal}},
        {{"L", "Teletex", StrType::T61}},
        {{"CN", "bad*printable", StrType::Printable}}, // verbatim, even if not printable
    };
    X509Ptr x = makeX509(s);
    X509_NAME* n = X509_get_subject_name(x.get());
    ASSERT_EQ(X509_NAME_entry_count(n), 8);
    struct Expect {
        int nid;
        int type;
        // The index of the RDN an entry belongs to. O and OU share index 1, which is what proves
        // they were encoded in one SET and not as two RDNs.
        int set;
        // Content in the encoding of the string type. BMPString takes two bytes per character, so
        // the u-umlaut, U+00FC, becomes 00 FC. UniversalString takes four, so 'S' becomes 00 00 00
        // 53.
        Bytes data;
    } expect[] = {
        {NID_countryName, V_ASN1_PRINTABLESTRING, 0, {'D', 'E'}},
        {NID_organizationName, V_ASN1_UTF8STRING, 1, {'O', 'r', 'g'}},
        {NID_organizationalUnitName, V_ASN1_PRINTABLESTRING, 1, {'U', 'n', 'i', 't'}},
        {NID_pkcs9_emailAddress, V_ASN1_IA5STRING, 2,
         Bytes{'a', '@', 'b', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e'}},
        {NID_commonName, V_ASN1_BMPSTRING, 3, {0, 'G', 0, 'r', 0, 0xFC, 0, 0xDF}},
        {NID_surname, V_ASN1_UNIVERSALSTRING, 4, {0, 0,   0, 'S', 0, 0,   0, 'u', 0, 0,
                                                  0, 'r', 0, 0,   0, 'n', 0, 0,   0, 'a',
                                                  0, 0,   0, 'm', 0, 0,   0, 'e'}},
        {NID_localityName, V_ASN1_T61STRING, 5, {'T', 'e', 'l', 'e', 't', 'e', 'x'}},
        {NID_commonName, V_ASN1_PRINTABLESTRING, 6,
         Bytes{'b', 'a', 'd', '*', 'p', 'r', 'i', 'n', 't', 'a', 'b', 'l', 'e'}},
    };
    // OpenSSL sorts the members of a SET OF into DER order, so find each by type.
    for (const auto& e : expect) {
        bool found = false;
        for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
            X509_NAME_ENTRY* ne = X509_NAME_get_entry(n, i);
            if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(ne)) != e.nid)
                continue;
            const ASN1_STRING* d = X509_NAME_ENTRY_get_data(ne);
            // The attribute type alone is not a unique key here, as two CN entries exist, so the
            // content decides between them. Wrong content is therefore reported as an entry not
            // found.
            if (bytesOf(d) != e.data)
                continue;
            found = true;
            EXPECT_EQ(d->type, e.type) << OBJ_nid2sn(e.nid);
            EXPECT_EQ(X509_NAME_ENTRY_set(ne), e.set) << OBJ_nid2sn(e.nid);
        }
        EXPECT_TRUE(found) << OBJ_nid2sn(e.nid);
    }
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(n, &der);
    // Ties the stand-alone name encoder to the name carried in the certificate. Tests that compare
    // against nameDer rely on the two being byte for byte the same.
    EXPECT_EQ(nameDer(s.subject), Bytes(der, der + len));
    OPENSSL_free(der);

    // One RDN with no attributes is an error, unlike a name with no RDNs, which is a valid empty
    // name.
    EXPECT_THROW(nameDer(Name{{}}), FixtureError);
    EXPECT_THROW(nameDer(dn({{"noSuchAttribute", "x"}})), FixtureError);
    // 0xff cannot occur in UTF-8, so there is no character to convert to BMPString.
    EXPECT_THROW(nameDer(dn({{"CN", "\xff", StrType::BMP}})), FixtureError);
}

TEST(CertFields, IssuerDefaultsToSubjectAndEmptyNamesEncode) {
    CertTemplate s = selfSigned(pooledEc(0));
    X509Ptr self = makeX509(s);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(self.get()), X509_get_issuer_name(self.get())),
              0);
    // The empty subject has to be paired with an explicit issuer, because an unset issuer would
    // take over the empty name too. issuerKey is still unset, so the subject key signs.
    s.subject = {};
    s.issuer = dn({{"CN", "Other"}});
    X509Ptr x = makeX509(s);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(x.get())), 0);
    EXPECT_EQ(X509_NAME_entry_count(X509_get_issuer_name(x.get())), 1);
}

// Exercises the raw overrides, whose bytes go into the certificate as given and are still covered
// by the signature. Decoder tests for odd input depend on both halves of that.
TEST(CertFields, UniqueIdsRawSerialAndRawKeyStaySigned) {
    Key& k = pooledRsa(0);
    CertTemplate s = selfSigned(k);
    s.issuerUniqueId = Bytes{0x01, 0x02};
    s.subjectUniqueId = Bytes{0xAA};
    // Two's complement over two bytes: 0xFF7F is 65407, and 65407 - 65536 = -129.
    s.rawSerial = Bytes{0xFF, 0x7F}; // -129
    s.add(ext::basicConstraints(true));
    X509Ptr x = makeX509(s);
    EXPECT_EQ(X509_verify(x.get(), k.get()), 1);
    const ASN1_BIT_STRING* iuid = nullptr;
    const ASN1_BIT_STRING* suid = nullptr;
    X509_get0_uids(x.get(), &iuid, &suid);
    ASSERT_TRUE(iuid && suid);
    EXPECT_EQ(bytesOf(iuid), (Bytes{0x01, 0x02}));
    EXPECT_EQ(bytesOf(suid), (Bytes{0xAA}));
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x.get())), -129);
    EXPECT_EQ(X509_get_ext_count(x.get()), 1); // extensions still follow the unique IDs

    // A zero-padded serial is not DER: OpenSSL refuses it, but the bytes are there and signed.
    s.rawSerial = Bytes{0x00, 0x00, 0x05};
    // makeCert returns bytes without asking OpenSSL to parse them, so it can deliver an encoding
    // that OpenSSL rejects. makeX509 could not be used for this step.
    const Bytes padded = makeCert(s);
    // The needle is the whole INTEGER, tag 02 and length 03 included, so the padding zeros are
    // shown to be inside the serial.
    EXPECT_TRUE(contains(padded, Bytes{0x02, 0x03, 0x00, 0x00, 0x05}));
    EXPECT_THROW(parseCert(padded), FixtureError);
    const auto parts = splitSequence(padded);
    // Signing the same TBS again must give the same BIT STRING. This needs an RSA key without PSS
    // and the same digest as the template's. ECDSA or PSS would differ on each run.
    EXPECT_EQ(derBitString(sign(k, Digest::SHA256, false, parts[0])),
              parts[2]); // PKCS#1 v1.5 is deterministic

    // A foreign SubjectPublicKeyInfo replaces the key and the certificate still verifies.
    CertTemplate other = selfSigned(pooledRsa(1));
    other.issuerKey = &k;
    // Overrides what subjectKey would have produced, even with another key type. The signature is
    // made with issuerKey, so it is not affected by the swap.
    other.rawSpki = pooledEd25519(0).spki();
    X509Ptr y = makeX509(other);
    EXPECT_TRUE(sameKey(X509_get0_pubkey(y.get()), pooledEd25519(0).get()));
    EXPECT_EQ(X509_verify(y.get(), k.get()), 1);
}

TEST(CertFields, PatchTbsAndResign) {
    Key& k = pooledEc(0);
    CertTemplate s = selfSigned(k);
    // The hook receives the encoded TBS and may rewrite it. It runs before the signature is made,
    // so the patched certificate still verifies.
    s.patchTbs = [](Bytes& tbs) {
        auto f = splitSequence(tbs);
        // Element 1 is the serial because element 0 is the explicit version. In a version 1
        // certificate, without that field, the serial would be element 0.
        f[1] = derInteger(77);
        tbs = seq(f);
    };
    X509Ptr x = makeX509(s);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x.get())), 77);
    EXPECT_EQ(X509_verify(x.get(), k.get()), 1);

    // resign without a change keeps the TBS and signs it anew with the key given.
    const Bytes der = toDer(x.get());
    X509Ptr again = parseCert(resign(der, nullptr, k, Digest::SHA256));
    EXPECT_EQ(X509_verify(again.get(), k.get()), 1);
    // Just the TBS is compared. ECDSA signatures contain a random value, so the two whole
    // certificates differ even though nothing in them was changed.
    EXPECT_EQ(splitSequence(toDer(again.get()))[0], splitSequence(der)[0]);
    // A SEQUENCE with a single element has no algorithm and signature to replace, so it is
    // refused.
    EXPECT_THROW(resign(seq({derNull()}), nullptr, k, Digest::SHA256), FixtureError);
}

// ---- Extensions

TEST(CertExtensions, EachHelperEncodesWhatWasAsked) {
    // Issuer and subject use different keys, so that the subject and authority key identifiers
    // differ and a mix-up between them would be noticed.
    Key& issuer = pooledRsa(0);
    Key& subject = pooledEc(0);
    CertTemplate s = selfSigned(subject, "Sub CA");
    s.issuer = dn({{"CN", "Root"}});
    s.issuerKey = &issuer;
    s.add(ext::basicConstraints(true, 3))
        .add(ext::keyUsage(kuKeyCertSign | kuCrlSign | kuDigitalSignature))
        .add(ext::extendedKeyUsage({"serverAuth", "1.3.6.1.5.5.7.3.9"}))
        .add(
            ext::subjectAltName({GeneralName::dns("a.example"), GeneralName::email("x@y.example"),
                                 GeneralName::uri("http://u.example/"), GeneralName::ip("10.0.0.1"),
                                 GeneralName::ip("::1"), GeneralName::dir(dn({{"CN", "Dir"}})),
                                 GeneralName::rid("1.2.3.4"),
                                 GeneralName::otherUtf8("1.3.6.1.4.1.311.20.2.3", "upn@x")}))
        .add(ext::issuerAltName({GeneralName::uri("http://issuer.example/")}))
        .add(ext::subjectKeyIdentifier(subject))
        .add(ext::authorityKeyIdentifier(issuer.keyId(), {GeneralName::dir(dn({{"CN", "Root"}}))},
                                         Bytes{0x42}))
        .add(ext::privateKeyUsagePeriod(kDefaultNotBefore, std::nullopt))
        .add(ext::crlDistributionPoints({DistPoint{{GeneralName::uri("http://crl.example/a.crl"),
                                                    GeneralName::dir(dn({{"CN", "CRL"}}))},
                                                   std::nullopt,
                                                   rfKeyCompromise | rfCaCompromise,
                                                   {GeneralName::dir(dn({{"CN", "CRL Issuer"}}))}},
                                         DistPoint{{}, Rdn{{"CN", "Relative"}}, 0, {}}}))
        .add(ext::freshestCrl(
            {DistPoint{{GeneralName::uri("http://crl.example/delta.crl")}, std::nullopt, 0, {}}}))
        .add(ext::certificatePolicies({Policy{"1.2.3.4.5",
                                              {"http://cps.example/"},
                                              {UserNotice{"Org", {1, 2}, "Notice text"}}},
                                       Policy{"2.5.29.32.0", {}, {}}}))
        .add(ext::policyMappings({{"1.2.3.4.5", "1.2.3.4.6"}}))
        .add(ext::policyConstraints(0, 2))
        .add(ext::nameConstraints(
            {GeneralName::dns(".example"), GeneralName::ip("10.0.0.0/8"),
             GeneralName::ip("2001:db8::/32"), GeneralName::dir(dn({{"O", "Fixtures"}}))},
            {GeneralName::email("bad.example"), GeneralName::uri(".bad.example")}))
        .add(ext::inhibitAnyPolicy(1))
        .add(ext::authorityInfoAccess({"http://ocsp.example/"}, {"http://ca.example/ca.crt"}))
        .add(ext::ocspNoCheck());
    X509Ptr x = makeX509(s);
    ASSERT_EQ(X509_verify(x.get(), issuer.get()), 1);
    // OpenSSL overwrites this with 1 or 0 for an extension it found once. The starting value is
    // neither, so it cannot pass for a real answer.
    int crit = -2;

    Ptr<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> bc(
        extOf<BASIC_CONSTRAINTS>(x.get(), NID_basic_constraints, &crit));
    ASSERT_TRUE(bc);
    EXPECT_EQ(crit, 1);
    EXPECT_TRUE(bc->ca);
    EXPECT_EQ(ASN1_INTEGER_get(bc->pathlen), 3);

    // OpenSSL returns all bits set when the extension is missing, so an exact comparison also
    // catches absence, where testing single bits would not.
    EXPECT_EQ(X509_get_key_usage(x.get()),
              static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN | KU_DIGITAL_SIGNATURE));
    // One purpose was given by name and the other as a dotted OID, 1.3.6.1.5.5.7.3.9, which is
    // OCSP signing. Both spellings must reach the encoding.
    EXPECT_EQ(X509_get_extended_key_usage(x.get()),
              static_cast<uint32_t>(XKU_SSL_SERVER | XKU_OCSP_SIGN));

    Ptr<GENERAL_NAMES, GENERAL_NAMES_free> san(
        extOf<GENERAL_NAMES>(x.get(), NID_subject_alt_name, &crit));
    ASSERT_TRUE(san);
    EXPECT_EQ(crit, 0);
    ASSERT_EQ(sk_GENERAL_NAME_num(san.get()), 8);
    // Same order as in the call that built the extension. The type also says which member of the
    // union d holds the value read in the checks that follow.
    const int types[] = {GEN_DNS,   GEN_EMAIL,   GEN_URI, GEN_IPADD,
                         GEN_IPADD, GEN_DIRNAME, GEN_RID, GEN_OTHERNAME};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sk_GENERAL_NAME_value(san.get(), i)->type, types[i]) << i;
    EXPECT_EQ(text(sk_GENERAL_NAME_value(san.get(), 0)->d.dNSName), "a.example");
    // An address in a subjectAltName is the bare address: 4 bytes for IPv4 and 16 for IPv6. The
    // name constraints further down use twice that, as they add a mask.
    EXPECT_EQ(bytesOf(sk_GENERAL_NAME_value(san.get(), 3)->d.iPAddress), (Bytes{10, 0, 0, 1}));
    EXPECT_EQ(bytesOf(sk_GENERAL_NAME_value(san.get(), 4)->d.iPAddress).size(), 16u);
    const OTHERNAME* on = sk_GENERAL_NAME_value(san.get(), 7)->d.otherName;
    EXPECT_EQ(OBJ_obj2nid(on->type_id), NID_ms_upn);
    // Must stop the test on a mismatch, since the type selects the union member that is read next.
    ASSERT_EQ(on->value->type, V_ASN1_UTF8STRING);
    EXPECT_EQ(text(on->value->value.utf8string), "upn@x");

    Ptr<GENERAL_NAMES, GENERAL_NAMES_free> ian(extOf<GENERAL_NAMES>(x.get(), NID_issuer_alt_name));
    ASSERT_TRUE(ian);
    EXPECT_EQ(text(sk_GENERAL_NAME_value(ian.get(), 0)->d.uniformResourceIdentifier),
              "http://issuer.example/");

    // The two identifier calls return pointers into the certificate, so they are copied for
    // comparison and not freed.
    EXPECT_EQ(bytesOf(X509_get0_subject_key_id(x.get())), subject.keyId());
    EXPECT_EQ(bytesOf(X509_get0_authority_key_id(x.get())), issuer.keyId());
    ASSERT_TRUE(X509_get0_authority_issuer(x.get()));
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_authority_serial(x.get())), 0x42);

    Ptr<PKEY_USAGE_PERIOD, PKEY_USAGE_PERIOD_free> pkup(
        extOf<PKEY_USAGE_PERIOD>(x.get(), NID_private_key_usage_period));
    ASSERT_TRUE(pkup);
    // This extension uses GeneralizedTime even for years before 2050, hence the four-digit year.
    EXPECT_EQ(text(pkup->notBefore), "20200101000000Z");
    // Given as nullopt in the template, so the bound is left out of the encoding and OpenSSL
    // reports it as null.
    EXPECT_EQ(pkup->notAfter, nullptr);

    Ptr<CRL_DIST_POINTS, CRL_DIST_POINTS_free> cdp(
        extOf<CRL_DIST_POINTS>(x.get(), NID_crl_distribution_points));
    ASSERT_TRUE(cdp);
    ASSERT_EQ(sk_DIST_POINT_num(cdp.get()), 2);
    DIST_POINT* dp0 = sk_DIST_POINT_value(cdp.get(), 0);
    // Type 0 means a full name and type 1 a name relative to the CRL issuer. The value is a union,
    // so the type must be settled before fullname or relativename is read.
    ASSERT_EQ(dp0->distpoint->type, 0);
    EXPECT_EQ(sk_GENERAL_NAME_num(dp0->distpoint->name.fullname), 2);
    // Bit 1 is keyCompromise and bit 2 cACompromise, counted from the most significant end, so the
    // two together make the byte 0x60. Bit 3 is checked to be clear, which rules out an off-by-one
    // shift.
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(dp0->reasons, 1));
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(dp0->reasons, 2));
    EXPECT_FALSE(ASN1_BIT_STRING_get_bit(dp0->reasons, 3));
    EXPECT_EQ(sk_GENERAL_NAME_num(dp0->CRLissuer), 1);
    DIST_POINT* dp1 = sk_DIST_POINT_value(cdp.get(), 1);
    ASSERT_EQ(dp1->distpoint->type, 1);
    EXPECT_EQ(sk_X509_NAME_ENTRY_num(dp1->distpoint->name.relativename), 1);
    // A reason mask of 0 leaves the field out entirely and does not write an empty bit string.
    EXPECT_EQ(dp1->reasons, nullptr);

    Ptr<CRL_DIST_POINTS, CRL_DIST_POINTS_free> fresh(
        extOf<CRL_DIST_POINTS>(x.get(), NID_freshest_crl));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(sk_DIST_POINT_num(fresh.get()), 1);

    Ptr<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> cp(
        extOf<CERTIFICATEPOLICIES>(x.get(), NID_certificate_policies));
    ASSERT_TRUE(cp);
    ASSERT_EQ(sk_POLICYINFO_num(cp.get()), 2);
    POLICYINFO* pi = sk_POLICYINFO_value(cp.get(), 0);
    ASSERT_EQ(sk_POLICYQUALINFO_num(pi->qualifiers), 2);
    POLICYQUALINFO* cps = sk_POLICYQUALINFO_value(pi->qualifiers, 0);
    EXPECT_EQ(OBJ_obj2nid(cps->pqualid), NID_id_qt_cps);
    EXPECT_EQ(text(cps->d.cpsuri), "http://cps.example/");
    POLICYQUALINFO* un = sk_POLICYQUALINFO_value(pi->qualifiers, 1);
    ASSERT_EQ(OBJ_obj2nid(un->pqualid), NID_id_qt_unotice);
    EXPECT_EQ(text(un->d.usernotice->exptext), "Notice text");
    EXPECT_EQ(un->d.usernotice->exptext->type, V_ASN1_UTF8STRING);
    EXPECT_EQ(text(un->d.usernotice->noticeref->organization), "Org");
    EXPECT_EQ(sk_ASN1_INTEGER_num(un->d.usernotice->noticeref->noticenos), 2);
    EXPECT_EQ(OBJ_obj2nid(sk_POLICYINFO_value(cp.get(), 1)->policyid), NID_any_policy);
    // A policy without qualifiers must omit the list, because an empty SEQUENCE is not allowed
    // there.
    EXPECT_EQ(sk_POLICYINFO_value(cp.get(), 1)->qualifiers, nullptr);

    Ptr<POLICY_CONSTRAINTS, POLICY_CONSTRAINTS_free> pc(
        extOf<POLICY_CONSTRAINTS>(x.get(), NID_policy_constraints, &crit));
    ASSERT_TRUE(pc);
    EXPECT_EQ(crit, 1);
    // Zero is a real value here, meaning that an explicit policy is required at once, and it
    // differs from leaving the field out.
    EXPECT_EQ(ASN1_INTEGER_get(pc->requireExplicitPolicy), 0);
    EXPECT_EQ(ASN1_INTEGER_get(pc->inhibitPolicyMapping), 2);

    Ptr<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free> nc(
        extOf<NAME_CONSTRAINTS>(x.get(), NID_name_constraints));
    ASSERT_TRUE(nc);
    ASSERT_EQ(sk_GENERAL_SUBTREE_num(nc->permittedSubtrees), 4);
    EXPECT_EQ(bytesOf(sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, 1)->base->d.iPAddress),
              (Bytes{10, 0, 0, 0, 255, 0, 0, 0}));
    const Bytes v6 = bytesOf(sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, 2)->base->d.iPAddress);
    ASSERT_EQ(v6.size(), 32u);
    // The mask starts at byte 16, after the address. A /32 prefix sets 32 / 8 = 4 bytes to FF, and
    // the fifth is checked to be 0.
    EXPECT_EQ(Bytes(v6.begin() + 16, v6.begin() + 21), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(sk_GENERAL_SUBTREE_num(nc->excludedSubtrees), 2);
    // The default minimum of 0 must not be encoded in DER, so it arrives as a null pointer.
    EXPECT_EQ(sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, 0)->minimum, nullptr);

    Ptr<ASN1_INTEGER, ASN1_INTEGER_free> iap(extOf<ASN1_INTEGER>(x.get(), NID_inhibit_any_policy));
    ASSERT_TRUE(iap);
    EXPECT_EQ(ASN1_INTEGER_get(iap.get()), 1);

    void* maps = X509_get_ext_d2i(x.get(), NID_policy_mappings, &crit, nullptr);
    ASSERT_NE(maps, nullptr);
    EXPECT_EQ(crit, 1);
    auto* pm = static_cast<POLICY_MAPPINGS*>(maps);
    ASSERT_EQ(sk_POLICY_MAPPING_num(pm), 1);
    char buf[64];
    // The last argument forces dotted decimal output, so the text does not depend on whether
    // OpenSSL has a name for the OID.
    OBJ_obj2txt(buf, sizeof buf, sk_POLICY_MAPPING_value(pm, 0)->subjectDomainPolicy, 1);
    EXPECT_STREQ(buf, "1.2.3.4.6");
    // The list was taken as a raw pointer and not by a Ptr, so it is released here together with
    // its elements.
    sk_POLICY_MAPPING_pop_free(pm, POLICY_MAPPING_free);

    Ptr<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free> aia(
        extOf<AUTHORITY_INFO_ACCESS>(x.get(), NID_info_access));
    ASSERT_TRUE(aia);
    ASSERT_EQ(sk_ACCESS_DESCRIPTION_num(aia.get()), 2);
    EXPECT_EQ(OBJ_obj2nid(sk_ACCESS_DESCRIPTION_value(aia.get(), 0)->method), NID_ad_OCSP);
    EXPECT_EQ(OBJ_obj2nid(sk_ACCESS_DESCRIPTION_value(aia.get(), 1)->method), NID_ad_ca_issuers);

    // A start of -1 searches from the first extension. The result is an index, where 0 is a valid
    // hit and a negative value means not found.
    const int nocheck = X509_get_ext_by_NID(x.get(), NID_id_pkix_OCSP_noCheck, -1);
    ASSERT_GE(nocheck, 0);
    EXPECT_EQ(bytesOf(X509_EXTENSION_get_data(X509_get_ext(x.get(), nocheck))), derNull());
    // OpenSSL knows every extension here, so none is flagged as an unhandled critical one.
    EXPECT_FALSE(X509_get_extension_flags(x.get()) & EXFLAG_CRITICAL);
}

// Shows that the builder adds no policy of its own: extensions keep the order of the add calls, a
// second keyUsage is not merged, and an unknown OID is carried through unchanged.
TEST(CertExtensions, OrderDuplicatesUnknownAndCriticality) {
    CertTemplate s = selfSigned(pooledEc(0));
    s.add(ext::unknown("1.3.6.1.4.1.99999.1", true, derUtf8("opaque")))
        .add(ext::keyUsage(kuDigitalSignature, false))
        .add(ext::keyUsage(kuKeyCertSign))
        .add(ext::basicConstraints(false));
    X509Ptr x = makeX509(s);
    ASSERT_EQ(X509_get_ext_count(x.get()), 4);
    char oid[64];
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(X509_get_ext(x.get(), 0)), 1);
    EXPECT_STREQ(oid, "1.3.6.1.4.1.99999.1");
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x.get(), 0)), 1);
    EXPECT_EQ(bytesOf(X509_EXTENSION_get_data(X509_get_ext(x.get(), 0))), derUtf8("opaque"));
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x.get(), 1)), 0);
    // The second keyUsage was added without a criticality argument and is critical by default. The
    // first one passed false, so the pair tests both the default and the override.
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(x.get(), 2)), 1);
    // An unknown critical extension and a duplicate both make OpenSSL mark the certificate.
    const uint32_t flags = X509_get_extension_flags(x.get());
    EXPECT_TRUE(flags & EXFLAG_CRITICAL);
    EXPECT_TRUE(flags & EXFLAG_INVALID);

    // A non-CA basicConstraints is the empty SEQUENCE (cA FALSE is the default and left out).
    EXPECT_EQ(ext::basicConstraints(false).value, (Bytes{0x30, 0x00}));
    // Reads as SEQUENCE of 3 bytes holding BOOLEAN, length 1, value FF. DER allows no other value
    // than FF for true.
    EXPECT_EQ(ext::basicConstraints(true).value, (Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}));
    // KeyUsage is a DER named bit list: trailing zero bits trimmed.
    EXPECT_EQ(ext::keyUsage(kuDigitalSignature).value, (Bytes{0x03, 0x02, 0x07, 0x80}));
    // decipherOnly is bit 8, the first bit of the second byte, so two content bytes are needed: 00
    // 80 with 7 unused bits. With the count byte the length is 3. digitalSignature is bit 0 and
    // fits in one byte.
    EXPECT_EQ(ext::keyUsage(kuDecipherOnly).value, (Bytes{0x03, 0x03, 0x07, 0x00, 0x80}));
}

TEST(CertExtensions, TypedNamesMatchOpenSslConfSyntax) {
    // Two independent routes through OpenSSL give the same encoding.
    const Extension typed = ext::subjectAltName(
        {GeneralName::dns("a.example"), GeneralName::email("x@y"), GeneralName::uri("http://u"),
         GeneralName::ip("10.0.0.1"), GeneralName::rid("1.2.3")});
    const Extension conf = ext::fromConf(
        "subjectAltName", "DNS:a.example,email:x@y,URI:http://u,IP:10.0.0.1,RID:1.2.3");
    EXPECT_EQ(typed.value, conf.value);
    EXPECT_EQ(typed.oid, conf.oid);
    EXPECT_EQ(typed.oid, "2.5.29.17");
    // A path length of 0 is meaningful and has to be written, so this guards against treating 0 as
    // not given.
    const Extension bc = ext::fromConf("basicConstraints", "CA:TRUE,pathlen:0", true);
    EXPECT_TRUE(bc.critical);
    EXPECT_EQ(bc.value, ext::basicConstraints(true, 0).value);
    EXPECT_EQ(ext::fromConf("nameConstraints", "permitted;IP:10.0.0.0/255.0.0.0", true).value,
              ext::nameConstraints({GeneralName::ip("10.0.0.0/8")}, {}).value);
    EXPECT_THROW(ext::fromConf("subjectAltName", "bogus:thing"), FixtureError);
}

TEST(CertExtensions, BadGeneralNamesAreRejected) {
    // In order: too few octets, a prefix above 32, a prefix that is not a number, an IPv4 address
    // with an IPv6 mask, and a host name.
    const char* badIps[] = {"10.0.0", "10.0.0.0/33", "10.0.0.0/x", "10.0.0.0/ffff::", "host"};
    for (const char* ip : badIps)
        EXPECT_THROW(GeneralName::ip(ip), FixtureError) << ip;
    // 0x0C is a lone tag byte without a length, so the value is not a complete TLV and could not
    // be embedded in the name.
    EXPECT_THROW(generalNamesDer({GeneralName::other("1.2.3", Bytes{0x0C})}), FixtureError);
    EXPECT_THROW(generalNamesDer({GeneralName::rid("not an oid")}), FixtureError);
}

// ---- CRLs

TEST(Crls, EntriesAndTheirExtensions) {
    Key& k = pooledRsa(0);
    CrlTemplate c;
    c.issuer = dn({{"CN", "CRL Issuer"}});
    c.issuerKey = &k;
    // The three entries differ on purpose: the first has a reason and an invalidity date, the
    // second names another certificate issuer, and the third combines a reason with an unknown
    // extension and a long serial. The first two serials are in descending order to expose any
    // sorting.
    c.revoked = {
        RevokedEntry{{0x30}, kDefaultNotBefore, crKeyCompromise, kDefaultNotBefore - 86400, {}, {}},
        RevokedEntry{{0x10},
                     kDefaultNotBefore + 1,
                     std::nullopt,
                     std::nullopt,
                     {GeneralName::dir(dn({{"CN", "Other CA"}}))},
                     {}},
        RevokedEntry{fromHex("00ff00112233445566778899aabbccddeeff"),
                     kDefaultNotBefore + 2,
                     crRemoveFromCrl,
                     std::nullopt,
                     {},
                     {ext::unknown("1.3.6.1.4.1.99999.2", false, derNull())}},
    };
    // Twenty bytes, 01 through 14 hex. The first byte is below 0x80, so no padding is added and
    // the length read back later is exactly 20.
    c.add(ext::crlNumber(fromHex("0102030405060708090a0b0c0d0e0f1011121314")))
        .add(ext::authorityKeyIdentifier(k))
        .add(ext::issuerAltName({GeneralName::dns("crl.example")}));
    X509CrlPtr crl = makeX509Crl(c);
    ASSERT_EQ(X509_CRL_verify(crl.get(), k.get()), 1);
    EXPECT_EQ(X509_CRL_get_version(crl.get()), X509_CRL_VERSION_2);

    // The list belongs to the CRL. Checks by index must come before the lookups further down,
    // because X509_CRL_get0_by_serial sorts this same list in place by serial.
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
    ASSERT_EQ(sk_X509_REVOKED_num(revoked), 3);
    // Entries keep the order given (not sorted by serial).
    EXPECT_EQ(ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, 0))),
              0x30);
    EXPECT_EQ(ASN1_INTEGER_get(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, 1))),
              0x10);

    X509_REVOKED* r0 = sk_X509_REVOKED_value(revoked, 0);
    Ptr<ASN1_ENUMERATED, ASN1_ENUMERATED_free> reason(static_cast<ASN1_ENUMERATED*>(
        X509_REVOKED_get_ext_d2i(r0, NID_crl_reason, nullptr, nullptr)));
    ASSERT_TRUE(reason);
    EXPECT_EQ(ASN1_ENUMERATED_get(reason.get()), crKeyCompromise);
    Ptr<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> inv(static_cast<ASN1_GENERALIZEDTIME*>(
        X509_REVOKED_get_ext_d2i(r0, NID_invalidity_date, nullptr, nullptr)));
    ASSERT_TRUE(inv);
    // One day, 86400 seconds, before 2020-01-01. The invalidity date is a GeneralizedTime even
    // though the year would fit UTCTime.
    EXPECT_EQ(text(inv.get()), "20191231000000Z");

    X509_REVOKED* r1 = sk_X509_REVOKED_value(revoked, 1);
    int crit = -2;
    Ptr<GENERAL_NAMES, GENERAL_NAMES_free> ci(static_cast<GENERAL_NAMES*>(
        X509_REVOKED_get_ext_d2i(r1, NID_certificate_issuer, &crit, nullptr)));
    ASSERT_TRUE(ci);
    // certificateIssuer has to be critical: a reader that skipped it would attribute the entry to
    // the wrong CA.
    EXPECT_EQ(crit, 1);
    // Neither a reason nor an invalidity date was set, so no placeholder extensions may appear for
    // them.
    EXPECT_EQ(X509_REVOKED_get_ext_count(r1), 1);

    X509_REVOKED* r2 = sk_X509_REVOKED_value(revoked, 2);
    EXPECT_EQ(X509_REVOKED_get_ext_count(r2), 2);

    // Lookup by serial under the CRL's own issuer: the entry after a certificateIssuer
    // extension belongs to that other issuer (indirect CRL), so it is not found.
    struct Lookup {
        Bytes serial;
        // What OpenSSL's lookup returns: 1 for a revoked serial and 0 for none. It has a third
        // result, 2, for entries with the reason removeFromCRL, which these serials do not reach.
        int result;
    } lookups[] = {{{0x30}, 1}, {{0x10}, 0}, {{0x77}, 0}};
    for (const auto& l : lookups) {
        // The lookup takes an ASN1_INTEGER, so the raw serial goes through a BIGNUM, which reads
        // the bytes as an unsigned big-endian number.
        Ptr<BIGNUM, BN_free> bn(
            BN_bin2bn(l.serial.data(), static_cast<int>(l.serial.size()), nullptr));
        Ptr<ASN1_INTEGER, ASN1_INTEGER_free> want(BN_to_ASN1_INTEGER(bn.get(), nullptr));
        X509_REVOKED* found = nullptr;
        EXPECT_EQ(X509_CRL_get0_by_serial(crl.get(), &found, want.get()), l.result)
            << toHex(l.serial);
    }

    Ptr<ASN1_INTEGER, ASN1_INTEGER_free> num(static_cast<ASN1_INTEGER*>(
        X509_CRL_get_ext_d2i(crl.get(), NID_crl_number, nullptr, nullptr)));
    ASSERT_TRUE(num);
    EXPECT_EQ(num->length, 20);
    EXPECT_GE(X509_CRL_get_ext_by_NID(crl.get(), NID_authority_key_identifier, -1), 0);
    EXPECT_GE(X509_CRL_get_ext_by_NID(crl.get(), NID_issuer_alt_name, -1), 0);
}

// Crosses both versions with the time forms and a missing nextUpdate. The chosen form must reach
// the revocation dates as well as the two times in the header.
TEST(Crls, VersionTimesAndOptionalNextUpdate) {
    Key& k = pooledEc(0);
    struct Case {
        int version;
        TimeForm form;
        std::optional<int64_t> next;
        int timeType;
    } cases[] = {
        {1, TimeForm::Auto, kDefaultNotBefore + 86400, V_ASN1_UTCTIME},
        {2, TimeForm::Generalized, std::nullopt, V_ASN1_GENERALIZEDTIME},
        {2, TimeForm::UTC, kDefaultNotBefore + 86400, V_ASN1_UTCTIME},
    };
    for (const auto& c : cases) {
        CrlTemplate s;
        s.version = c.version;
        s.issuer = dn({{"CN", "CRL Issuer"}});
        s.issuerKey = &k;
        s.timeForm = c.form;
        s.nextUpdate = c.next;
        // A default entry carries no extensions of its own, which a version 1 CRL has no room for.
        s.revoked = {RevokedEntry{}};
        const Bytes der = makeCrl(s);
        X509CrlPtr crl = parseCrl(der);
        EXPECT_EQ(X509_CRL_verify(crl.get(), k.get()), 1);
        // A v1 CRL has no version field, and OpenSSL reports its default of 0, so the difference
        // of one holds for both versions.
        EXPECT_EQ(X509_CRL_get_version(crl.get()), c.version - 1);
        // A v1 CRL starts its TBS with the signature algorithm, not a version INTEGER.
        EXPECT_EQ(splitSequence(splitSequence(der)[0])[0][0], c.version == 1 ? 0x30 : 0x02);
        EXPECT_EQ(X509_CRL_get0_lastUpdate(crl.get())->type, c.timeType);
        EXPECT_EQ(X509_CRL_get0_nextUpdate(crl.get()) != nullptr, c.next.has_value());
        const ASN1_TIME* rd = X509_REVOKED_get0_revocationDate(
            sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl.get()), 0));
        EXPECT_EQ(rd->type, c.timeType);
    }
    CrlTemplate bad;
    // The key is set so that the exception can be put down to the version and not to a missing
    // signer.
    bad.issuerKey = &k;
    bad.version = 3;
    EXPECT_THROW(makeCrl(bad), FixtureError);
}

// Runs three scopes: user certificates with a full name, CA certificates with a relative name plus
// reasons and the indirect flag, and attribute certificates. Between them, each flag is seen both
// set and clear.
TEST(Crls, IssuingDistributionPointAndDeltaIndicator) {
    Key& k = pooledEc(0);
    struct Case {
        IssuingDistPoint idp;
    } cases[] = {
        {{{GeneralName::uri("http://crl.example/a.crl")},
          std::nullopt,
          true,
          false,
          0,
          false,
          false}},
        {{{},
          Rdn{{"CN", "Partition 1"}},
          false,
          true,
          rfKeyCompromise | rfSuperseded,
          true,
          false}},
        {{{GeneralName::dir(dn({{"CN", "DP"}}))}, std::nullopt, false, false, 0, false, true}},
    };
    for (const auto& c : cases) {
        CrlTemplate s;
        s.issuer = dn({{"CN", "CRL Issuer"}});
        s.issuerKey = &k;
        // The delta's base number, 5, is lower than the CRL's own number, 7, as a delta refers
        // back to an earlier full CRL.
        s.add(ext::crlNumber(7))
            .add(ext::deltaCrlIndicator(5))
            .add(ext::issuingDistributionPoint(c.idp));
        X509CrlPtr crl = makeX509Crl(s);
        ASSERT_EQ(X509_CRL_verify(crl.get(), k.get()), 1);
        int crit = -2;
        Ptr<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free> idp(static_cast<ISSUING_DIST_POINT*>(
            X509_CRL_get_ext_d2i(crl.get(), NID_issuing_distribution_point, &crit, nullptr)));
        ASSERT_TRUE(idp);
        EXPECT_EQ(crit, 1);
        // OpenSSL keeps these flags as integers and encodes true as FF, so they are reduced to a
        // bool before comparing.
        EXPECT_EQ(idp->onlyuser != 0, c.idp.onlyContainsUserCerts);
        EXPECT_EQ(idp->onlyCA != 0, c.idp.onlyContainsCaCerts);
        EXPECT_EQ(idp->indirectCRL != 0, c.idp.indirectCrl);
        EXPECT_EQ(idp->onlyattr != 0, c.idp.onlyContainsAttributeCerts);
        EXPECT_EQ(idp->onlysomereasons != nullptr, c.idp.onlySomeReasons != 0);
        if (idp->onlysomereasons) {
            // Bit 1 is keyCompromise and bit 4 is superseded. Just the second case sets a mask, so
            // the concrete bits can be named inside this branch.
            EXPECT_TRUE(ASN1_BIT_STRING_get_bit(idp->onlysomereasons, 1));
            EXPECT_TRUE(ASN1_BIT_STRING_get_bit(idp->onlysomereasons, 4));
        }
        ASSERT_TRUE(idp->distpoint);
        // Type 0 is a full name and type 1 a relative one. The cases set one or the other, so an
        // empty fullName implies the relative form.
        EXPECT_EQ(idp->distpoint->type, c.idp.fullName.empty() ? 1 : 0);
        Ptr<ASN1_INTEGER, ASN1_INTEGER_free> delta(static_cast<ASN1_INTEGER*>(
            X509_CRL_get_ext_d2i(crl.get(), NID_delta_crl, &crit, nullptr)));
        ASSERT_TRUE(delta);
        EXPECT_EQ(crit, 1);
        EXPECT_EQ(ASN1_INTEGER_get(delta.get()), 5);
    }
}

// ---- Large CRL

TEST(LargeCrls, OpenSslParsesVerifiesAndFindsEverySerial) {
    Key& k = pooledRsa(0);
    LargeCrlOptions o;
    // Puts a reason on entries 9, 19 and so on up to 999, that is, where index + 1 is divisible by
    // 10.
    o.reasonEvery = 10;
    o.crlNumber = 42;
    const LargeCrl big = makeLargeCrl(1000, k, o);
    X509CrlPtr crl = parseCrl(big.der);
    ASSERT_EQ(X509_CRL_verify(crl.get(), k.get()), 1);
    ASSERT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(crl.get())), 1000);
    std::set<std::string> serials;
    for (size_t i = 0; i < big.entries; ++i) {
        const Bytes s = big.serial(i);
        ASSERT_EQ(s.size(), 16u);
        // A first byte from 0x01 to 0x7F makes the 16 bytes a valid positive DER INTEGER as they
        // stand, with no padding zero to add and no leading zero to strip. The encoded size is
        // then the same for each entry.
        ASSERT_TRUE(s[0] != 0 && s[0] < 0x80) << i;
        serials.emplace(s.begin(), s.end());
        // Fetching by position works because the parsed list is still in file order. The lookups
        // after this loop may reorder it.
        X509_REVOKED* entry =
            sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl.get()), static_cast<int>(i));
        ASSERT_EQ(bytesOf(X509_REVOKED_get0_serialNumber(entry)), s) << i;
        EXPECT_EQ(X509_REVOKED_get_ext_count(entry), (i + 1) % 10 == 0 ? 1 : 0) << i;
    }
    // Duplicates would have vanished in the set, so this shows that no serial occurs twice.
    EXPECT_EQ(serials.size(), 1000u);
    // Indices 9 and 999 carry a reason, 0 and 500 do not, and together they include both ends of
    // the list.
    for (size_t i : {size_t{0}, size_t{9}, size_t{500}, size_t{999}}) {
        const Bytes s = big.serial(i);
        Ptr<BIGNUM, BN_free> bn(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
        Ptr<ASN1_INTEGER, ASN1_INTEGER_free> want(BN_to_ASN1_INTEGER(bn.get(), nullptr));
        X509_REVOKED* found = nullptr;
        ASSERT_EQ(X509_CRL_get0_by_serial(crl.get(), &found, want.get()), 1) << i;
        EXPECT_EQ(X509_REVOKED_get_ext_by_NID(found, NID_crl_reason, -1) >= 0, (i + 1) % 10 == 0);
    }
    Ptr<ASN1_INTEGER, ASN1_INTEGER_free> num(static_cast<ASN1_INTEGER*>(
        X509_CRL_get_ext_d2i(crl.get(), NID_crl_number, nullptr, nullptr)));
    ASSERT_TRUE(num);
    EXPECT_EQ(ASN1_INTEGER_get(num.get()), 42);
    EXPECT_EQ(toHex(bytesOf(X509_NAME_ENTRY_get_data(
                  X509_NAME_get_entry(X509_CRL_get_issuer(crl.get()), 0)))),
              toHex(Bytes{'L', 'a', 'r', 'g', 'e', ' ', 'C', 'R', 'L', ' ', 'I', 's', 's', 'u', 'e',
                          'r'}));
    // Valid indices end at 999. The serial is computed on request, so without a range check it
    // would hand out a number that is not in the CRL.
    EXPECT_THROW((void)big.serial(1000), FixtureError);
}

TEST(LargeCrls, SeedsEmptyListsAndOtherSigners) {
    // The same arguments must give the same serial on each call, since tests recompute serials
    // rather than store them. The second check shows that the second argument changes the result.
    EXPECT_EQ(largeCrlSerial(3, 0), largeCrlSerial(3, 0));
    EXPECT_NE(largeCrlSerial(3, 0), largeCrlSerial(3, 1));

    Key& k = pooledEc(0);
    const LargeCrl empty = makeLargeCrl(0, k);
    X509CrlPtr e = parseCrl(empty.der);
    EXPECT_EQ(X509_CRL_verify(e.get(), k.get()), 1);
    EXPECT_EQ(X509_CRL_get_REVOKED(e.get()), nullptr); // the list is left out, not empty

    LargeCrlOptions o;
    o.pss = true;
    o.digest = Digest::SHA384;
    o.seed = 9;
    Key& r = pooledRsa(1);
    // The non-default seed has to be remembered in the result: the last check compares
    // pss.serial(299) with the parsed entry, which would differ if serial() used another seed.
    const LargeCrl pss = makeLargeCrl(300, r, o);
    X509CrlPtr p = parseCrl(pss.der);
    EXPECT_EQ(X509_CRL_verify(p.get(), r.get()), 1);
    EXPECT_EQ(X509_CRL_get_signature_nid(p.get()), NID_rsassaPss);
    EXPECT_EQ(bytesOf(X509_REVOKED_get0_serialNumber(
                  sk_X509_REVOKED_value(X509_CRL_get_REVOKED(p.get()), 299))),
              pss.serial(299));
}

// ---- Raw DER

TEST(RawDer, LengthsAndTlvs) {
    // Lengths up to 127 take one byte. From 128 on, a first byte of 0x80 plus the count is
    // followed by the length itself, so 256 becomes 82 01 00. The Long variant fixes that count,
    // which allows padded forms such as 83 00 00 05 that DER forbids.
    struct Case {
        Bytes got;
        Bytes want;
    } cases[] = {
        {derLength(0), {0x00}},
        {derLength(127), {0x7F}},
        {derLength(128), {0x81, 0x80}},
        {derLength(256), {0x82, 0x01, 0x00}},
        {derLength(0x1000000), {0x84, 0x01, 0x00, 0x00, 0x00}},
        {derLengthLong(5, 1), {0x81, 0x05}},
        {derLengthLong(5, 3), {0x83, 0x00, 0x00, 0x05}},
        {tlv(0x04, {1, 2}), {0x04, 0x02, 1, 2}},
        {tlvWithLength(0x04, derLengthLong(2, 2), {1, 2}), {0x04, 0x82, 0x00, 0x02, 1, 2}},
        {tlvIndefinite(0x30, derNull()), {0x30, 0x80, 0x05, 0x00, 0x00, 0x00}},
        {seq({derBool(true), derNull()}), {0x30, 0x05, 0x01, 0x01, 0xFF, 0x05, 0x00}},
        {setOf({derNull(), derBool(false)}), {0x31, 0x05, 0x05, 0x00, 0x01, 0x01, 0x00}},
        {explicitTag(3, derNull()), {0xA3, 0x02, 0x05, 0x00}},
        {derBitString({0x80}, 7), {0x03, 0x02, 0x07, 0x80}},
        {derOid("2.5.29.19"), {0x06, 0x03, 0x55, 0x1D, 0x13}},
        {derOid("basicConstraints"), {0x06, 0x03, 0x55, 0x1D, 0x13}},
        {derTime(kDefaultNotBefore),
         concat({{0x17, 0x0D},
                 Bytes{'2', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}})},
        {derTime(kDefaultNotBefore, TimeForm::Generalized),
         concat(
             {{0x18, 0x0F},
              Bytes{'2', '0', '2', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}})},
    };
    // Compared as hex, so that a failure prints readable bytes, with the row index to find the
    // case.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(toHex(cases[i].got), toHex(cases[i].want)) << i;
    // 256 does not fit in a single length byte and must not be truncated to 0.
    EXPECT_THROW(derLengthLong(256, 1), FixtureError);
    // Zero length bytes would yield a lone 0x80, which is the marker for the indefinite form.
    EXPECT_THROW(derLengthLong(1, 0), FixtureError);
}

TEST(RawDer, IntegersMatchOpenSsl) {
    // The values sit where the encoded size changes: 127 is 7F but 128 needs 00 80 to stay
    // positive, and -128 is 80 but -129 needs FF 7F. The two extremes check that negation does not
    // overflow.
    for (int64_t v :
         {int64_t{0}, int64_t{1}, int64_t{127}, int64_t{128}, int64_t{255}, int64_t{256},
          int64_t{-1}, int64_t{-128}, int64_t{-129}, int64_t{INT64_MAX}, int64_t{INT64_MIN}}) {
        Ptr<ASN1_INTEGER, ASN1_INTEGER_free> i(ASN1_INTEGER_new());
        ASSERT_EQ(ASN1_INTEGER_set_int64(i.get(), v), 1);
        unsigned char* der = nullptr;
        const int len = i2d_ASN1_INTEGER(i.get(), &der);
        EXPECT_EQ(derInteger(v), Bytes(der, der + len)) << v;
        OPENSSL_free(der);
    }
}

TEST(RawDer, SplitSizeAndHex) {
    const Bytes s = seq({derInteger(5), seq({derNull()}), derOctetString(Bytes(200, 0xAB))});
    const auto parts = splitSequence(s);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], derInteger(5));
    // 200 content bytes need the long form, 04 81 C8, so the element is 3 + 200 = 203 bytes.
    EXPECT_EQ(parts[2].size(), 203u);
    EXPECT_EQ(seq(parts), s);
    EXPECT_EQ(tlvSize(s), s.size());
    // The second argument is the start offset. The outer header is 30 81 D2, three bytes, so
    // offset 3 lands on the INTEGER 02 01 05, which is itself three bytes long.
    EXPECT_EQ(tlvSize(s, 3), 3u);

    // In order: a tag with no length, a length of 5 with one byte present, the indefinite form,
    // and a long form that promises four length bytes but has one.
    const Bytes bad[] = {{0x30}, {0x30, 0x05, 0x00}, {0x30, 0x80, 0x00, 0x00}, {0x30, 0x84, 0xFF}};
    for (const auto& b : bad)
        EXPECT_THROW(tlvSize(b), FixtureError) << toHex(b);
    // The input has to be exactly one SEQUENCE, so a single byte after it is an error and is not
    // dropped.
    EXPECT_THROW(splitSequence(concat({s, {0x00}})), FixtureError);
    EXPECT_THROW(splitSequence(derNull()), FixtureError);

    // Colons, spaces and mixed case are accepted in the input, while toHex writes plain lower
    // case.
    EXPECT_EQ(fromHex("00:ff Ab"), (Bytes{0x00, 0xFF, 0xAB}));
    EXPECT_EQ(toHex({0x00, 0xFF, 0xAB}), "00ffab");
    EXPECT_THROW(fromHex("abc"), FixtureError);
    EXPECT_THROW(fromHex("zz"), FixtureError);
}

TEST(RawDer, PemRoundTripsThroughOpenSsl) {
    const Bytes der = makeCert(selfSigned(pooledEc(0)));
    const std::string pem = pemEncode(der, "CERTIFICATE");
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    // Starts after the BEGIN line and measures each following line up to its newline. 64
    // characters is the PEM line limit, and the shorter END line passes through the same check.
    for (size_t start = pem.find('\n') + 1, end; (end = pem.find('\n', start)) != std::string::npos;
         start = end + 1)
        EXPECT_LE(end - start, 64u);
    // The BIO reads straight from the string without copying it, so pem must stay alive and
    // unchanged for as long as the BIO does.
    Ptr<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(x);
    EXPECT_EQ(toDer(x.get()), der);
}

// ---- Files

TEST(TempFiles, WriteReadAndCleanUp) {
    // Declared outside the block so that the path is still known after the TempDir has been
    // destroyed and its removal can be checked.
    std::string dir;
    {
        TempDir t;
        dir = t.path();
        ASSERT_TRUE(std::filesystem::is_directory(dir));
        // The parent directories in the name do not exist yet and are created by the write, which
        // returns the full path.
        const std::string p = t.write("sub/dir/a.der", Bytes{1, 2, 3});
        std::ifstream in(p, std::ios::binary);
        // The parentheses around the first iterator are needed: without them the line would
        // declare a function instead of a variable.
        const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(back, (Bytes{1, 2, 3}));
        t.write("b.pem", std::string("text"));
        EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(dir) / "b.pem"), 4u);
        // Opened while the first directory still exists, so the two paths must differ for tests
        // that run side by side.
        TempDir other;
        EXPECT_NE(other.path(), dir);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));

    const std::string p = writeTempFile("shared.bin", Bytes{9});
    EXPECT_EQ(std::filesystem::file_size(p), 1u);
    // Both calls must end up in one shared directory, unlike TempDir objects, which get one each.
    EXPECT_EQ(std::filesystem::path(writeTempFile("shared2.bin", "xy")).parent_path(),
              std::filesystem::path(p).parent_path());
}

// ---- Whole chains

TEST(Chains, OpenSslValidatesAChainBuiltFromTheStartingPoints) {
    Key& rootKey = pooledRsa(0);
    Key& subKey = pooledEc(0);
    Key& leafKey = pooledEd25519(0);
    // The names are kept in variables because OpenSSL finds an issuer by comparing names, so the
    // same value has to serve as one certificate's subject and the next one's issuer.
    const Name root = dn({{"CN", "Chain Root"}});
    const Name sub = dn({{"CN", "Chain Sub CA"}});
    X509Ptr rootCert = makeX509(caCert(root, rootKey));
    X509Ptr subCert = makeX509(caCert(sub, subKey, &rootKey, root, 0));
    // The subordinate's key signs and its name goes in as issuer. The chain mixes RSA, EC and
    // Ed25519, so each link is checked with a different key type or algorithm.
    CertTemplate leaf = endEntityCert(dn({{"CN", "leaf.example"}}), leafKey, subKey, sub);
    leaf.add(ext::subjectAltName({GeneralName::dns("leaf.example")}));

    // Builds the leaf anew on each call, which lets a test vary the template and the time while
    // the root and the subordinate stay the same.
    auto verify = [&](const CertTemplate& leafTemplate, int64_t at) {
        X509Ptr leafCert = makeX509(leafTemplate);
        Ptr<X509_STORE, X509_STORE_free> store(X509_STORE_new());
        // The store takes its own reference to the root, so rootCert keeps its ownership and can
        // be added again in the next call.
        X509_STORE_add_cert(store.get(), rootCert.get());
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        // Pushing does not take a reference, so the stack merely borrows the subordinate. Hence
        // sk_X509_free below releases the stack alone. Freeing its elements too would destroy
        // subCert, which later calls still need.
        sk_X509_push(untrusted, subCert.get());
        Ptr<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
        X509_STORE_CTX_init(ctx.get(), store.get(), leafCert.get(), untrusted);
        // Pins the time of validation, so the outcome does not depend on the clock of the machine.
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(at));
        const int ok = X509_verify_cert(ctx.get());
        const int err = X509_STORE_CTX_get_error(ctx.get());
        sk_X509_free(untrusted);
        // Any result other than 1 counts as a failure and is reported by its error code, so the
        // caller can compare against a specific reason.
        return ok == 1 ? X509_V_OK : err;
    };
    EXPECT_EQ(verify(leaf, kDefaultNotBefore + 86400), X509_V_OK);
    // One second after the end of the validity, the first moment at which the certificate no
    // longer counts as valid.
    EXPECT_EQ(verify(leaf, kDefaultNotAfter + 1), X509_V_ERR_CERT_HAS_EXPIRED);
    CertTemplate wrongIssuerKey = leaf;
    // The issuer name still points to the subordinate, but the signature comes from another EC
    // key. The test asks for a failure without fixing the error code.
    wrongIssuerKey.issuerKey = &pooledEc(1);
    EXPECT_NE(verify(wrongIssuerKey, kDefaultNotBefore + 86400), X509_V_OK);
}
