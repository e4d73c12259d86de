// The verdict report the plug-in writes into the method object, read through the loaded
// plug-in as a host reads it: for each kind of refusal the failing certificate (by position,
// subject and serial) and the check's status; a certificate revoked by OCSP through a delegated
// responder named rather than the responder, whose own validation has its section; where the
// search found no issuer; each bound that ends a search; the revocation outcome of each
// certificate; and a report that starts afresh with every call. Then the same refusals as
// orvval shows them, with the trace off, from that report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvhttp.h"
#include "orvloopback.h"
#include "orvplugintest.h"
#include "orvsearchshapes.h"
#include "orvspawn.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;
using Bound = ORVVALMethod::SearchBound;
using Report = ORVVALMethod::VerdictReport;

// These names serve twice: they go into the certificates, and the tests expect them back as
// literals such as "CN=Report Root". A changed name here needs the same change in the expected
// subjects, in the CRL issue texts and in the output expected from orvval.
const Name kRootName = dn({{"CN", "Report Root"}});
const Name kInterName = dn({{"CN", "Report Intermediate"}});
const Name kLeafName = dn({{"CN", "report.test"}});
// Carried by the good leaf, the badly signed leaf and the leaf outside the subtree, and repeated
// in the intermediate's CRL and the OCSP index. Revocation is looked up by this number, so those
// places have to agree. In hex it reads 7C0003.
const Bytes kLeafSerial = {0x7C, 0x00, 0x03};
const Bytes kResponderSerial = {0x7C, 0x00, 0xFF};

// The roles take different pool indexes so that no two share a key. If otherKey() used the index
// of interKey(), the badly signed leaf would carry a good signature and the CRL made with the
// wrong key would verify.
Key& rootKey() {
    return pooledEc(81);
}
Key& interKey() {
    return pooledEc(82);
}
Key& leafKey() {
    return pooledEc(83);
}
Key& otherKey() {
    return pooledEc(84);
}
Key& responderKey() {
    return pooledEc(85);
}

// Current for the pinned instant.
constexpr int64_t kCrlIssued = kNow - 86400;
// The CRLs run from one day before kNow to thirty days after it, in seconds, so they are current
// when a case validates at the pinned instant. The stale CRL further down sets its own dates
// instead.
constexpr int64_t kCrlNext = kNow + 30 * 86400;

// The certificates and lists of the cases, made once.
struct ReportPki {
    // The three intermediates share subject, key and serial 7C0002, so a leaf signed with
    // interKey() chains to whichever one a case puts in its store. A case adds a single variant,
    // which leaves one possible path and makes the expected count of one path tried hold.
    Bytes root, inter, expiredInter, constrainedInter, leaf, badlySignedLeaf, outsideLeaf,
        responder, rootCrl, interCrl;

    // Built on first use and kept until the program ends. The cases hand out pointers to its
    // fields, such as &get().leaf, and those stay valid because the object is never moved or
    // rebuilt.
    static const ReportPki& get() {
        static const ReportPki p;
        return p;
    }

private:
    // Variants are made by copying a finished template and changing one property, so that a
    // refusal can come from that property alone. The order matters: a copy takes over what its
    // source had been given up to that point.
    ReportPki() {
        root = makeCert(caCert(kRootName, rootKey()));
        CertTemplate i = caCert(kInterName, interKey(), &rootKey(), kRootName);
        i.serial = {0x7C, 0x00, 0x02};
        inter = makeCert(i);
        CertTemplate e = i;
        // The validity ended one day before the pinned instant. Name, key and signature stay good,
        // so the path is still found and then fails at position 2 for its dates.
        e.notAfter = kNow - 86400;
        expiredInter = makeCert(e);
        CertTemplate c = i;
        c.add(ext::nameConstraints(GeneralNames{GeneralName::dns("allowed.test")}, {}));
        constrainedInter = makeCert(c);

        CertTemplate l = endEntityCert(kLeafName, leafKey(), interKey(), kInterName);
        l.serial = kLeafSerial;
        l.add(ext::subjectAltName({GeneralName::dns("www.allowed.test")}));
        leaf = makeCert(l);
        CertTemplate bad = l;
        // The issuer name still says Report Intermediate and only the signing key differs. The
        // search therefore matches the intermediate by name and builds the full path, and the
        // fault shows up at the signature check of position 3 rather than as a dead end.
        bad.issuerKey = &otherKey();
        badlySignedLeaf = makeCert(bad);
        // Started from a new template rather than copied from l, which already carries a
        // subjectAltName. A copy would end up with two such extensions, and the case would no
        // longer test the name constraint alone.
        CertTemplate outside = endEntityCert(kLeafName, leafKey(), interKey(), kInterName);
        outside.serial = kLeafSerial;
        outside.add(ext::subjectAltName({GeneralName::dns("www.elsewhere.test")}));
        outsideLeaf = makeCert(outside);

        CertTemplate r = endEntityCert(dn({{"CN", "Report OCSP Responder"}}), responderKey(),
                                       interKey(), kInterName);
        // Differs from the leaf's serial, so a test can tell which of the two certificates a
        // report names: 7C00FF is the responder and 7C0003 the leaf.
        r.serial = kResponderSerial;
        // This key usage is what lets a responder certified by the issuing CA answer on its
        // behalf. The no-check extension below tells the validator not to look up the responder's
        // own revocation, which no source in these cases could answer.
        r.add(ext::extendedKeyUsage({"OCSPSigning"}));
        r.add(ext::ocspNoCheck());
        responder = makeCert(r);

        // Left without entries, so it settles the intermediate as not revoked. The second list,
        // issued by the intermediate, is the one that revokes the leaf.
        CrlTemplate rc;
        rc.issuer = kRootName;
        rc.issuerKey = &rootKey();
        rc.thisUpdate = kCrlIssued;
        rc.nextUpdate = kCrlNext;
        rootCrl = makeCrl(rc);
        CrlTemplate ic;
        ic.issuer = kInterName;
        ic.issuerKey = &interKey();
        ic.thisUpdate = kCrlIssued;
        ic.nextUpdate = kCrlNext;
        RevokedEntry entry;
        entry.serial = kLeafSerial;
        ic.revoked.push_back(entry);
        interCrl = makeCrl(ic);
    }
};

// The revoked leaf as a delegated responder of the intermediate answers for it.
OcspResponder& delegatedResponder() {
    // One responder serves every test that asks for it, started at the first call and kept until
    // the program ends, so url() gives the same address each time. Its index holds the leaf's
    // serial alone, hence it cannot settle the intermediate.
    static OcspResponder responder([] {
        const ReportPki& p = ReportPki::get();
        OcspResponderOptions o;
        o.caCert = p.inter;
        o.signerCert = p.responder;
        o.signerKey = &responderKey();
        o.index = {OcspIndexEntry{kLeafSerial, true, kDefaultNotBefore, "/CN=report.test"}};
        return o;
    }());
    return responder;
}

// Gives two uppercase digits per byte, high half first, with no separator: {0x7C, 0x00, 0x03}
// becomes "7C0003", and no bytes give an empty string. Comparing serials in this form makes a
// failed expectation readable.
std::string hex(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The case list is built while the tests are being registered, before the first one runs. Setup
// and target are therefore callables, so that certificates are made and the responder is started
// only when a case is run.
struct FailureCase {
    const char* title;
    // Chooses the PKIX method in place of the plain X509 one. The name constraint case sets it;
    // the other four are refused by the plain method already.
    bool pkix;
    // The method's sources and settings, and the target.
    std::function<void(ORVVALMethod::X509&)> setup;
    const Bytes* (*target)();
    int32_t status;
    size_t position; // of the failing certificate, 1 = the anchor
    std::string subject;
    Bytes serial;
};

// GoogleTest finds this overload through the argument's namespace and prints the title when a case
// fails. Without it the struct would be shown as raw bytes, so it has to stay in the same
// namespace as the type.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.title;
}

std::vector<FailureCase> failureCases() {
    using M = ORVVALMethod::X509;
    // Puts the root among the trust points and the given certificates among the sources that are
    // merely searched. The case lambdas capture this helper by copy, because they are called long
    // after this function has returned and a reference would dangle.
    auto trust = [](M& m, std::vector<const Bytes*> certs) {
        m.getTrustPointList().insert(certStore({&ReportPki::get().root}));
        m.getCertDSList().insert(certStore(certs));
    };
    return {
        {"expired intermediate", false,
         [trust](M& m) { trust(m, {&ReportPki::get().expiredInter}); },
         [] { return &ReportPki::get().leaf; }, orvval::EXPIRED, 2, "CN=Report Intermediate",
         Bytes{0x7C, 0x00, 0x02}},
        {"bad end-entity signature", false, [trust](M& m) { trust(m, {&ReportPki::get().inter}); },
         [] { return &ReportPki::get().badlySignedLeaf; }, orvval::SIGNATURE_MISMATCH, 3,
         "CN=report.test", kLeafSerial},
        {"name outside a permitted subtree", true,
         [trust](M& m) { trust(m, {&ReportPki::get().constrainedInter}); },
         [] { return &ReportPki::get().outsideLeaf; }, orvval::NAME_NOT_PERMITTED, 3,
         "CN=report.test", kLeafSerial},
        {"revoked by CRL", false,
         [trust](M& m) {
             // Both lists are needed to settle the whole path: the root's covers position 2, the
             // intermediate's covers position 3 and holds the leaf's serial.
             trust(m, {&ReportPki::get().inter});
             m.getCrlDSList().insert(
                 crlStore({ReportPki::get().rootCrl, ReportPki::get().interCrl}));
         },
         [] { return &ReportPki::get().leaf; }, orvval::CERTIFICATE_REVOKED, 3, "CN=report.test",
         kLeafSerial},
        {"revoked by OCSP through a delegated responder", false,
         [trust](M& m) {
             // The client, the responder's address and the ban on AIA addresses belong together:
             // with all three set, the leaf's status can come from this one responder and no other
             // address is tried.
             trust(m, {&ReportPki::get().inter});
             m.setOCSPHttpClient(std::make_unique<ORVHTTPClient>());
             m.setOCSPResponderURL(delegatedResponder().url());
             m.setOCSPUseAIA(false);
         },
         [] { return &ReportPki::get().leaf; }, orvval::CERTIFICATE_REVOKED, 3, "CN=report.test",
         kLeafSerial},
    };
}

class FailingPaths : public LoadedPluginTest, public ::testing::WithParamInterface<FailureCase> {};

// Each case goes through both entry points on the same validator, plain validation first. The
// second pass thus also shows that the report was replaced: if paths were added up across calls,
// pathsTried would be 2 there and not 1.
TEST_P(FailingPaths, NameTheFailingCertificateAndItsCheck) {
    const FailureCase& c = GetParam();
    std::unique_ptr<ORVVALMethod::X509> method =
        c.pkix ? std::make_unique<ORVVALMethod::PKIX>() : std::make_unique<ORVVALMethod::X509>();
    c.setup(*method);
    auto validator = validatorFor(*method);
    ASSERT_TRUE(validator);
    auto target = decodeCert(*c.target());
    for (bool build : {false, true}) {
        SCOPED_TRACE(build ? "buildCertificateChain" : "validateCertificate");
        int32_t status = 0;
        if (build) {
            // The caller owns the returned chain and frees it at once, since only the status
            // matters here. After a refusal the pointer may be null, and delete accepts that.
            auto [chain, s] = validator->buildCertificateChain(*target, nullptr);
            delete chain;
            status = s;
        } else {
            status = validator->validateCertificate(*target, nullptr);
        }
        EXPECT_EQ(status, c.status) << codeText(status);
        // Taken after the call and through the validator's own method, which is where the outcome
        // is written. The local method object only supplied the settings.
        const Report& report = validator->getValidationMethod().getVerdictReport();
        // Root, intermediate and leaf take positions 1, 2 and 3. The size is asserted rather than
        // expected because front() and back() on an empty path would be undefined behaviour.
        ASSERT_EQ(report.path.size(), 3u);
        EXPECT_EQ(report.path.front().subject(), "CN=Report Root");
        EXPECT_EQ(report.path.back().subject(), "CN=report.test");
        EXPECT_EQ(report.failedPosition, c.position);
        EXPECT_EQ(report.failedStatus, c.status) << codeText(report.failedStatus);
        // Asserted non-null below before it is used. Its position, subject and serial are compared
        // separately because the subject alone would not tell apart two certificates issued to the
        // same name.
        const Report::Certificate* failed = report.failedCertificate();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->position, c.position);
        EXPECT_EQ(failed->subject(), c.subject);
        EXPECT_EQ(hex(failed->serial()), hex(c.serial));
        // After the failed path the search backs up: the path reported stays the one that
        // failed, whatever dead end follows.
        EXPECT_EQ(report.pathsTried, 1u);
        EXPECT_EQ(report.boundReached, Bound::NONE);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingPaths, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) {
                             // GoogleTest does not accept spaces in a parameter's name, so just
                             // letters and digits are kept: "revoked by CRL" turns into
                             // "revokedbyCRL". Titles must still differ after this, as duplicate
                             // names are refused. The cast keeps isalnum defined for negative char
                             // values.
                             std::string name;
                             for (const char* p = info.param.title; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

class VerdictReport : public LoadedPluginTest {
protected:
    ORVVALMethod::X509 method;

    // Leaves revocation unconfigured. A test adds its CRLs or its responder afterwards, and does
    // so before validatorFor() is called, so that the validator sees the complete settings.
    void trustRootAndIntermediate() {
        method.getTrustPointList().insert(certStore({&ReportPki::get().root}));
        method.getCertDSList().insert(certStore({&ReportPki::get().inter}));
    }
    // The leaf's status asked of the delegated responder alone, which says revoked.
    void askTheDelegatedResponder() {
        method.setOCSPHttpClient(std::make_unique<ORVHTTPClient>());
        method.setOCSPResponderURL(delegatedResponder().url());
        method.setOCSPUseAIA(false);
    }
};

TEST_F(VerdictReport, ByOcspTheRevokedCertificateIsNamedAndTheResponderHasItsOwnSection) {
    trustRootAndIntermediate();
    askTheDelegatedResponder();
    auto validator = validatorFor(method);
    ASSERT_TRUE(validator);
    ASSERT_EQ(validator->validateCertificate(*decodeCert(ReportPki::get().leaf), nullptr),
              orvval::CERTIFICATE_REVOKED);
    const Report& report = validator->getValidationMethod().getVerdictReport();
    ASSERT_NE(report.failedCertificate(), nullptr);
    EXPECT_EQ(hex(report.failedCertificate()->serial()), hex(kLeafSerial));
    // The leaf's revocation: settled by OCSP.
    ASSERT_FALSE(report.revocation.empty());
    // Revocation entries follow the path from the anchor's side, so the last one belongs to the
    // leaf at position 3.
    const Report::Revocation& leaf = report.revocation.back();
    EXPECT_EQ(leaf.certificate.position, 3u);
    EXPECT_EQ(leaf.source, Report::RevocationSource::OCSP);
    EXPECT_TRUE(leaf.determined);
    EXPECT_EQ(leaf.status, orvval::CERTIFICATE_REVOKED);
    EXPECT_THAT(leaf.sourcesTried,
                ::testing::Contains("OCSP responder " + delegatedResponder().url()));
    // The responder's validation: its own path, ending in the responder, which validated.
    ASSERT_EQ(report.responders.size(), 1u);
    // A responder's section has the same type as the report that holds it, so its path and failure
    // are read in the same way. Here the path ends in serial 7C00FF, and a failedPosition of 0
    // means that no certificate failed.
    const Report& nested = report.responders.front();
    ASSERT_FALSE(nested.path.empty());
    EXPECT_EQ(hex(nested.path.back().serial()), hex(kResponderSerial));
    EXPECT_EQ(nested.failedPosition, 0u);
}

TEST_F(VerdictReport, RevocationOutcomesOfEachCertificateWithTheirReasons) {
    trustRootAndIntermediate();
    // The root's CRL only: the intermediate is settled, the leaf is not.
    method.getCrlDSList().insert(crlStore({ReportPki::get().rootCrl}));
    auto validator = validatorFor(method);
    ASSERT_TRUE(validator);
    // With the default settings an undetermined status is recorded but does not refuse the
    // certificate, so the result is 0 although nothing settles the leaf.
    ASSERT_EQ(validator->validateCertificate(*decodeCert(ReportPki::get().leaf), nullptr), 0);
    const Report& report = validator->getValidationMethod().getVerdictReport();
    EXPECT_EQ(report.failedPosition, 0u);
    // Two entries for a path of three: positions 2 and 3 are reported, and the anchor at position
    // 1 gets none.
    ASSERT_EQ(report.revocation.size(), 2u);
    const Report::Revocation& inter = report.revocation[0];
    EXPECT_EQ(inter.certificate.position, 2u);
    EXPECT_EQ(inter.certificate.subject(), "CN=Report Intermediate");
    EXPECT_TRUE(inter.checked);
    EXPECT_TRUE(inter.determined);
    EXPECT_EQ(inter.source, Report::RevocationSource::CRL);
    EXPECT_TRUE(inter.issues.empty());
    const Report::Revocation& leaf = report.revocation[1];
    EXPECT_EQ(leaf.certificate.position, 3u);
    EXPECT_TRUE(leaf.checked);
    EXPECT_FALSE(leaf.determined);
    EXPECT_EQ(leaf.source, Report::RevocationSource::NONE);
    ASSERT_EQ(leaf.issues.size(), 1u);
    EXPECT_EQ(leaf.issues[0].problem, Report::RevocationProblem::NO_CRL_FOUND);
    EXPECT_EQ(leaf.issues[0].text,
              "no CRL issued by CN=Report Intermediate was found in the CRL sources");
}

TEST_F(VerdictReport, ADeadEndNamesTheCertificateAndTheNameLookedFor) {
    // The root is the sole certificate on offer. The leaf names Report Intermediate as its issuer
    // and nothing carries that subject, so the search stops before any path is complete. That is
    // why the path is empty and the count of paths tried is 0.
    method.getTrustPointList().insert(certStore({&ReportPki::get().root}));
    auto validator = validatorFor(method);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->validateCertificate(*decodeCert(ReportPki::get().leaf), nullptr),
              orvval::NO_CHAIN);
    const Report& report = validator->getValidationMethod().getVerdictReport();
    EXPECT_TRUE(report.path.empty());
    EXPECT_EQ(report.pathsTried, 0u);
    ASSERT_TRUE(report.deadEnd);
    EXPECT_EQ(report.deadEndCertificate.subject(), "CN=report.test");
    EXPECT_EQ(hex(report.deadEndCertificate.serial()), hex(kLeafSerial));
    EXPECT_EQ(report.deadEndCertificate.issuer(), "CN=Report Intermediate");
}

TEST_F(VerdictReport, EveryCallStartsAfresh) {
    trustRootAndIntermediate();
    askTheDelegatedResponder();
    auto validator = validatorFor(method);
    ASSERT_TRUE(validator);
    ASSERT_EQ(validator->validateCertificate(*decodeCert(ReportPki::get().leaf), nullptr),
              orvval::CERTIFICATE_REVOKED);
    // The first call has to leave something behind, or finding an empty list after the second call
    // would prove nothing.
    ASSERT_FALSE(validator->getValidationMethod().getVerdictReport().responders.empty());
    // A chain given whole, the anchor alone: nothing of the call before remains.
    ORVASNCertificateContainer chain = certChain({&ReportPki::get().root});
    EXPECT_EQ(validator->validateCertificateChain(chain), 0);
    const Report& report = validator->getValidationMethod().getVerdictReport();
    EXPECT_EQ(report.pathsTried, 1u);
    ASSERT_EQ(report.path.size(), 1u);
    EXPECT_EQ(report.failedPosition, 0u);
    EXPECT_TRUE(report.responders.empty());
    EXPECT_TRUE(report.revocation.empty());
    EXPECT_FALSE(report.deadEnd);
}

TEST_F(VerdictReport, AChainGivenWholeNamesItsFailingCertificate) {
    auto validator = [&] {
        method.getTrustPointList().insert(certStore({&ReportPki::get().root}));
        return validatorFor(method);
    }();
    ASSERT_TRUE(validator);
    // The chain is passed anchor first, so a certificate's position is its index plus one: the
    // expired intermediate at index 1 is reported as position 2. No intermediate is put in a
    // store, since the chain brings its own.
    ORVASNCertificateContainer chain =
        certChain({&ReportPki::get().root, &ReportPki::get().expiredInter, &ReportPki::get().leaf});
    EXPECT_EQ(validator->validateCertificateChain(chain), orvval::EXPIRED);
    const Report& report = validator->getValidationMethod().getVerdictReport();
    EXPECT_EQ(report.failedPosition, 2u);
    ASSERT_NE(report.failedCertificate(), nullptr);
    EXPECT_EQ(report.failedCertificate()->subject(), "CN=Report Intermediate");
}

// --- why a certificate's revocation stayed undetermined ---------------------------------------

// A responder the intermediate certified without id-kp-OCSPSigning: no authority to answer.
OcspResponder& unauthorisedResponder() {
    // Differs from the delegated responder in its certificate, which the same intermediate signed
    // but which lacks the OCSPSigning usage. The answer is signed with the matching key, so what
    // is turned down is the authority and not the signature.
    static OcspResponder responder([] {
        const ReportPki& p = ReportPki::get();
        CertTemplate r = endEntityCert(dn({{"CN", "Report Server, not a responder"}}),
                                       responderKey(), interKey(), kInterName);
        r.serial = {0x7C, 0x00, 0xFE};
        OcspResponderOptions o;
        o.caCert = p.inter;
        o.signerCert = makeCert(r);
        o.signerKey = &responderKey();
        // The index says that the leaf is not revoked. Were this answer accepted, the status would
        // be 0 all the same, but the leaf would count as determined and the test would notice.
        o.index = {OcspIndexEntry{kLeafSerial, false, 0, "/CN=report.test"}};
        return o;
    }());
    return responder;
}

// Problem and text must be found in the same issue of the leaf, so a right code with a wrong
// explanation does not pass.
struct ReasonCase {
    const char* title;
    std::function<void(ORVVALMethod::X509&)> setup;
    Report::RevocationProblem problem;
    std::string text; // a part of the issue's text
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.title;
}

// Points the method at a single responder. AIA lookups are off so that the reason recorded comes
// from this address and not from one named in a certificate.
void askOcsp(ORVVALMethod::X509& m, const std::string& url) {
    m.setOCSPHttpClient(std::make_unique<ORVHTTPClient>());
    m.setOCSPResponderURL(url);
    m.setOCSPUseAIA(false);
}

// In all of these cases the leaf validates with status 0 and its revocation stays open; what
// differs is the reason recorded. The CRL cases also supply the root's list, which keeps the
// intermediate settled.
std::vector<ReasonCase> reasonCases() {
    using M = ORVVALMethod::X509;
    using P = Report::RevocationProblem;
    return {
        {"no CRL of the issuer",
         [](M& m) { m.getCrlDSList().insert(crlStore({ReportPki::get().rootCrl})); },
         P::NO_CRL_FOUND, "no CRL issued by CN=Report Intermediate was found in the CRL sources"},
        {"only a stale CRL",
         [](M& m) {
             // Signed with the right key and issued in the right name, so its age is the one thing
             // against it: it was issued sixty days before the pinned instant and fell due for
             // replacement thirty days before it.
             CrlTemplate stale;
             stale.issuer = kInterName;
             stale.issuerKey = &interKey();
             stale.thisUpdate = kNow - 60 * 86400;
             stale.nextUpdate = kNow - 30 * 86400;
             m.getCrlDSList().insert(crlStore({ReportPki::get().rootCrl, makeCrl(stale)}));
         },
         P::CRL_STALE, "past their next update (stale)"},
        {"a CRL signed by another key",
         [](M& m) {
             // The issuer name and dates are good but the key is not the intermediate's, so the
             // list is found and then rejected. The expected text stops after "issued ", which
             // leaves the rest of the message unpinned.
             CrlTemplate forged;
             forged.issuer = kInterName;
             forged.issuerKey = &otherKey();
             forged.thisUpdate = kCrlIssued;
             forged.nextUpdate = kCrlNext;
             m.getCrlDSList().insert(crlStore({ReportPki::get().rootCrl, makeCrl(forged)}));
         },
         P::CRL_REJECTED, "a CRL of CN=Report Intermediate issued "},
        {"a responder without authority", [](M& m) { askOcsp(m, unauthorisedResponder().url()); },
         P::RESPONDER_NOT_AUTHORISED,
         "is not signed by a responder authorised for the certificate"},
        {"a responder that cannot be reached",
         [](M& m) {
             // Static because setup returns before the validator connects. A local object would be
             // gone by then, and the port could have passed to some other program.
             static LoopbackPort closed;
             askOcsp(m, "http://127.0.0.1:" + std::to_string(closed.port()) + "/");
         },
         P::FETCH_FAILED, "cannot connect to"},
        {"no network fetch allowed",
         [](M& m) {
             // This responder would report the leaf as revoked if it were asked. A limit of 0
             // stops the request from being made, so the outcome is undetermined and not a
             // refusal.
             askOcsp(m, delegatedResponder().url());
             m.setMaxFetches(0);
         },
         P::NETWORK_BUDGET_SPENT, "network fetch limit of 0 reached"},
    };
}

class UndeterminedReasons : public LoadedPluginTest,
                            public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(UndeterminedReasons, TheLeafsOutcomeSaysWhy) {
    const ReasonCase& c = GetParam();
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore({&ReportPki::get().root}));
    method.getCertDSList().insert(certStore({&ReportPki::get().inter}));
    c.setup(method);
    auto validator = validatorFor(method);
    ASSERT_TRUE(validator);
    EXPECT_EQ(validator->validateCertificate(*decodeCert(ReportPki::get().leaf), nullptr), 0);
    const ORVVALMethod::OBJECT& after = validator->getValidationMethod();
    EXPECT_TRUE(after.isRevocationUndetermined());
    const Report& report = after.getVerdictReport();
    ASSERT_FALSE(report.revocation.empty());
    const Report::Revocation& leaf = report.revocation.back();
    EXPECT_EQ(leaf.certificate.position, 3u);
    EXPECT_TRUE(leaf.checked);
    EXPECT_FALSE(leaf.determined);
    EXPECT_EQ(leaf.source, Report::RevocationSource::NONE);
    // Several issues may be recorded for one certificate, so one match among them is enough. The
    // texts are gathered on the side so that a failure shows what was reported instead.
    bool found = false;
    std::string all;
    for (const auto& issue : leaf.issues) {
        all += issue.text + "\n";
        found =
            found || (issue.problem == c.problem && issue.text.find(c.text) != std::string::npos);
    }
    EXPECT_TRUE(found) << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, UndeterminedReasons, ::testing::ValuesIn(reasonCases()),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.title; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// --- the bound that ended a search ----------------------------------------------------------

struct BoundCase {
    // Used unchanged as the test's name, unlike the titles of the other case types, so it must be
    // made of characters GoogleTest accepts there, without spaces.
    const char* title;
    // A callable, so that a large shape is made when its test runs and not while the tests are
    // being registered.
    std::function<SearchShape()> shape;
    std::function<void(ORVVALMethod::X509&)> settings;
    Bound bound;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.title;
}

class Bounds : public LoadedPluginTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(Bounds, TheReportNamesTheBoundThatEndedTheSearch) {
    const BoundCase& c = GetParam();
    const SearchShape shape = c.shape();
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore(shape.anchorPointers()));
    method.getCertDSList().insert(certStore(shape.certificatePointers()));
    c.settings(method);
    auto validator = validatorFor(method);
    ASSERT_TRUE(validator);
    // Any refusal will do here. The point of the test is which bound ended the search, and both
    // ways of reading it must agree.
    EXPECT_NE(validator->validateCertificate(*decodeCert(shape.target), nullptr), 0);
    const ORVVALMethod::OBJECT& after = validator->getValidationMethod();
    EXPECT_EQ(after.getVerdictReport().boundReached, c.bound);
    EXPECT_EQ(after.getSearchBoundReached(), c.bound);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bounds,
    ::testing::Values(BoundCase{"signatures", [] { return badCopiesShape(800); },
                                [](ORVVALMethod::X509& m) { m.setMaxSignatures(1); },
                                Bound::SIGNATURES},
                      BoundCase{"candidates", [] { return meshShape(7); },
                                [](ORVVALMethod::X509& m) { m.setMaxCandidates(1000); },
                                Bound::CANDIDATES},
                      BoundCase{"depth",
                                [] {
                                    // Root, one intermediate and leaf: a chain that validates
                                    // under the default limits. A depth of 0 leaves no room for
                                    // even one intermediate, so that bound is what stops the
                                    // search.
                                    const ReportPki& p = ReportPki::get();
                                    SearchShape s;
                                    s.name = "one intermediate";
                                    s.target = p.leaf;
                                    s.anchors = {p.root};
                                    s.certificates = {p.inter};
                                    return s;
                                },
                                [](ORVVALMethod::X509& m) { m.setMaxDepth(0); }, Bound::DEPTH}),
    [](const auto& info) { return std::string(info.param.title); });

// --- through orvval ---------------------------------------------------------------------------

// The fixture's files, written once.
struct ReportFiles {
    // Deleted together with its files when the object goes, which for the shared instance is at
    // the end of the program. The paths given out by at() therefore stay usable in every test.
    TempDir dir;
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }

    static const ReportFiles& get() {
        static const ReportFiles f;
        return f;
    }

private:
    ReportFiles() {
        const ReportPki& p = ReportPki::get();
        // The names to the left are what the cases write after "@", so renaming a file here means
        // changing the options and targets that refer to it.
        const std::pair<const char*, const Bytes*> certs[] = {
            {"root.pem", &p.root},
            {"inter.pem", &p.inter},
            {"expired-inter.pem", &p.expiredInter},
            {"constrained-inter.pem", &p.constrainedInter},
            {"leaf.pem", &p.leaf},
            {"badly-signed-leaf.pem", &p.badlySignedLeaf},
            {"outside-leaf.pem", &p.outsideLeaf}};
        for (const auto& [name, der] : certs)
            dir.write(name, pemEncode(*der, "CERTIFICATE"));
        dir.write("root.crl", pemEncode(p.rootCrl, "X509 CRL"));
        dir.write("inter.crl", pemEncode(p.interCrl, "X509 CRL"));
    }
};

// The last three strings are compared with the tool's output character for character, which is why
// the serial is given as hex text and not as bytes.
struct OrvvalCase {
    const char* title;
    std::string target;
    std::vector<std::string> options; // "@name" is a fixture file, "@OCSP" the responder's URL
    int32_t status;
    int position;
    std::string subject;
    std::string serial;
    const char* check;
};

void PrintTo(const OrvvalCase& c, std::ostream* os) {
    *os << c.title;
}

std::vector<std::string> orvvalArgs(const OrvvalCase& c) {
    // The time given has to match the pinned instant the certificates were made for: late enough
    // for the expired intermediate to have ended, and inside the thirty-one days in which the CRLs
    // are current.
    std::vector<std::string> args = {"verify",  ReportFiles::get().at(c.target),
                                     "--trust", ReportFiles::get().at("root.pem"),
                                     "--at",    "2030-01-01T00:00:00Z"};
    for (const auto& o : c.options)
        args.push_back(o == "@OCSP"           ? delegatedResponder().url()
                       : o.rfind('@', 0) == 0 ? ReportFiles::get().at(o.substr(1))
                                              : o);
    return args;
}

class OrvvalRefusals : public ::testing::TestWithParam<OrvvalCase> {};

TEST_P(OrvvalRefusals, TextAndJsonNameTheFailingCertificateAndItsCheck) {
    const OrvvalCase& c = GetParam();
    const std::vector<std::string> args = orvvalArgs(c);
    const RunResult text = runOrvval(args);
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    EXPECT_THAT(text.out, ::testing::StartsWith(orvvalStatusLine(c.status)));
    // The line breaks at both ends make this match a whole line, for example "failed: the validity
    // period check of certificate 2 of 3: CN=Report Intermediate, serial 7C0002".
    EXPECT_THAT(text.out,
                ::testing::HasSubstr("\nfailed: the " + std::string(c.check) +
                                     " check of certificate " + std::to_string(c.position) +
                                     " of 3: " + c.subject + ", serial " + c.serial + "\n"))
        << text.out;
    EXPECT_THAT(text.out, ::testing::HasSubstr("\n  paths tried: 1\n"));

    std::vector<std::string> json = args;
    json.push_back("--json");
    const RunResult j = runOrvval(json);
    // The query is a Python expression and its result comes back as Python prints a tuple. The
    // expected string is built to that form, with single quotes round the texts and none round the
    // two numbers.
    EXPECT_EQ(jsonQuery(j.out, "d['failure']['position'], d['failure']['subject'], "
                               "d['failure']['serial'], d['failure']['check'], "
                               "d['failure']['status']"),
              "(" + std::to_string(c.position) + ", '" + c.subject + "', '" + c.serial + "', '" +
                  c.check + "', " + std::to_string(c.status) + ")")
        << j.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrvvalRefusals,
    ::testing::Values(OrvvalCase{"expired intermediate",
                                 "leaf.pem",
                                 {"--certs", "@expired-inter.pem"},
                                 orvval::EXPIRED,
                                 2,
                                 "CN=Report Intermediate",
                                 "7C0002",
                                 "validity period"},
                      OrvvalCase{"bad end-entity signature",
                                 "badly-signed-leaf.pem",
                                 {"--certs", "@inter.pem"},
                                 orvval::SIGNATURE_MISMATCH,
                                 3,
                                 "CN=report.test",
                                 "7C0003",
                                 "signature"},
                      OrvvalCase{"name outside a permitted subtree",
                                 "outside-leaf.pem",
                                 {"--method", "pkix", "--certs", "@constrained-inter.pem"},
                                 orvval::NAME_NOT_PERMITTED,
                                 3,
                                 "CN=report.test",
                                 "7C0003",
                                 "name constraints"},
                      OrvvalCase{
                          "revoked by CRL",
                          "leaf.pem",
                          {"--certs", "@inter.pem", "--crls", "@root.crl", "--crls", "@inter.crl"},
                          orvval::CERTIFICATE_REVOKED,
                          3,
                          "CN=report.test",
                          "7C0003",
                          "revocation"},
                      // The responder's own validation runs inside the leaf's: the leaf is named,
                      // not the responder (serial 7C00FF).
                      OrvvalCase{"revoked by OCSP through a delegated responder",
                                 "leaf.pem",
                                 {"--certs", "@inter.pem", "--ocsp-url", "@OCSP", "--no-cdp-urls"},
                                 orvval::CERTIFICATE_REVOKED,
                                 3,
                                 "CN=report.test",
                                 "7C0003",
                                 "revocation"}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.title; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

TEST(OrvvalReport, TheOcspResponderValidatedHasItsOwnSection) {
    // Only the target and the options are read by orvvalArgs(), so the expected results are left
    // as zeros and empty strings.
    OrvvalCase c{"", "leaf.pem", {"--certs", "@inter.pem", "--ocsp-url", "@OCSP", "--json"},
                 0,  0,          "",
                 "", ""};
    const RunResult j = runOrvval(orvvalArgs(c));
    // Collects one value per responder section, so the lists also show that there is exactly one.
    // Its path ends in 7C00FF, and it has no failure entry, which is how JSON shows that the
    // responder validated.
    EXPECT_EQ(jsonQuery(j.out, "[r['path'][-1]['serial'] for r in d['ocspResponders']], "
                               "['failure' in r for r in d['ocspResponders']]"),
              "(['7C00FF'], [False])")
        << j.out;
    // The responder knows nothing of the intermediate: only the leaf is settled, by OCSP.
    EXPECT_EQ(jsonQuery(j.out, "[(r['position'], r['source'], r['determined']) for r in "
                               "d['revocation']]"),
              "[(2, 'none', False), (3, 'ocsp', True)]")
        << j.out;
}

TEST(OrvvalReport, ADeadEndAndEachBoundInTextAndJson) {
    const ReportFiles& f = ReportFiles::get();
    // No --certs here, so the intermediate cannot be found and the first run ends in a dead end.
    // The depth run below starts from the same arguments and adds the intermediate, so that the
    // limit and not the search for an issuer is what stops it.
    const std::vector<std::string> base = {
        "verify", f.at("leaf.pem"), "--trust", f.at("root.pem"), "--at", "2030-01-01T00:00:00Z"};
    const RunResult dead = runOrvval(base);
    EXPECT_THAT(dead.out, ::testing::HasSubstr("failed: no issuer found for CN=report.test, "
                                               "serial 7C0003\n  looked for: CN=Report "
                                               "Intermediate\n  paths tried: 0\n"))
        << dead.out;

    std::vector<std::string> depth = base;
    // A bare "@" stands for the path of inter.pem in this loop alone; these arguments do not pass
    // through orvvalArgs().
    for (const char* o : {"--certs", "@", "--max-depth", "0", "--json"})
        depth.push_back(std::string(o) == "@" ? f.at("inter.pem") : o);
    const RunResult d = runOrvval(depth);
    EXPECT_EQ(jsonQuery(d.out, "d['searchBoundReached'], len(d['searchBounds'])"), "('depth', 1)")
        << d.out;

    // Declared outside the loop and shared by both shapes. The bound's name at the front of each
    // file name keeps the second shape from overwriting the files of the first.
    TempDir shapes;
    struct Shaped {
        SearchShape shape;
        std::vector<std::string> options;
        const char* bound;
    };
    for (const Shaped& s : {Shaped{badCopiesShape(800), {"--max-signatures", "1"}, "signatures"},
                            Shaped{meshShape(7), {"--max-candidates", "1000"}, "candidates"}}) {
        SCOPED_TRACE(s.bound);
        std::string anchors, certs;
        // The PEM blocks are joined one after another, so a single file hands the tool a whole set
        // of certificates.
        for (const Bytes& a : s.shape.anchors)
            anchors += pemEncode(a, "CERTIFICATE");
        for (const Bytes& b : s.shape.certificates)
            certs += pemEncode(b, "CERTIFICATE");
        std::vector<std::string> args = {
            "verify",
            shapes.write(std::string(s.bound) + "-target.pem",
                         pemEncode(s.shape.target, "CERTIFICATE")),
            "--trust",
            shapes.write(std::string(s.bound) + "-anchors.pem", anchors),
            "--certs",
            shapes.write(std::string(s.bound) + "-certs.pem", certs)};
        args.insert(args.end(), s.options.begin(), s.options.end());
        const RunResult text = runOrvval(args);
        // The match ends at the opening bracket, so the details printed after the bound's name can
        // change without breaking the test.
        EXPECT_THAT(text.out,
                    ::testing::HasSubstr("\nsearch cut short: " + std::string(s.bound) + " ("))
            << text.out;
        args.push_back("--json");
        const RunResult j = runOrvval(args);
        EXPECT_EQ(jsonQuery(j.out, "d['searchBoundReached']"), s.bound) << j.out;
    }
}

} // namespace
