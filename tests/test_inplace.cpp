// Objects changed in place after a verdict. A host validates a certificate (or judges a CRL or
// an OCSP response) once, changes the decoded object in place through one of its mutators, and
// asks again: the verdict must be the one a freshly decoded object of the changed content gets,
// that content built by the fixture builder (not by the object's own write), with the
// signature cache on and off; and write must give that content. Each mutator is one row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asncrl.h"
#include "asnocsp.h"
#include "asnutility.h"
#include "asnx509.h"
#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvkry.h"
#include "orvmemds.h"
#include "orvnativevalidator.h"
#include "orvplugintest.h"
#include "orvvalcert.h"
#include "orvvalcrl.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"
#include "orvvalocsp.h"

namespace {

using namespace orvtest;

// Times in this file are second offsets from kNow, so multiples of kDay place a date relative to
// the time of judgement: kNow - kDay is yesterday, kNow + 7 * kDay a week ahead.
constexpr int64_t kDay = 86400;
// One Name value serves as the root's subject, the leaf's issuer and the CRL's issuer. The three
// must stay the same name, or the chain and the revocation list no longer belong together.
const Name kRootName = dn({{"O", "In Place"}, {"CN", "Root"}});
const Name kPssRootName = dn({{"O", "In Place"}, {"CN", "PSS Root"}});
// Serials are the content bytes of a DER INTEGER. Values below 0x80 fit one byte and stay
// positive; from 0x80 on DER needs a leading zero byte.
const Bytes kListedSerial = {0x67};  // on the root's CRL, on no certificate
const Bytes kRevokedSerial = {0x66}; // on the root's CRL, the revoked leaf's

// Use the result within the statement that makes it: a temporary argument such as derNull() lives
// only until the end of the full expression.
ORVASNCBuffer view(const Bytes& b) {
    return ORVASNCBuffer(b.data(), b.size());
}

// The DER the object writes now.
Bytes written(const ORVASNObject& obj) {
    // EXPECT, because ASSERT needs a function returning void. After a failure the caller still
    // gets whatever der holds and goes on to compare it.
    ORVBuffer der;
    EXPECT_EQ(ORVASNUtility::getDEREncoding(obj, der), 0) << "the changed object cannot be written";
    return der.bytes();
}

// A signed structure (certificate, CRL, basic OCSP response) with field i replaced.
Bytes withField(const Bytes& signedDer, size_t i, const Bytes& field) {
    // The fields are complete encodings, tag and length included, and seq() computes the outer
    // length anew. In a signed structure 0 is the signed part, 1 the algorithm and 2 the
    // signature; an index past the end throws from at().
    std::vector<Bytes> fields = splitSequence(signedDer);
    fields.at(i) = field;
    return seq(fields);
}

// The signed structure with the to-be-signed part of another, its own signature kept: what a
// change inside the signed part makes of it.
Bytes withTbsOf(const Bytes& signedDer, const Bytes& other) {
    // The outer algorithm stays that of signedDer too. For example, withTbsOf(good, listed)
    // carries serial 0x67 under a signature made over serial 0x10, hence the expected
    // SIGNATURE_MISMATCH.
    return withField(signedDer, 0, splitSequence(other).at(0));
}

// The signature BIT STRING of a signed structure.
Bytes signatureOf(const Bytes& signedDer) {
    return splitSequence(signedDer).at(2);
}

// Well formed as a BIT STRING, so read() takes it and the failure shows up in the verdict, not
// while decoding.
const Bytes kGarbageBits = derBitString(Bytes(64, 0x5a));

// --- the PKI ---

CertTemplate rootT() {
    // Keys across the file: EC 0 is the root's and signs leaves, CRLs and OCSP responses, EC 1 is
    // the leaf's, EC 2 the replacement key of one row, and RSA 0 the PSS root's.
    return caCert(kRootName, pooledEc(0));
}
CertTemplate pssRootT() {
    return caCert(kPssRootName, pooledRsa(0));
}
// Two templates from here differ in the serial alone, so a row that swaps a signed part changes
// exactly the one field it is about.
CertTemplate leafT(const Bytes& serial) {
    CertTemplate t =
        endEntityCert(dn({{"O", "In Place"}, {"CN", "Leaf"}}), pooledEc(1), pooledEc(0), kRootName);
    t.serial = serial;
    return t;
}
CertTemplate expiredT() {
    CertTemplate t = leafT({0x11});
    // The validity runs from 30 days ago to yesterday, so the certificate is properly signed but
    // past its end at kNow.
    t.notBefore = kNow - 30 * kDay;
    t.notAfter = kNow - kDay;
    return t;
}
CertTemplate pssLeafT() {
    CertTemplate t = endEntityCert(dn({{"O", "In Place"}, {"CN", "PSS Leaf"}}), pooledEc(1),
                                   pooledRsa(0), kPssRootName);
    t.pss = true;
    return t;
}
// The default lists 0x66 and 0x67. Order and dates matter as well as the serials, since written
// lists are compared byte for byte with lists built here.
CrlTemplate rootCrlT(const std::vector<Bytes>& serials = {kRevokedSerial, kListedSerial}) {
    CrlTemplate c;
    c.issuer = kRootName;
    c.issuerKey = &pooledEc(0);
    c.thisUpdate = kNow - kDay;
    c.nextUpdate = kNow + 7 * kDay;
    for (const Bytes& s : serials) {
        RevokedEntry e;
        e.serial = s;
        // A day before thisUpdate, so the entry was already revoked when the list was issued.
        e.revocationDate = kNow - 2 * kDay;
        c.revoked.push_back(e);
    }
    return c;
}

// Built on first use and then kept for the whole run. Callers may hold its address, as the stores
// and the OCSP template do, and each test sees the same bytes, signature included.
const Bytes& root() {
    static const Bytes der = makeCert(rootT());
    return der;
}
const Bytes& pssRoot() {
    static const Bytes der = makeCert(pssRootT());
    return der;
}
const Bytes& rootCrl() {
    static const Bytes der = makeCrl(rootCrlT());
    return der;
}

// --- the one change path ---

// Whether code outside the object model could reset an object's state without the change
// path: the decoder's internals and the path itself are the model's own.
template <class T>
concept ResetFromOutside = requires(T& t) {
    // Each alternative is its own requires-expression, so a single reachable member makes the
    // concept true. A member that is not accessible from here makes its alternative false instead
    // of stopping the build, and so does a name that does not exist: when one of these methods is
    // renamed, rename it here too.
    t.clearValue();
}
|| requires(T& t) {
    t.makeAbsent();
}
|| requires(T& t) {
    t.markModified();
}
|| requires(T& t) {
    t.forgetBelow();
}
|| requires(T& t, const unsigned char*& p) {
    t.decodeElement(p, p, 0);
};
// Checked while compiling, over structures, lists, primitive values and optional wrappers alike.
// Making one of the five members public in any of these types, or in a base they share, breaks the
// build here.
static_assert(!ResetFromOutside<ORVASNx509Certificate>);
static_assert(!ResetFromOutside<ORVASNTBSCertificate>);
static_assert(!ResetFromOutside<ORVASNx500Name>);
static_assert(!ResetFromOutside<ORVASNInteger>);
static_assert(!ResetFromOutside<ORVASNBoolean>);
static_assert(!ResetFromOutside<ORVASNBitString>);
static_assert(!ResetFromOutside<ORVASNPelanTime>);
static_assert(!ResetFromOutside<ORVASNUTCTime>);
static_assert(!ResetFromOutside<ORVASNAny>);
static_assert(!ResetFromOutside<ORVASNDirectoryString>);
static_assert(!ResetFromOutside<ORVASNVersion>);
static_assert(!ResetFromOutside<ORVASNx509Extensions>);
static_assert(!ResetFromOutside<ORVASNCertificateList>);
static_assert(!ResetFromOutside<ORVASNRevokedCertificates>);
static_assert(!ResetFromOutside<ORVASNOcspResponse>);
static_assert(!ResetFromOutside<ORVASNOcspBasicResponse>);

// --- certificates, through the validator ---

struct CertRow {
    const char* what;
    Bytes original;
    // Returns void so that the ASSERT macros work inside it. A failed ASSERT leaves only this
    // function, which is why the test looks at HasFatalFailure() after calling it.
    std::function<void(ORVASNx509Certificate&)> change;
    // Compared with the written object byte for byte, and decoded afresh to get the verdict the
    // object in place must match.
    Bytes changed;      // the changed content, built by the fixture builder
    int32_t sound = -1; // the verdict of the changed content, where it is known; -1: not given
};

std::vector<CertRow> certRows() {
    std::vector<CertRow> rows;
    // Each certificate is encoded once, and both the original and the changed content of a row
    // derive from it. A second makeCert of the same template could give a different ECDSA
    // signature, and the byte comparison would then fail.
    const Bytes good = makeCert(leafT({0x10}));
    const Bytes expired = makeCert(expiredT());
    const Bytes revoked = makeCert(leafT(kRevokedSerial));
    const Bytes pss = makeCert(pssLeafT());

    rows.push_back(
        {"signatureValue.read(garbage bits)", good,
         [](ORVASNx509Certificate& c) { ASSERT_EQ(c.signatureValue.read(view(kGarbageBits)), 0); },
         withField(good, 2, kGarbageBits), orvval::SIGNATURE_MISMATCH});
    // Only the outer algorithm loses its parameters; the one inside the signed part keeps its own.
    // The expected content is a SEQUENCE holding the OID alone, so set_present(false) has to drop
    // the element and not leave a NULL behind.
    rows.push_back(
        {"RSA-PSS signatureAlgorithm.parameters.set_present(false)", pss,
         [](ORVASNx509Certificate& c) { c.signatureAlgorithm.parameters.set_present(false); },
         withField(pss, 1, seq({derOid("1.2.840.113549.1.1.10")})), orvval::KRY_EXCEPTION});
    {
        // Serial and signature both replaced by those of the issuer's certificate for the
        // listed serial: the changed certificate is genuine, and revoked.
        const Bytes listed = makeCert(leafT(kListedSerial));
        // Captured by value below, because the rows are returned and run after this block has
        // ended. kListedSerial needs no capture, being at namespace scope.
        const Bytes listedSignature = signatureOf(listed);
        rows.push_back(
            {"serialNumber.read(listed) and signatureValue.read(its signature) after "
             "a remembered not revoked",
             good,
             [listedSignature](ORVASNx509Certificate& c) {
                 ASSERT_EQ(c.tbsCertificate.serialNumber.read(view(derIntegerRaw(kListedSerial))),
                           0);
                 ASSERT_EQ(c.signatureValue.read(view(listedSignature)), 0);
             },
             listed, orvval::CERTIFICATE_REVOKED});
        // Serial 0x67 is on the CRL, but the signature still covers serial 0x10. The expected
        // verdict is the mismatch and not the revocation, so an unsigned serial must not decide
        // the answer.
        rows.push_back(
            {"serialNumber.read(a listed serial) after a remembered not revoked", good,
             [](ORVASNx509Certificate& c) {
                 ASSERT_EQ(c.tbsCertificate.serialNumber.read(view(derIntegerRaw(kListedSerial))),
                           0);
             },
             withTbsOf(good, listed), orvval::SIGNATURE_MISMATCH});
    }
    {
        // Starts from expiredT() so that serial 0x11 and all else stay equal and only the validity
        // differs. With the new dates the expiry is gone and the signature, made over the old
        // dates, becomes the reason to refuse.
        CertTemplate renewed = expiredT();
        renewed.notBefore = kDefaultNotBefore;
        renewed.notAfter = kDefaultNotAfter;
        rows.push_back({"expired certificate, tbsCertificate.validity.read(2020-2040)", expired,
                        [](ORVASNx509Certificate& c) {
                            const Bytes validity =
                                seq({derTime(kDefaultNotBefore), derTime(kDefaultNotAfter)});
                            ASSERT_EQ(c.tbsCertificate.validity.read(view(validity)), 0);
                        },
                        withTbsOf(expired, makeCert(renewed)), orvval::SIGNATURE_MISMATCH});
    }
    // The opposite direction: serial 0x66 is revoked at first, 0x12 is on no list. A revocation
    // remembered for the old serial must not stick to the new one.
    rows.push_back({"revoked certificate, serialNumber.read(another serial)", revoked,
                    [](ORVASNx509Certificate& c) {
                        ASSERT_EQ(c.tbsCertificate.serialNumber.read(view(derIntegerRaw({0x12}))),
                                  0);
                    },
                    withTbsOf(revoked, makeCert(leafT({0x12}))), orvval::SIGNATURE_MISMATCH});
    {
        // The setters, a DEFAULT value and the lists.
        CertTemplate v1 = leafT({0x10});
        // DER leaves out a field that equals its DEFAULT. The builder's version field is therefore
        // cut from the signed part, and set_value(0) has to make the object omit it as well
        // instead of writing a zero.
        v1.patchTbs = [](Bytes& tbs) {
            std::vector<Bytes> f = splitSequence(tbs);
            f.erase(f.begin()); // the explicit version field
            tbs = seq(f);
        };
        rows.push_back({"version.set_value(0), the DEFAULT", good,
                        [](ORVASNx509Certificate& c) { c.tbsCertificate.version.set_value(0); },
                        withTbsOf(good, makeCert(v1)), -1});
        // 0x1001 has the content bytes 10 01, so the serial grows from one byte to two and the
        // lengths of the structures around it have to be computed again on write.
        CertTemplate serial = leafT({0x10, 0x01});
        rows.push_back(
            {"serialNumber.set_value", good,
             [](ORVASNx509Certificate& c) { c.tbsCertificate.serialNumber.set_value(0x1001); },
             withTbsOf(good, makeCert(serial)), orvval::SIGNATURE_MISMATCH});
        CertTemplate noFirst = leafT({0x10});
        noFirst.extensions.erase(noFirst.extensions.begin());
        rows.push_back({"extensions->remove_child(0)", good,
                        [](ORVASNx509Certificate& c) {
                            ASSERT_EQ(c.tbsCertificate.extensions->remove_child(0), 0);
                        },
                        withTbsOf(good, makeCert(noFirst)), orvval::SIGNATURE_MISMATCH});
        CertTemplate nonCritical = leafT({0x10});
        // If the extension were not critical, setting false would change nothing and the row would
        // test nothing. ADD_FAILURE is used because it does not return, which a fatal assertion
        // would do from a function with a result.
        if (!nonCritical.extensions.front().critical)
            ADD_FAILURE() << "the fixture's first extension is not critical";
        // false is the DEFAULT of critical, so the expected extension has no BOOLEAN at all.
        // front() here and get_child(0) below must be the same extension.
        nonCritical.extensions.front().critical = false;
        rows.push_back({"extension critical.set_value(false), the DEFAULT", good,
                        [](ORVASNx509Certificate& c) {
                            c.tbsCertificate.extensions->get_child(0)->critical.set_value(false);
                        },
                        withTbsOf(good, makeCert(nonCritical)), orvval::SIGNATURE_MISMATCH});
        CertTemplate added = leafT({0x10});
        added.add(ext::unknown("1.3.6.1.4.1.99999.1", false, derNull()));
        rows.push_back({"extensions->add_child()", good,
                        [](ORVASNx509Certificate& c) {
                            // The child is in the list before its fields are filled, so changes
                            // made through this pointer must reach the certificate above it.
                            // critical is left alone and thus not written, as with the builder's
                            // false.
                            ORVASNx509Extension* e = c.tbsCertificate.extensions->add_child();
                            ASSERT_EQ(e->extnID.set_value("1.3.6.1.4.1.99999.1"), 0);
                            // set_value takes the content, not an encoding of the OCTET STRING
                            // itself: the NULL 05 00 ends up as 04 02 05 00.
                            e->extnValue.set_value(view(derNull()));
                        },
                        withTbsOf(good, makeCert(added)), orvval::SIGNATURE_MISMATCH});
        CertTemplate renamed = leafT({0x10});
        renamed.subject = dn({{"O", "In Place"}, {"CN", "Renamed"}});
        const Bytes renamedDer = nameDer(renamed.subject);
        rows.push_back({"subject.read(another name)", good,
                        [renamedDer](ORVASNx509Certificate& c) {
                            ASSERT_EQ(c.tbsCertificate.subject.read(view(renamedDer)), 0);
                        },
                        withTbsOf(good, makeCert(renamed)), orvval::SIGNATURE_MISMATCH});
        CertTemplate otherKey = leafT({0x10});
        otherKey.subjectKey = &pooledEc(2);
        rows.push_back(
            {"subjectPublicKeyInfo.read(another key)", good,
             [](ORVASNx509Certificate& c) {
                 // read() takes the whole SubjectPublicKeyInfo encoding, algorithm and key
                 // together, so the two cannot get out of step.
                 ASSERT_EQ(c.tbsCertificate.subjectPublicKeyInfo.read(view(pooledEc(2).spki())), 0);
             },
             withTbsOf(good, makeCert(otherKey)), -1});
    }
    return rows;
}

// The parameter is the signature cache switch. SetUp puts both roots and the EC root's CRL into
// one method, from which each verdict makes its validator.
class CertificatesChangedInPlace : public LoadedPluginTest,
                                   public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        LoadedPluginTest::SetUp();
        m_method.getTrustPointList().insert(certStore({&root(), &pssRoot()}));
        m_method.getCrlDSList().insert(crlStore({rootCrl()}));
        m_method.getKryAlgFactory().setSignatureCacheEnabled(GetParam());
    }
    // A new validator's verdict, sharing the method's factory and its signature cache.
    int32_t verdict(const ORVASNx509Certificate& target) {
        // The validator is gone when this returns, so nothing it holds itself can carry over to
        // the next verdict. Without a validator the result is -1; were that so throughout, the
        // check that the verdict changed would fail the row.
        std::unique_ptr<ORVValidator> validator = validatorFor(m_method);
        return validator ? validator->validateCertificate(target, nullptr) : -1;
    }
    ORVVALMethod::X509 m_method;
};

TEST_P(CertificatesChangedInPlace, TheVerdictIsTheChangedContentsAndWriteGivesIt) {
    for (const CertRow& row : certRows()) {
        SCOPED_TRACE(row.what);
        auto target = decodeCert(row.original);
        // The first verdict gives the object its chance to remember something; the later steps are
        // about whether that outlives the change.
        const int32_t before = verdict(*target);
        ASSERT_EQ(before, verdict(*decodeCert(row.original))) << "the unchanged object";
        ASSERT_EQ(verdict(*target), before) << "asked twice, unchanged";
        row.change(*target);
        if (::testing::Test::HasFatalFailure())
            return;
        // Decoded from the builder's bytes, this object has no past, so its verdict is the
        // reference for the changed one.
        const int32_t fresh = verdict(*decodeCert(row.changed));
        if (row.sound >= 0) {
            EXPECT_EQ(fresh, row.sound) << codeText(fresh);
        }
        // Guards the row itself: with equal verdicts before and after, a stale answer would pass
        // unnoticed.
        EXPECT_NE(fresh, before) << "the row changes nothing a verdict sees";
        EXPECT_EQ(verdict(*target), fresh) << codeText(verdict(*target));
        EXPECT_EQ(toHex(written(*target)), toHex(row.changed));
        // Comes after the changed object was judged again, so that judgement must not have left a
        // memo either.
        EXPECT_EQ(target->signedMemo(), nullptr) << "a memo survived the change";
    }
}

INSTANTIATE_TEST_SUITE_P(SignatureCache, CertificatesChangedInPlace, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // These become part of the test name, where gtest accepts only
                             // letters, digits and underscores.
                             return info.param ? std::string("on") : std::string("off");
                         });

// A memory source whose subclass answers the CRL lookups from a state the host switches
// between calls (the lists it holds itself do not decide the answers): every answer is seen,
// by validators made before and after the switch.
class SwitchingCrls : public ORVMemoryDataSource {
public:
    // The parameters are moved from in the initializer list, so the body has to read the member
    // m_notListed and not the parameter notListed.
    SwitchingCrls(std::shared_ptr<const bool> listing, Bytes listed, Bytes notListed)
        : m_listing(std::move(listing)), m_listed(std::move(listed)),
          m_notListed(std::move(notListed)) {
        (void)addCRL(view(m_notListed));
    }
    // The copy shares the same switch, so a source copied into a validator still follows the host.
    // The base class's copy() would not bring these lookups along.
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<SwitchingCrls>(m_listing, m_listed, m_notListed);
    }
    // Each call decodes a new list and hands it to the caller, so nothing remembered on an earlier
    // list object can answer for this one. The name is ignored.
    std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name&) override {
        auto out = std::make_unique<ORVASNCRLContainer>();
        auto crl = std::make_unique<ORVASNCertificateList>();
        EXPECT_EQ(crl->read(view(*m_listing ? m_listed : m_notListed)), 0);
        out->push_back(std::move(crl));
        return out;
    }
    std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name& name) override {
        return lookupCRLs(name);
    }

private:
    // Const on this side: the source reads the switch, and only the test, holding the same bool as
    // non-const, turns it.
    std::shared_ptr<const bool> m_listing;
    Bytes m_listed, m_notListed;
};

TEST_P(CertificatesChangedInPlace, ASourceWhoseAnswersChangeIsSeenOnEveryCall) {
    auto listing = std::make_shared<bool>(false);
    // A method of its own, since m_method already has a fixed CRL store that would answer next to
    // the switching one.
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore({&root()}));
    method.getCrlDSList().insert(std::make_unique<SwitchingCrls>(
        listing, makeCrl(rootCrlT({kRevokedSerial, kListedSerial, {0x10}})), rootCrl()));
    method.getKryAlgFactory().setSignatureCacheEnabled(GetParam());
    // Made once before the first switch and used in every round, while a fresh validator is made
    // after each switch. Both judge the same leaf object, so an answer remembered on the leaf
    // would show too.
    std::unique_ptr<ORVValidator> kept = validatorFor(method);
    ASSERT_NE(kept, nullptr);
    const auto leaf = decodeCert(makeCert(leafT({0x10})));
    // Goes both ways twice. Serial 0x10 is on the list only while the switch is true, so the
    // verdicts run 0, revoked, 0, revoked, 0.
    for (const bool listed : {false, true, false, true, false}) {
        *listing = listed;
        const int32_t expected = listed ? orvval::CERTIFICATE_REVOKED : 0;
        SCOPED_TRACE(listed ? "listed" : "not listed");
        EXPECT_EQ(kept->validateCertificate(*leaf, nullptr), expected);
        std::unique_ptr<ORVValidator> fresh = validatorFor(method);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->validateCertificate(*leaf, nullptr), expected);
    }
}

// --- CRLs and OCSP responses, judged by the plug-in's own classes ---

// The plug-in's classes used directly: a validator of its own, the clock pinned.
class JudgedInPlace : public PinnedClockTest<::testing::TestWithParam<bool>> {
protected:
    void SetUp() override {
        PinnedClockTest::SetUp();
        m_method.getTrustPointList().insert(certStore({&root()}));
        m_method.getKryAlgFactory().setSignatureCacheEnabled(GetParam());
        // Made after the trust points and the cache switch are set on the method it is constructed
        // from.
        m_validator = std::make_unique<ORVNativeValidator>(m_method);
        m_root = decodeCert(root());
    }
    // The validator's factory, not the one reached through m_method: judgements go through it, and
    // so does the OCSP request.
    ORVKRYAlgorithmFactory& factory() { return *m_validator->kryFactory; }

    ORVVALMethod::X509 m_method;
    // Declared after m_method and therefore destroyed before it.
    std::unique_ptr<ORVNativeValidator> m_validator;
    std::unique_ptr<ORVASNx509Certificate> m_root;
};

// Has no original, unlike CertRow: every row starts from rootCrl().
struct CrlRow {
    const char* what;
    std::function<void(ORVASNCertificateList&)> change;
    Bytes changed;
    // 0 counts as a given verdict, since the test checks for >= 0. For a CRL it means that the
    // list revokes the leaf; CRL_NOT_LISTED is the answer before the change.
    int32_t sound = -1;
};

const Bytes& goodLeaf() {
    static const Bytes der = makeCert(leafT({0x10}));
    return der;
}

std::vector<CrlRow> crlRows() {
    std::vector<CrlRow> rows;
    const Bytes& crl = rootCrl();
    // The leaf listed too, signed by the issuer: the genuine list that revokes it.
    const Bytes listing = makeCrl(rootCrlT({kRevokedSerial, kListedSerial, {0x10}}));
    // Field 5 of the signed part follows version, signature, issuer, thisUpdate and nextUpdate.
    // The index holds only while the template writes both optional fields, version and nextUpdate.
    const Bytes listingRevoked = splitSequence(splitSequence(listing)[0]).at(5);
    const Bytes listingSignature = signatureOf(listing);
    // The two templates differ in the entries alone, so the new entries with the matching
    // signature make up the issuer's genuine list, byte for byte. An answer of not listed kept
    // from before would hide a real revocation.
    rows.push_back({"revokedCertificates.read(a list with the leaf) and signatureValue.read(its "
                    "signature) after not listed",
                    [listingRevoked, listingSignature](ORVASNCertificateList& c) {
                        ASSERT_EQ(c.tbsCertList.revokedCertificates.read(view(listingRevoked)), 0);
                        ASSERT_EQ(c.signatureValue.read(view(listingSignature)), 0);
                    },
                    listing, 0});
    rows.push_back({"revokedCertificates.read(a list with the leaf)",
                    [listingRevoked](ORVASNCertificateList& c) {
                        ASSERT_EQ(c.tbsCertList.revokedCertificates.read(view(listingRevoked)), 0);
                    },
                    withTbsOf(crl, listing), -1});
    rows.push_back(
        {"signatureValue.read(garbage bits)",
         [](ORVASNCertificateList& c) { ASSERT_EQ(c.signatureValue.read(view(kGarbageBits)), 0); },
         withField(crl, 2, kGarbageBits), -1});
    CrlTemplate later = rootCrlT();
    // Moves thisUpdate back from one day to two days before kNow. The list is still current; what
    // no longer fits is the signature.
    later.thisUpdate = kNow - 2 * kDay;
    rows.push_back({"thisUpdate.set_value",
                    [](ORVASNCertificateList& c) {
                        ASSERT_EQ(c.tbsCertList.thisUpdate.set_value(kNow - 2 * kDay), 0);
                    },
                    withTbsOf(crl, makeCrl(later)), -1});
    CrlTemplate noNext = rootCrlT();
    // The field disappears from the signed part instead of becoming empty, and revokedCertificates
    // then follows thisUpdate directly.
    noNext.nextUpdate = std::nullopt;
    rows.push_back({"nextUpdate.set_present(false)",
                    [](ORVASNCertificateList& c) { c.tbsCertList.nextUpdate.set_present(false); },
                    withTbsOf(crl, makeCrl(noNext)), -1});
    return rows;
}

TEST_P(JudgedInPlace, ACrlJudgedAgainIsJudgedAsItsChangedContent) {
    auto leafObject = decodeCert(goodLeaf());
    // Borrowed, not owned: leafObject and m_root have to outlive these wrappers, which serve all
    // rows.
    ORVValCert leaf(ORVValCertRef::borrow(*leafObject), *m_validator, true);
    ORVValCert issuer(ORVValCertRef::borrow(*m_root), *m_validator, true);
    auto judge = [&](const ORVASNCertificateList& crl) {
        // A new judge for each call, so an answer that survives the change can't come from the
        // judge object.
        ORVValCRL j(crl);
        return j.validate(leaf, issuer, nullptr, nullptr, factory());
    };
    auto decodeCrl = [](const Bytes& der) {
        auto crl = std::make_unique<ORVASNCertificateList>();
        EXPECT_EQ(crl->read(view(der)), 0);
        return crl;
    };
    for (const CrlRow& row : crlRows()) {
        SCOPED_TRACE(row.what);
        auto crl = decodeCrl(rootCrl());
        const int32_t before = judge(*crl);
        // Leaf serial 0x10 is neither 0x66 nor 0x67. Each row must start from this answer to show
        // that it is given up.
        ASSERT_EQ(before, orvval::CRL_NOT_LISTED) << codeText(before);
        ASSERT_EQ(judge(*crl), before);
        row.change(*crl);
        if (::testing::Test::HasFatalFailure())
            return;
        const int32_t fresh = judge(*decodeCrl(row.changed));
        if (row.sound >= 0) {
            EXPECT_EQ(fresh, row.sound) << codeText(fresh);
        }
        EXPECT_NE(fresh, before) << "the row changes nothing a judgement sees";
        EXPECT_EQ(judge(*crl), fresh);
        EXPECT_EQ(toHex(written(*crl)), toHex(row.changed));
        EXPECT_EQ(crl->signedMemo(), nullptr) << "a memo survived the change";
    }
}

struct OcspRow {
    const char* what;
    std::function<void(ORVASNOcspResponse&)> change;
    Bytes changed;
    int32_t sound = -1;
};

// The root signs its own responses, so no delegated signer is involved. The serial must be
// goodLeaf()'s 0x10, and the window of one day on either side of kNow keeps the answer current.
OcspResponseTemplate ocspT(OcspSingle::Status status) {
    OcspResponseTemplate t;
    t.issuerCert = &root();
    t.signerCert = &root();
    t.signerKey = &pooledEc(0);
    OcspSingle s;
    s.serial = {0x10};
    s.status = status;
    s.thisUpdate = kNow - kDay;
    s.nextUpdate = kNow + kDay;
    s.revocationTime = kNow - 2 * kDay;
    t.responses = {s};
    return t;
}

TEST_P(JudgedInPlace, AnOcspResponseJudgedAgainIsJudgedAsItsChangedContent) {
    auto leaf = decodeCert(goodLeaf());
    ORVASNAlgorithmID sha1;
    ASSERT_EQ(sha1.algorithm.set_value("1.3.14.3.2.26"), 0);
    ORVASNOcspRequest request;
    // One request serves all rows, so only the response differs between two judgements.
    request.generateSingleUnsignedRequest(*leaf, *m_root, sha1, factory());
    auto judge = [&](const ORVASNOcspResponse& response) {
        return ORVValOCSP(response).validateNotRevoked(request, *leaf, *m_root, *m_validator,
                                                       factory());
    };
    auto decodeResponse = [](const Bytes& der) {
        auto r = std::make_unique<ORVASNOcspResponse>();
        EXPECT_EQ(r->read(view(der)), 0);
        return r;
    };
    const Bytes good = makeOcspResponse(ocspT(OcspSingle::Status::Good));
    const Bytes revoked = makeOcspResponse(ocspT(OcspSingle::Status::Revoked));
    // An ENUMERATED with value 3, tryLater in the OCSP response status.
    const Bytes tryLater = tlv(0x0a, {0x03});
    const Bytes basic = basicResponseOf(good);
    // The outer response stays well formed; only the signature inside the wrapped basic response
    // is replaced.
    const Bytes forged = derOctetString(withField(basic, 2, kGarbageBits));
    // Capturing by reference works here because the rows are used within this function, unlike
    // those returned by certRows().
    const std::vector<OcspRow> rows = {
        {"responseStatus.read(tryLater)",
         [&](ORVASNOcspResponse& r) { ASSERT_EQ(r.responseStatus.read(view(tryLater)), 0); },
         withField(good, 0, tryLater), -1},
        {"responseBytes->response.read(a revoked answer)",
         [&](ORVASNOcspResponse& r) {
             // read() takes the complete OCTET STRING with tag and length. The new answer carries
             // its own genuine signature, so the verdict is the revocation and not a mismatch.
             ASSERT_EQ(
                 r.responseBytes->response.read(view(derOctetString(basicResponseOf(revoked)))), 0);
         },
         revoked, orvval::CERTIFICATE_REVOKED},
        {"responseBytes->response.set_value(a forged signature)",
         [&](ORVASNOcspResponse& r) {
             // set_value() takes the content only, so tag and length are stripped first; passing
             // forged whole would wrap it twice. The expected bytes rebuild the responseBytes
             // field around the same OCTET STRING.
             r.responseBytes->response.set_value(view(tlvContent(forged)));
         },
         withField(good, 1, explicitTag(0, seq({derOid("1.3.6.1.5.5.7.48.1.1"), forged}))), -1},
        {"responseBytes.set_present(false)",
         [](ORVASNOcspResponse& r) { r.responseBytes.set_present(false); },
         seq({splitSequence(good).at(0)}), -1},
    };
    for (const OcspRow& row : rows) {
        SCOPED_TRACE(row.what);
        auto response = decodeResponse(good);
        const int32_t before = judge(*response);
        // Every row starts from a good answer, so the change is what must turn acceptance into
        // something else.
        ASSERT_EQ(before, 0) << codeText(before);
        row.change(*response);
        if (::testing::Test::HasFatalFailure())
            return;
        const int32_t fresh = judge(*decodeResponse(row.changed));
        if (row.sound >= 0) {
            EXPECT_EQ(fresh, row.sound) << codeText(fresh);
        }
        EXPECT_NE(fresh, before) << "the row changes nothing a judgement sees";
        // The request, the certificates and the validator are the same as before the change, so a
        // difference from the fresh verdict can only come from what was remembered.
        EXPECT_EQ(judge(*response), fresh);
        EXPECT_EQ(toHex(written(*response)), toHex(row.changed));
    }
}

INSTANTIATE_TEST_SUITE_P(SignatureCache, JudgedInPlace, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("on") : std::string("off");
                         });

} // namespace
