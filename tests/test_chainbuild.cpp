// Path building through the plug-in's public operations: where issuer candidates come from and
// in which order, backtracking after dead ends and failed paths, the issuer-matching rules, key
// rollover, the bounds that keep a search finite, and the trace of the search.
#include <openssl/x509v3.h> // before the fixtures, which use GENERAL_NAME

#include "asnutility.h"
#include "asnx509.h"
#include "orvasntest.h"
#include "orvcmsglobal.h"
#include "orvdatasource.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvforwardingds.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Log = std::vector<std::string>;

// A data source that writes each subject lookup ("<label>:<name>") into a log shared with its
// copies, so the validator's private copy reports to the test; it may fail every lookup.
class RecordingDataSource : public ForwardingDataSource {
public:
    // The log is held through a shared_ptr, so its entries stay readable after the validator and
    // its copies are gone. A null log is not allowed, because each subject lookup writes to it
    // unconditionally.
    RecordingDataSource(std::unique_ptr<ORVDataSource> inner, std::string label,
                        std::shared_ptr<Log> log, bool fails = false)
        : ForwardingDataSource(std::move(inner)), m_label(std::move(label)), m_log(std::move(log)),
          m_fails(fails) {}

    // Copies the inner source but hands on the same log pointer, so lookups made on the copy show
    // up in the test's log. The failure flag goes along too, so a source that fails still fails
    // once copied.
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<RecordingDataSource>(inner().copy(), m_label, m_log, m_fails);
    }
    // Logs the name before it decides whether to fail, so a lookup that throws is counted like one
    // that answers. FailingTrustPointIsSkippedAndTheNextOneAsked relies on this to see that the
    // failing source really was asked.
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name& n) override {
        // The rendering must agree with rendered() below, because the tests compare log entries as
        // whole strings.
        m_log->push_back(m_label + ":" + ORVASNUtility::getRFC2253String(n, false, 5).str());
        if (m_fails)
            ORV_THROW(ORVException, orverr::FILE_ERROR, "recording source " + m_label + " fails");
        return inner().lookupBySubject(n);
    }
    ORVString describe() const override { return "recording data source " + m_label; }

private:
    std::string m_label;
    std::shared_ptr<Log> m_log;
    bool m_fails;
};

// Puts O before CN. RFC 2253 text starts with the last component, which is why rendered() gives
// the reverse: named("CA") appears in logs and traces as "CN=CA,O=Chain Tests". As rendered()
// escapes nothing, the CN must not contain characters such as a comma.
Name named(const std::string& cn) {
    return dn({{"O", "Chain Tests"}, {"CN", cn}});
}
std::string rendered(const std::string& cn) {
    return "CN=" + cn + ",O=Chain Tests";
}

// The usual hierarchy (root, CA, leaf) with the variants the tests swap in.
struct Pki {
    // The keys have to be declared ahead of the certificates, since default member initializers
    // run in declaration order and the certificates use the keys. The pool numbers used in this
    // file (30 to 38, 40 and 41, 50 to 56, 60 to 90, 100 to 135) don't overlap between groups of
    // tests, so no two authorities share a key unless a test asks for it.
    Key& rootKey = pooledEd25519(30);
    Key& caKey = pooledEd25519(31);
    Key& eeKey = pooledEd25519(32);
    Key& otherKey = pooledEd25519(33);
    Bytes root = makeCert(caCert(named("Root"), rootKey));
    Bytes ca = makeCert(caCert(named("CA"), caKey, &rootKey, named("Root")));
    Bytes ee = makeCert(endEntityCert(named("Leaf"), eeKey, caKey, named("CA")));
    // Same name and key as ca, but expired.
    Bytes expiredCa = [this] {
        CertTemplate expired = caCert(named("CA"), caKey, &rootKey, named("Root"));
        // A serial of its own keeps this certificate distinct from ca, which has the same issuer.
        expired.serial = {0x2a};
        // One day (86400 seconds) before the tests' reference time. Nothing else that matching
        // looks at changes, so the search accepts this CA as an issuer and only path validation
        // rejects it.
        expired.notAfter = kNow - 86400;
        return makeCert(expired);
    }();
};

// Loads the plug-in for each test (and unloads it after), as a host does.
class ChainBuildTest : public LoadedPluginTest {
protected:
    using LoadedPluginTest::validatorFor;
    // Shorthand for one trust point and one certificate source. An empty trusted list adds no
    // trust point at all, which is different from adding one that holds nothing: the first test
    // depends on that. The using-declaration above keeps the base class overload visible, which
    // this one would otherwise hide and which it calls at the end.
    std::unique_ptr<ORVValidator> validatorFor(const std::vector<const Bytes*>& trusted,
                                               const std::vector<const Bytes*>& certs) {
        ORVVALMethod::X509 method;
        if (!trusted.empty())
            method.getTrustPointList().insert(certStore(trusted));
        method.getCertDSList().insert(certStore(certs));
        return validatorFor(method);
    }

    // Outcome of one build, with the chain as encoded bytes so that it can be compared directly
    // with the certificates a test has made.
    struct Built {
        int32_t status;
        std::vector<Bytes> chain; // anchor first
    };
    // Runs one search and re-encodes the result, so the comparison covers whole certificates and
    // not just names. The extra list stays the caller's and may be null.
    static Built build(ORVValidator& validator, const Bytes& target,
                       const ORVASNCertificateContainer* extra = nullptr) {
        auto cert = decodeCert(target);
        auto [chain, status] = validator.buildCertificateChain(*cert, extra);
        // The chain comes back as a raw pointer that the caller must free, so it is wrapped before
        // any check can be made on it.
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        Built out{status, {}};
        // Checked for every build in this file: a chain is returned exactly when the status is 0.
        // A failed build therefore leaves the chain in the result empty.
        EXPECT_EQ(owned == nullptr, status != 0);
        if (owned)
            for (size_t i = 0; i < owned->size(); ++i)
                out.chain.push_back(encode(*(*owned)[i]));
        return out;
    }

    ORVLibHandle handle = nullptr;
    ORVLibEntry entry = nullptr;
    Pki pki;
};

// --- anchors ---

TEST_F(ChainBuildTest, WithoutTrustPointsASelfSignedRootFoundAnywhereEndsThePath) {
    ORVASNCertificateContainer extraRoot;
    extraRoot.push_back(decodeCert(pki.root));
    struct Case {
        const char* what;
        std::vector<const Bytes*> certs;
        const ORVASNCertificateContainer* extra;
    } cases[] = {
        {"root in a certificate source", {&pki.ca, &pki.root}, nullptr},
        {"root supplied by the caller", {&pki.ca}, &extraRoot},
    };
    // In both cases the trust list is empty, so the path can end only at the self-signed root. It
    // must come out the same whether that root is looked up in a source or handed in by the
    // caller.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto validator = validatorFor({}, c.certs);
        Built built = build(*validator, pki.ee, c.extra);
        EXPECT_EQ(built.status, 0);
        EXPECT_THAT(built.chain, ElementsAre(pki.root, pki.ca, pki.ee));
    }
}

TEST_F(ChainBuildTest, UntrustedSelfSignedRootIsADeadEndAndTheSearchBacktracks) {
    // The rogue root carries the trusted root's name, so that the certificate it issued is no
    // less likely an issuer than the one the trust point issued, and is tried first as stored.
    Key& rogueKey = pooledEd25519(34);
    Bytes rogueRoot = makeCert(caCert(named("Root"), rogueKey));
    CertTemplate viaRogue = caCert(named("CA"), pki.caKey, &rogueKey, named("Root"));
    viaRogue.serial = {0x07};
    Bytes caViaRogue = makeCert(viaRogue);

    auto validator = validatorFor({&pki.root}, {&caViaRogue, &pki.ca, &rogueRoot});
    TraceCapture capture;
    Built built = build(*validator, pki.ee);
    EXPECT_EQ(built.status, 0);
    EXPECT_THAT(built.chain, ElementsAre(pki.root, pki.ca, pki.ee));
    EXPECT_TRUE(capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE,
                            "Failed to find certificate with subjectName: " + rendered("Root")));
}

TEST_F(ChainBuildTest, SelfSignedTargetThatIsNoAnchorIsAnImmediateDeadEnd) {
    Bytes lonely = makeCert(caCert(named("Lonely"), pooledEd25519(35)));
    // A certificate that would otherwise be a candidate issuer of it.
    Bytes lonelyOther =
        makeCert(caCert(named("Lonely"), pooledEd25519(36), &pki.rootKey, named("Root")));
    // Both sources write to one log, so it shows the order of lookups across them and also that
    // the certificate source stayed silent.
    auto log = std::make_shared<Log>();
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(
        std::make_unique<RecordingDataSource>(certStore({&pki.root}), "tp", log));
    method.getCertDSList().insert(
        std::make_unique<RecordingDataSource>(certStore({&lonelyOther}), "ds", log));
    auto validator = validatorFor(method);

    TraceCapture capture;
    EXPECT_EQ(build(*validator, lonely).status, orvval::NO_CHAIN);
    // Only the anchor test asked anything; no issuer was searched for.
    EXPECT_THAT(*log, ElementsAre("tp:" + rendered("Lonely")));
    long deadEnd = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE,
                                "Dead End!  Couldn't find any (more) issuer certificates.");
    // Has to be fatal: a record that is not found gives a negative index, and the comparison with
    // deadEnd + 1 below would then mean nothing.
    ASSERT_GE(deadEnd, 0);
    EXPECT_EQ(capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE,
                           "Failed to find certificate with subjectName: " + rendered("Lonely")),
              deadEnd + 1);
}

// --- the order of the candidates ---

TEST_F(ChainBuildTest, SecondCandidateFromTheSameSourceIsTriedAfterAFailedPath) {
    // Two certificates for one issuer name in one answer, the first expired. From a trust
    // point both are anchors (the second too, though it comes from the leftovers of that
    // answer); from a certificate source both lead on to the root.
    CertTemplate expiredRootTemplate = caCert(named("Root"), pki.rootKey);
    expiredRootTemplate.serial = {0x2b};
    expiredRootTemplate.notAfter = kNow - 86400;
    const Bytes expiredRoot = makeCert(expiredRootTemplate);
    struct Case {
        const char* what;
        bool inTrustPoint;
        std::vector<const Bytes*> answer;
        std::string askedName;
        // Positions in a chain count from 1 at the anchor: for root, CA and leaf, Cert1 is the
        // root and Cert2 the CA. An expired trust point therefore fails as Cert1 and an expired
        // intermediate as Cert2.
        const char* failedPosition;
    } cases[] = {
        {"certificate source", false, {&pki.expiredCa, &pki.ca}, rendered("CA"), "Cert2"},
        {"trust point", true, {&expiredRoot, &pki.root}, rendered("Root"), "Cert1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<Log>();
        auto answer = std::make_unique<RecordingDataSource>(certStore(c.answer), "src", log);
        ORVVALMethod::X509 method;
        // Only the source under test is wrapped. The other role gets a plain source with a good
        // certificate, so the first path can fail only because of the expired candidate.
        if (c.inTrustPoint) {
            method.getTrustPointList().insert(std::move(answer));
            method.getCertDSList().insert(certStore({&pki.ca}));
        } else {
            method.getTrustPointList().insert(certStore({&pki.root}));
            method.getCertDSList().insert(std::move(answer));
        }
        auto validator = validatorFor(method);

        TraceCapture capture;
        Built built = build(*validator, pki.ee);
        EXPECT_EQ(built.status, 0);
        EXPECT_THAT(built.chain, ElementsAre(pki.root, pki.ca, pki.ee));
        long failed = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                                   std::string(c.failedPosition) + " failed because: " +
                                       ORVUtility::getErrorString(orvval::EXPIRED).str());
        ASSERT_GE(failed, 0);
        // Searches onward from the failure record, so it proves the order: the path over the
        // expired certificate was validated and rejected first, and the success came later.
        EXPECT_GT(capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                               "Certificate chain was successfully validated.",
                               static_cast<size_t>(failed)),
                  failed);
        // The second candidate came from the same answer: the source was asked once.
        EXPECT_EQ(std::count(log->begin(), log->end(), "src:" + c.askedName), 1);
    }
}

TEST_F(ChainBuildTest, CallerSuppliedCertificatesComeAfterTrustPointsAndBeforeSources) {
    Bytes unrelated = makeCert(caCert(named("Unrelated"), pooledEd25519(37)));
    const std::string leaf = rendered("Leaf"), ca = rendered("CA"), root = rendered("Root");
    struct Case {
        const char* what;
        const Bytes* supplied;
        const Bytes* inSource;
        Log lookups;
        bool firstPathFails;
    } cases[] = {
        // The supplied CA completes the path: the certificate source is never asked.
        {"supplied CA is good",
         &pki.ca,
         &pki.expiredCa,
         {"tp:" + leaf, "tp:" + ca, "tp:" + root},
         false},
        // The supplied CA's path is validated (and fails) before the source is asked; the
        // failed CA's own search then runs out before the leaf's goes on to the source. The
        // trust point's answer for the root is kept from the first path: asked once.
        {"supplied CA is expired",
         &pki.expiredCa,
         &pki.ca,
         {"tp:" + leaf, "tp:" + ca, "tp:" + root, "ds:" + root, "ds:" + ca},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<Log>();
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(
            std::make_unique<RecordingDataSource>(certStore({&pki.root}), "tp", log));
        method.getCertDSList().insert(
            std::make_unique<RecordingDataSource>(certStore({c.inSource}), "ds", log));
        auto validator = validatorFor(method);
        ORVASNCertificateContainer extra;
        extra.push_back(decodeCert(unrelated));
        extra.push_back(decodeCert(*c.supplied));

        TraceCapture capture;
        Built built = build(*validator, pki.ee, &extra);
        EXPECT_EQ(built.status, 0);
        EXPECT_THAT(built.chain, ElementsAre(pki.root, pki.ca, pki.ee));
        EXPECT_THAT(*log, ElementsAreArray(c.lookups));
        EXPECT_EQ(capture.hasSubstring("Cert2 failed because: "), c.firstPathFails);
        EXPECT_EQ(extra.size(), 2u); // the caller's list is left as it was
    }
}

TEST_F(ChainBuildTest, FailingTrustPointIsSkippedAndTheNextOneAsked) {
    auto log = std::make_shared<Log>();
    ORVVALMethod::X509 method;
    // Holds the good root as well. If it answered, the path would be complete without the second
    // trust point, so the lookup counted there shows that the search moved on because of the
    // failure.
    method.getTrustPointList().insert(
        std::make_unique<RecordingDataSource>(certStore({&pki.root}), "broken", log, true));
    method.getTrustPointList().insert(
        std::make_unique<RecordingDataSource>(certStore({&pki.root}), "tp", log));
    method.getCertDSList().insert(certStore({&pki.ca}));
    auto validator = validatorFor(method);

    TraceCapture capture;
    Built built = build(*validator, pki.ee);
    EXPECT_EQ(built.status, 0);
    EXPECT_THAT(built.chain, ElementsAre(pki.root, pki.ca, pki.ee));
    const std::string root = rendered("Root");
    // A count of exactly one also rules out a second attempt at the failing source.
    EXPECT_EQ(std::count(log->begin(), log->end(), "broken:" + root), 1);
    EXPECT_EQ(std::count(log->begin(), log->end(), "tp:" + root), 1);
    // The exception does not reach the caller, but its message must still appear in the trace.
    EXPECT_TRUE(capture.hasSubstring("recording source broken fails"));
}

// --- issuer matching ---

TEST_F(ChainBuildTest, CandidateIsMatchedByKeyIdentifier) {
    // Candidates of the leaf's issuer name with another key: the status tells whether the
    // search took one (its path then fails on the signature) or refused it (no path).
    Key& wrongKey = pooledEd25519(38);
    CertTemplate mismatch = caCert(named("CA"), wrongKey, &pki.rootKey, named("Root"));
    CertTemplate noSki = mismatch;
    std::erase_if(noSki.extensions, [](const Extension& e) { return e.oid == "2.5.29.14"; });
    // Makes sure exactly one extension was removed. Without this check, a template that had no key
    // identifier to begin with would turn the case into a copy of another one.
    ASSERT_EQ(noSki.extensions.size(), mismatch.extensions.size() - 1);
    CertTemplate badSki = mismatch;
    for (Extension& e : badSki.extensions)
        if (e.oid == "2.5.29.14")
            e.value = {0x30, 0x00}; // not an OCTET STRING
    CertTemplate oneByteOff = mismatch;
    // Flips the lowest bit of the last byte. The identifier keeps its length and differs from the
    // leaf's in one bit, so a comparison that stops early or looks only at the length would
    // wrongly accept it.
    Bytes nearId = pki.caKey.keyId();
    nearId.back() ^= 0x01;
    for (Extension& e : oneByteOff.extensions)
        if (e.oid == "2.5.29.14")
            e = ext::subjectKeyIdentifier(nearId);

    CertTemplate leafNoAki = endEntityCert(named("Leaf"), pki.eeKey, pki.caKey, named("CA"));
    std::erase_if(leafNoAki.extensions, [](const Extension& e) { return e.oid == "2.5.29.35"; });
    // Names the issuer by directory name and serial number 1 instead of by key. With no key id to
    // compare, the candidate must be accepted despite its other key.
    CertTemplate leafAkiNameOnly = endEntityCert(named("Leaf"), pki.eeKey, pki.caKey, named("CA"));
    for (Extension& e : leafAkiNameOnly.extensions)
        if (e.oid == "2.5.29.35")
            e = ext::authorityKeyIdentifier(std::nullopt, {GeneralName::dir(named("Root"))},
                                            Bytes{0x01});

    const Bytes mismatchCa = makeCert(mismatch), noSkiCa = makeCert(noSki),
                badSkiCa = makeCert(badSki), nearCa = makeCert(oneByteOff);
    const Bytes plainLeaf = pki.ee, noAkiLeaf = makeCert(leafNoAki),
                nameOnlyLeaf = makeCert(leafAkiNameOnly);
    // The refusal must appear only in the cases where the candidate was turned down because of its
    // identifier. A missing identifier on either side is no reason to refuse, whereas one that is
    // present but can't be decoded is.
    const std::string refusal = "Found a matching certificate, but " + rendered("CA") +
                                " subjectKeyID, doesn't match " + rendered("Leaf") +
                                " AuthorityKeyID.";
    struct Case {
        const char* what;
        const Bytes* leaf;
        const Bytes* candidate;
        int32_t status;
        bool refusalTraced;
    } cases[] = {
        {"matching key identifier", &plainLeaf, &pki.ca, 0, false},
        {"other key identifier", &plainLeaf, &mismatchCa, orvval::NO_CHAIN, true},
        {"key identifier one byte off", &plainLeaf, &nearCa, orvval::NO_CHAIN, true},
        {"undecodable key identifier", &plainLeaf, &badSkiCa, orvval::NO_CHAIN, true},
        {"candidate without key identifier", &plainLeaf, &noSkiCa, orvval::SIGNATURE_MISMATCH,
         false},
        {"leaf without authority key identifier", &noAkiLeaf, &mismatchCa,
         orvval::SIGNATURE_MISMATCH, false},
        {"authority key identifier without key id", &nameOnlyLeaf, &mismatchCa,
         orvval::SIGNATURE_MISMATCH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The candidate is the only certificate in the source, so the status depends on it alone:
        // with no other CA to fall back on, a refusal ends in NO_CHAIN, and acceptance ends in
        // success or in the signature error of the one path.
        auto validator = validatorFor({&pki.root}, {c.candidate});
        TraceCapture capture;
        EXPECT_EQ(build(*validator, *c.leaf).status, c.status);
        EXPECT_EQ(capture.has(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE, refusal),
                  c.refusalTraced);
    }
}

TEST_F(ChainBuildTest, UndecodableAuthorityKeyIdentifier) {
    // The bytes are an OCTET STRING, whereas an authority key identifier must be a SEQUENCE, so
    // decoding fails.
    const Extension badAki = ext::unknown("2.5.29.35", false, {0x04, 0x01, 0x00});
    CertTemplate leafTemplate = endEntityCert(named("Leaf"), pki.eeKey, pki.caKey, named("CA"));
    // The good extension goes first, so that the certificate carries a single, undecodable one and
    // not two of the same kind.
    std::erase_if(leafTemplate.extensions, [](const Extension& e) { return e.oid == "2.5.29.35"; });
    leafTemplate.add(badAki);
    const Bytes badLeaf = makeCert(leafTemplate);

    CertTemplate caTemplate = caCert(named("CA"), pki.caKey, &pki.rootKey, named("Root"));
    caTemplate.serial = {0x09};
    std::erase_if(caTemplate.extensions, [](const Extension& e) { return e.oid == "2.5.29.35"; });
    caTemplate.add(badAki);
    const Bytes badCa = makeCert(caTemplate);

    // The target's vertex cannot be made: the search never starts.
    {
        auto log = std::make_shared<Log>();
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(certStore({&pki.root}));
        method.getCertDSList().insert(
            std::make_unique<RecordingDataSource>(certStore({&pki.ca}), "ds", log));
        auto validator = validatorFor(method);
        EXPECT_EQ(build(*validator, badLeaf).status, orvval::ASN_EXCEPTION);
        // The status alone would not tell when the error arose. The empty log shows that the
        // certificate source was not asked by subject before it.
        EXPECT_TRUE(log->empty());
    }
    // A candidate's vertex cannot be made: it is passed over for the next one.
    {
        // The undecodable CA is stored ahead of the good one and has the same name and key, so the
        // search has to survive it to get any further.
        auto validator = validatorFor({&pki.root}, {&badCa, &pki.ca});
        TraceCapture capture;
        Built built = build(*validator, pki.ee);
        EXPECT_EQ(built.status, 0);
        EXPECT_THAT(built.chain, ElementsAre(pki.root, pki.ca, pki.ee));
        EXPECT_TRUE(capture.hasSubstring("ORVASNException"));
    }
}

// --- key rollover ---

TEST_F(ChainBuildTest, PathThroughAKeyRolloverCertificateIsBuilt) {
    Key& oldKey = pooledEd25519(40);
    Key& newKey = pooledEd25519(41);
    Bytes caOld = makeCert(caCert(named("CA"), oldKey, &pki.rootKey, named("Root")));
    // Same name, the new key, signed with the old one.
    CertTemplate rollover = caCert(named("CA"), newKey, &oldKey, named("CA"));
    rollover.serial = {0x02};
    Bytes caRollover = makeCert(rollover);
    Bytes leaf = makeCert(endEntityCert(named("Leaf"), pki.eeKey, newKey, named("CA")));

    // Both CA certificates answer a lookup for "CA", in stored order or otherwise. The path must
    // be the same either way, since only the rollover certificate has the key that signed the leaf
    // and only the other one has the key that signed the rollover.
    for (bool rolloverFirst : {false, true}) {
        SCOPED_TRACE(rolloverFirst ? "rollover certificate stored first" : "old CA stored first");
        auto validator = rolloverFirst ? validatorFor({&pki.root}, {&caRollover, &caOld})
                                       : validatorFor({&pki.root}, {&caOld, &caRollover});
        Built built = build(*validator, leaf);
        EXPECT_EQ(built.status, 0);
        EXPECT_THAT(built.chain, ElementsAre(pki.root, caOld, caRollover, leaf));
        auto target = decodeCert(leaf);
        // Repeats the search through the operation that takes a certificate and returns just a
        // verdict, which must agree with the chain built above.
        EXPECT_EQ(validator->validateCertificate(*target, nullptr), 0);
    }
}

// --- bounds ---

// Certificate authorities that all certify each other.
struct Mesh {
    std::vector<Bytes> crossCerts;
    Bytes leaf;

    // Makes size * (size - 1) certificates, 30 for six authorities. Authority n has key firstKey +
    // n, and the leaf takes the next one: with size 6 and firstKey 50, the authorities use 50 to
    // 55 and the leaf 56.
    explicit Mesh(int size, int firstKey) {
        for (int i = 0; i < size; ++i)
            for (int j = 0; j < size; ++j) {
                // A certificate from an authority to itself would be self-signed and so a root,
                // but the mesh must have no end of its own.
                if (i == j)
                    continue;
                CertTemplate s =
                    caCert(named("Mesh " + std::to_string(j)), pooledEd25519(firstKey + j),
                           &pooledEd25519(firstKey + i), named("Mesh " + std::to_string(i)));
                // Issuer and subject numbers, each plus one, make up the serial, so it is unique
                // within the mesh: authority 0 certifying authority 1 gives 01 02.
                s.serial = {static_cast<unsigned char>(i + 1), static_cast<unsigned char>(j + 1)};
                crossCerts.push_back(makeCert(s));
            }
        leaf = makeCert(endEntityCert(named("Mesh Leaf"), pooledEd25519(firstKey + size),
                                      pooledEd25519(firstKey), named("Mesh 0")));
    }
    // The pointers refer to elements of crossCerts, so they are valid only as long as the mesh
    // exists and the vector is not changed.
    std::vector<const Bytes*> pointers() const {
        std::vector<const Bytes*> out;
        for (const Bytes& b : crossCerts)
            out.push_back(&b);
        return out;
    }
};

TEST_F(ChainBuildTest, CrossCertifiedMeshIsSearchedWithoutLooping) {
    Mesh mesh(6, 50);
    // No way out of the mesh: every path is a dead end.
    {
        auto validator = validatorFor({&pki.root}, mesh.pointers());
        // Returning at all is half of the check: without a guard against repeating an authority,
        // the search could go round the cross-certificates endlessly.
        EXPECT_EQ(build(*validator, mesh.leaf).status, orvval::NO_CHAIN);
    }
    // One exit, stored last: found behind all the loops.
    {
        // Uses key 55, which is the key Mesh 5 has in the cross-certificates. It thus speaks for
        // the same authority and can take the place of any of them in a path.
        CertTemplate exit = caCert(named("Mesh 5"), pooledEd25519(55), &pki.rootKey, named("Root"));
        exit.serial = {0x77};
        Bytes exitCert = makeCert(exit);
        std::vector<const Bytes*> certs = mesh.pointers();
        certs.push_back(&exitCert);
        auto validator = validatorFor({&pki.root}, certs);
        Built built = build(*validator, mesh.leaf);
        EXPECT_EQ(built.status, 0);
        // A path through the mesh passes each authority at most once.
        ASSERT_GE(built.chain.size(), 3u);
        // At most six authorities plus the root and the leaf, so 8 certificates. The lower bound
        // above is fatal because the checks below index into the chain.
        EXPECT_LE(built.chain.size(), 6u + 2u);
        EXPECT_EQ(built.chain[0], pki.root);
        EXPECT_EQ(built.chain[1], exitCert);
        EXPECT_EQ(built.chain.back(), mesh.leaf);
    }
}

TEST_F(ChainBuildTest, PathLengthIsBounded) {
    // Root, a line of intermediates, the leaf: 32 certificates build, 33 do not.
    constexpr int kLongest = 30;
    // Grows to 31 certificates, Step 0 to Step 30, one more than the longest path that builds
    // needs.
    std::vector<Bytes> line; // line[0] is issued by the root
    Name issuer = named("Root");
    // Each round hands its key and name on as the issuer of the next, so Step 0 is signed by the
    // root and Step 5 by Step 4.
    const Key* issuerKey = &pki.rootKey;
    for (int i = 0; i <= kLongest; ++i) {
        Name subject = named("Step " + std::to_string(i));
        line.push_back(makeCert(caCert(subject, pooledEd25519(60 + i), issuerKey, issuer)));
        issuer = subject;
        issuerKey = &pooledEd25519(60 + i);
    }
    // Pointers are collected only once the line is complete, because adding to the vector may move
    // its elements.
    std::vector<const Bytes*> certs;
    for (const Bytes& b : line)
        certs.push_back(&b);
    auto validator = validatorFor({&pki.root}, certs);

    struct Case {
        int intermediates;
        int32_t status;
    } cases[] = {{kLongest, 0}, {kLongest + 1, orvval::NO_CHAIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intermediates);
        // The leaf hangs below the last intermediate it should use: for 30 that is Step 29 with
        // key 89, giving 30 + 2 = 32 certificates. For 31 it is Step 30 with key 90, giving 33.
        // The source holds the whole line in both cases, so only the length makes the difference.
        const int last = c.intermediates - 1;
        Bytes leaf = makeCert(endEntityCert(named("Line Leaf"), pki.eeKey, pooledEd25519(60 + last),
                                            named("Step " + std::to_string(last))));
        Built built = build(*validator, leaf);
        EXPECT_EQ(built.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(built.chain.size(), static_cast<size_t>(c.intermediates + 2));
        }
    }
}

TEST_F(ChainBuildTest, OneSearchMakesABoundedNumberOfVertices) {
    // Levels of two certificates each under one name, every one a candidate issuer of both
    // below it, and no anchor on top: the full search tree has 2^19 - 1 vertices.
    constexpr int kLevels = 18;
    std::vector<Bytes> certs;
    for (int level = 0; level < kLevels; ++level)
        for (int k = 0; k < 2; ++k) {
            CertTemplate s;
            s.subject = named("Level " + std::to_string(level));
            s.issuer = named("Level " + std::to_string(level + 1));
            s.subjectKey = &pooledEd25519(100 + 2 * level + k);
            s.issuerKey = &pki.rootKey;
            certs.push_back(makeCert(s));
        }
    CertTemplate leafTemplate;
    leafTemplate.subject = named("Ladder Leaf");
    leafTemplate.issuer = named("Level 0");
    leafTemplate.subjectKey = &pki.eeKey;
    leafTemplate.issuerKey = &pki.rootKey;
    Bytes leaf = makeCert(leafTemplate);

    std::vector<const Bytes*> pointers;
    for (const Bytes& b : certs)
        pointers.push_back(&b);
    auto log = std::make_shared<Log>();
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore({&pki.root}));
    method.getCertDSList().insert(
        std::make_unique<RecordingDataSource>(certStore(pointers), "ds", log));
    auto validator = validatorFor(method);

    EXPECT_EQ(build(*validator, leaf).status, orvval::NO_CHAIN);
    // One search asks the source once per name, however many vertices carry it.
    EXPECT_EQ(log->size(), static_cast<size_t>(kLevels + 1));
    // The tree is larger than the search may go: the record says it was cut short.
    EXPECT_NE(validator->getValidationMethod().getSearchBoundReached(),
              ORVVALMethod::SearchBound::NONE);
    EXPECT_LE(validator->getValidationMethod().getSearchWork().verticesCreated, 100000u);
}

// --- the trace of a search ---

std::string dumpOf(const std::string& header, const std::vector<std::string>& subjects) {
    // Rebuilds the validator's chain dump character for character, with the subjects in chain
    // order and numbered from 1. The serial is fixed at 01, so this fits only certificates that
    // keep their template's default serial.
    std::ostringstream os;
    os << "ORVNativeValidator - " << header << "\n";
    for (size_t i = 0; i < subjects.size(); ++i) {
        os << " Cert" << i + 1 << "\n  DN: " << subjects[i] << "\n  S#: ";
        // The temporary byte array lives until the end of the full expression, so the buffer can
        // still read it while dumping.
        ORVBuffer(Bytes{0x01}.data(), 1).dump(os);
        os << "\n";
    }
    return os.str();
}

TEST_F(ChainBuildTest, SearchAndValidationAreTraced) {
    auto validator = validatorFor({&pki.root}, {&pki.ca});
    auto ee = decodeCert(pki.ee);
    TraceCapture capture;
    EXPECT_EQ(validator->validateCertificate(*ee, nullptr), 0);

    const std::string leaf = rendered("Leaf"), ca = rendered("CA"), root = rendered("Root");
    // The path grows newest first; the chain is validated anchor first.
    long first = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                              dumpOf("Current built chain:", {leaf}));
    long second = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                               dumpOf("Current built chain:", {ca, leaf}));
    long full = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                             dumpOf("Current built chain:", {root, ca, leaf}));
    long chain = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                              dumpOf("Validating chain:", {root, ca, leaf}));
    long verdict = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS,
                                "Certificate chain was successfully validated.");
    // Only the first index needs its own check. The comparisons below force each later one to be
    // greater, so a record that was not found, with its negative index, fails there.
    ASSERT_GE(first, 0);
    EXPECT_LT(first, second);
    EXPECT_LT(second, full);
    EXPECT_LT(full, chain);
    EXPECT_LT(chain, verdict);

    // Entry and exit records pair up: entry with the source position, exit without.
    long entered =
        capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY, "validateChain");
    ASSERT_GE(entered, 0);
    EXPECT_FALSE(capture.records[entered].file.empty());
    EXPECT_GT(capture.records[entered].line, 0);
    long left = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_EXIT, "validateChain",
                             static_cast<size_t>(entered));
    // The exit must come after the verdict. As the verdict's index is at least -1, passing this
    // also ensures that left can be used as an index below.
    ASSERT_GT(left, verdict);
    EXPECT_TRUE(capture.records[left].file.empty());
    EXPECT_EQ(capture.records[left].line, 0);

    // Counts entries minus exits for each name. This catches an exit that is missing on some path
    // out of a function, but not records that are wrongly nested.
    std::map<std::string, int> open;
    for (const auto& r : capture.records) {
        if (r.level == ORVTrace::LEVEL_ENTRY)
            ++open[r.text];
        if (r.level == ORVTrace::LEVEL_EXIT)
            --open[r.text];
    }
    for (const char* name : {"validateCertificate", "buildChain", "findIssuer", "isAnchor",
                             "createSubjectVertex", "makeVertex", "makeCert", "couldBeMyIssuer",
                             "ORVValVertex::ctor", "ORVValVertex::dtor", "ORVChainState::ctor"}) {
        // The balance alone would not do, since a name that was never traced also has a count of
        // zero.
        EXPECT_GT(capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_ENTRY, name), -1)
            << name;
        EXPECT_EQ(open[name], 0) << name;
    }
}

TEST_F(ChainBuildTest, DeadEndsAreTracedAndProgressOnlyAtItsLevel) {
    // Its issuer name matches neither the trust point nor the source, so the first search for an
    // issuer already comes up empty.
    Bytes stranger =
        makeCert(endEntityCert(named("Stranger"), pki.eeKey, pki.otherKey, named("Unknown CA")));
    auto validator = validatorFor({&pki.root}, {&pki.ca});
    auto target = decodeCert(stranger);
    // Failures only: no dump, no progress record, yet the dead end is reported.
    TraceCapture capture(ORVTrace::LEVEL_FAILURE);
    // The level of the trace must affect only what is recorded: the status is the same as at full
    // tracing.
    EXPECT_EQ(validator->validateCertificate(*target, nullptr), orvval::NO_CHAIN);
    long deadEnd = capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE,
                                "Dead End!  Couldn't find any (more) issuer certificates.");
    ASSERT_GE(deadEnd, 0);
    EXPECT_EQ(
        capture.find(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE,
                     "Failed to find certificate with subjectName: " + rendered("Unknown CA")),
        deadEnd + 1);
    // Catches entry, exit and progress records alike, whatever they contain, and prints the text
    // of any that slipped through.
    for (const auto& r : capture.records)
        EXPECT_EQ(r.level, ORVTrace::LEVEL_FAILURE) << r.text;
}

} // namespace
