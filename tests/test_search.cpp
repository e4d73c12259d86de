// The path search under hostile certificate sets: the budgets it spends (signature
// verifications, candidates examined), the work it never repeats within one call (each
// signature verified once, each source asked once per name), the depth limit, and the record
// that tells a search cut short from one that ran to its end.
#include "asnutility.h"
#include "orvasntest.h"
#include "orvdatasource.h"
#include "orvfixtures.h"
#include "orvforwardingds.h"
#include "orvplugintest.h"
#include "orvsearchshapes.h"
#include "orvtracecapture.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvtest;
using Bound = ORVVALMethod::SearchBound;

// Subject lookups per normalised name, shared by a source and its copies, so the validator's
// private copy reports to the test.
struct LookupCounts {
    std::map<std::string, int> byName;
    int total() const {
        int n = 0;
        for (const auto& [name, count] : byName)
            n += count;
        return n;
    }
    int most() const {
        int n = 0;
        for (const auto& [name, count] : byName)
            n = std::max(n, count);
        return n;
    }
};

class CountingDataSource : public ForwardingDataSource {
public:
    CountingDataSource(std::unique_ptr<ORVDataSource> inner, std::shared_ptr<LookupCounts> counts)
        : ForwardingDataSource(std::move(inner)), m_counts(std::move(counts)) {}
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<CountingDataSource>(inner().copy(), m_counts);
    }
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name& n) override {
        ++m_counts->byName[n.key()];
        return inner().lookupBySubject(n);
    }
    ORVString describe() const override { return "counting data source"; }

private:
    std::shared_ptr<LookupCounts> m_counts;
};

// What one search did, as the validator's method object and the counting sources tell.
struct Outcome {
    int32_t status = 0;
    Bound bound = Bound::NONE;
    ORVVALMethod::SearchWork work;
    LookupCounts trustLookups;
    LookupCounts certLookups;
    size_t pathLength = 0;
};

class SearchTest : public LoadedPluginTest {
protected:
    enum class Offered { InSource, ByCaller };

    // Builds the target's path over the shape; settings adjusts the method first.
    Outcome search(const SearchShape& shape, Offered offered = Offered::InSource,
                   const std::function<void(ORVVALMethod::X509&)>& settings = {}) {
        auto trustCounts = std::make_shared<LookupCounts>();
        auto certCounts = std::make_shared<LookupCounts>();
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(
            std::make_unique<CountingDataSource>(certStore(shape.anchorPointers()), trustCounts));
        ORVASNCertificateContainer extra;
        if (offered == Offered::InSource)
            method.getCertDSList().insert(std::make_unique<CountingDataSource>(
                certStore(shape.certificatePointers()), certCounts));
        else
            extra = certChain(shape.certificates);
        if (settings)
            settings(method);
        auto validator = validatorFor(method);
        auto target = decodeCert(shape.target);
        auto [chain, status] = validator->buildCertificateChain(
            *target, offered == Offered::ByCaller ? &extra : nullptr);
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        Outcome out;
        out.status = status;
        out.bound = validator->getValidationMethod().getSearchBoundReached();
        out.work = validator->getValidationMethod().getSearchWork();
        out.trustLookups = *trustCounts;
        out.certLookups = *certCounts;
        out.pathLength = owned ? owned->size() : 0;
        return out;
    }
};

// Each shape ends with its status, and the search's work stays within the budgets: every
// source is asked at most once per name, and a certificate's signature under one key is
// verified at most once. Counts of verifications come from the method's search record; the
// lookups from counting sources.
TEST_F(SearchTest, HostileShapesEndWithinTheirBudgets) {
    constexpr uint64_t kSignatures = ORVVALMethod::OBJECT::DEFAULT_MAX_SIGNATURES;
    constexpr uint64_t kCandidates = ORVVALMethod::OBJECT::DEFAULT_MAX_CANDIDATES;
    constexpr uint64_t kFailures = kSignatures * 10;
    struct Case {
        SearchShape shape;
        Offered offered;
        int32_t status;
        Bound bound;
        // Signature verifications: exactly this many, or (when exact is false) at most.
        uint64_t signatures;
        bool exact;
        size_t pathLength; // 0: no path
    } cases[] = {
        // The first path's bottom signature fails; the twin rung shares the key, so no second
        // path is tried: one verification per rung and one for the target.
        {ladderShape(13), Offered::InSource, orvval::SIGNATURE_MISMATCH, Bound::NONE, 14, true, 0},
        {ladderShape(13), Offered::ByCaller, orvval::SIGNATURE_MISMATCH, Bound::NONE, 14, true, 0},
        // No way out: the candidate budget ends each mesh, without a single verification.
        {meshShape(8), Offered::InSource, orvval::NO_CHAIN, Bound::CANDIDATES, 0, true, 0},
        {meshShape(12), Offered::InSource, orvval::NO_CHAIN, Bound::CANDIDATES, 0, true, 0},
        {meshShape(20), Offered::InSource, orvval::NO_CHAIN, Bound::CANDIDATES, 0, true, 0},
        // The exit, stored last, is issued by the anchor: tried first, before any path through
        // the mesh.
        {meshShape(7, true), Offered::InSource, 0, Bound::NONE, 2, true, 3},
        // Eight same-named authorities: found, each pair of certificate and key tried at most
        // once (9 certificates under 9 keys).
        {sameNameChainShape(8), Offered::InSource, 0, Bound::NONE, 81, false, 10},
        // Twenty: more pairs than the signature budget would allow, but most of them fail,
        // and failures have an allowance of their own: found.
        {sameNameChainShape(20), Offered::InSource, 0, Bound::NONE, 21 * 21, false, 22},
        // Each bad copy costs its own failed verification, drawn on that allowance: the good
        // one behind them is reached (every copy, the good certificate and the target).
        {badCopiesShape(800), Offered::InSource, 0, Bound::NONE, 802, true, 3},
        // More copies than failures are allowed: the allowance ends the search.
        {badCopiesShape(1100), Offered::InSource, orvval::SIGNATURE_MISMATCH, Bound::SIGNATURES,
         kFailures, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.name +
                     (c.offered == Offered::ByCaller ? ", passed with the call" : ""));
        Outcome o = search(c.shape, c.offered);
        EXPECT_EQ(o.status, c.status) << codeText(o.status);
        EXPECT_EQ(o.bound, c.bound) << ORVVALMethod::searchBoundName(o.bound);
        if (c.exact) {
            EXPECT_EQ(o.work.signatureVerifications, c.signatures);
        } else {
            EXPECT_LE(o.work.signatureVerifications, c.signatures);
        }
        // Verifications that held within the signature budget, failures within theirs.
        EXPECT_LE(o.work.signatureVerifications - o.work.failedVerifications, kSignatures);
        EXPECT_LE(o.work.failedVerifications, kFailures);
        EXPECT_LE(o.work.candidatesExamined, kCandidates);
        if (c.bound == Bound::CANDIDATES) {
            EXPECT_EQ(o.work.candidatesExamined, kCandidates);
        }
        EXPECT_EQ(o.pathLength, c.pathLength);
        // Never a name asked twice of one source in one call.
        EXPECT_LE(o.trustLookups.most(), 1);
        EXPECT_LE(o.certLookups.most(), 1);
        if (c.offered == Offered::InSource) {
            EXPECT_GE(o.certLookups.total(), 1);
        }
    }
}

// Certificates placed in front of a valid path to hide it: decoys (copies of the intermediate
// with garbage signatures) and meshes of cross-certified authorities. With the default budgets
// the path is found, in a source and among the certificates passed with the call; a decoy costs
// one failed verification and nothing of the signature budget, and a mesh is never entered,
// since the candidate a trust point issued is tried first. The work is the method's count.
TEST_F(SearchTest, DecoysAndMeshesDoNotHideAValidPath) {
    struct Case {
        SearchShape shape;
        // Exactly this many verifications that did not verify, and at most this many candidates.
        uint64_t failed;
        uint64_t candidates;
    } cases[] = {
        // The target under the real intermediate, and the intermediate under the anchor: the
        // two that hold; every decoy one that fails.
        {decoyShape(99), 99, 2 * 100 + 1},
        {decoyShape(10000), 10000, 2 * 10001 + 1},
        // The exit under the anchor, then the anchor: two candidates, whatever the mesh.
        {meshShape(8, true), 0, 2},
        {meshShape(12, true), 0, 2},
        {meshShape(20, true), 0, 2},
    };
    for (const Case& c : cases)
        for (Offered offered : {Offered::InSource, Offered::ByCaller})
            // With every trace record written too, the same search (the large shape only once:
            // its records are many).
            for (bool traced : {false, true}) {
                if (traced && c.failed > 100)
                    continue;
                SCOPED_TRACE(c.shape.name +
                             (offered == Offered::ByCaller ? ", passed with the call" : "") +
                             (traced ? ", traced" : ""));
                std::optional<TraceCapture> capture;
                if (traced)
                    capture.emplace();
                Outcome o = search(c.shape, offered);
                EXPECT_EQ(o.status, 0) << codeText(o.status);
                EXPECT_EQ(o.bound, Bound::NONE) << ORVVALMethod::searchBoundName(o.bound);
                EXPECT_EQ(o.pathLength, 3u);
                EXPECT_EQ(o.work.signatureVerifications, c.failed + 2);
                EXPECT_EQ(o.work.failedVerifications, c.failed);
                EXPECT_LE(o.work.candidatesExamined, c.candidates);
                EXPECT_LE(o.trustLookups.most(), 1);
                EXPECT_LE(o.certLookups.most(), 1);
            }
}

// Among the candidates of one source, those a trust point issued come first, then those whose
// subject key identifier the authority key identifier names; otherwise the stored order stands.
// Each case stores a candidate that leads to a failing or longer path first: the two
// verifications of the direct path show that it was the first one tried.
TEST_F(SearchTest, CandidatesIssuedByAnAnchorOrNamedByTheKeyIdentifierAreTriedFirst) {
    auto named = [](const std::string& cn) { return dn({{"O", "Order Tests"}, {"CN", cn}}); };
    Key& rootKey = pooledEd25519(370);
    Key& caKey = pooledEd25519(371);
    Key& otherCaKey = pooledEd25519(372);
    Key& bridgeKey = pooledEd25519(373);
    const Bytes root = makeCert(caCert(named("Root"), rootKey));
    const Bytes bridge = makeCert(caCert(named("Bridge"), bridgeKey, &rootKey, named("Root")));
    // The leaf's authority key identifier names caKey.
    const Bytes leaf =
        makeCert(endEntityCert(named("Order Leaf"), pooledEd25519(374), caKey, named("CA")));
    // CA certificates without key identifiers: nothing but the signature tells their key.
    auto withoutKeyId = [&](const Key& key, const Key& issuerKey, const std::string& issuer,
                            int serial) {
        CertTemplate t;
        t.subject = named("CA");
        t.issuer = named(issuer);
        t.subjectKey = &key;
        t.issuerKey = &issuerKey;
        t.serial = {static_cast<unsigned char>(serial)};
        t.add(ext::basicConstraints(true)).add(ext::keyUsage(kuKeyCertSign | kuCrlSign));
        return makeCert(t);
    };
    auto withKeyId = [&](const Key& issuerKey, const std::string& issuer, int serial) {
        CertTemplate t = caCert(named("CA"), caKey, &issuerKey, named(issuer));
        t.serial = {static_cast<unsigned char>(serial)};
        return makeCert(t);
    };
    const Bytes wrongKeyUnderRoot = withoutKeyId(otherCaKey, rootKey, "Root", 1);
    const Bytes underRoot = withKeyId(rootKey, "Root", 2);
    const Bytes underBridge = withKeyId(bridgeKey, "Bridge", 3);
    const Bytes noKeyIdUnderRoot = withoutKeyId(caKey, rootKey, "Root", 4);

    struct Case {
        const char* what;
        std::vector<const Bytes*> stored;
        std::vector<const Bytes*> path; // anchor first
    } cases[] = {
        {"named by the key identifier before one without",
         {&wrongKeyUnderRoot, &underRoot},
         {&root, &underRoot, &leaf}},
        {"issued by the anchor before one issued by another authority",
         {&underBridge, &bridge, &underRoot},
         {&root, &underRoot, &leaf}},
        {"issued by the anchor counts before the key identifier",
         {&underBridge, &bridge, &noKeyIdUnderRoot},
         {&root, &noKeyIdUnderRoot, &leaf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(certStore({&root}));
        method.getCertDSList().insert(certStore(c.stored));
        auto validator = validatorFor(method);
        auto target = decodeCert(leaf);
        auto [chain, status] = validator->buildCertificateChain(*target, nullptr);
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        EXPECT_EQ(status, 0) << codeText(status);
        std::vector<Bytes> built;
        for (size_t i = 0; owned && i < owned->size(); ++i)
            built.push_back(encode(*(*owned)[i]));
        std::vector<Bytes> expected;
        for (const Bytes* b : c.path)
            expected.push_back(*b);
        EXPECT_EQ(built, expected);
        const ORVVALMethod::SearchWork& work = validator->getValidationMethod().getSearchWork();
        EXPECT_EQ(work.signatureVerifications, 2u);
        EXPECT_EQ(work.failedVerifications, 0u);
    }
}

// A chain of a hundred same-named authorities with distinct keys and no way to the anchor: every
// one is a candidate issuer of every other, and the search ends on a budget, with no more work
// than the budgets allow.
TEST_F(SearchTest, AHundredSameNamedAuthoritiesEndWithinTheBudgets) {
    const SearchShape shape = sameNameChainShape(100, false);
    for (Offered offered : {Offered::InSource, Offered::ByCaller}) {
        SCOPED_TRACE(offered == Offered::ByCaller ? "passed with the call" : "in a source");
        Outcome o = search(shape, offered);
        EXPECT_EQ(o.status, orvval::NO_CHAIN) << codeText(o.status);
        EXPECT_NE(o.bound, Bound::NONE);
        EXPECT_LE(o.work.candidatesExamined, ORVVALMethod::OBJECT::DEFAULT_MAX_CANDIDATES);
        EXPECT_LE(o.work.verticesCreated, o.work.candidatesExamined + 1);
        EXPECT_LE(o.work.signatureVerifications - o.work.failedVerifications,
                  ORVVALMethod::OBJECT::DEFAULT_MAX_SIGNATURES);
        EXPECT_LE(o.trustLookups.most(), 1);
        EXPECT_LE(o.certLookups.most(), 1);
    }
}

// The budgets are the method's settings: more signatures reach the good certificate behind
// the bad copies, fewer end the search among them (failures are allowed ten times the signature
// budget) or on the path itself, fewer candidates end the mesh sooner, each with the trace record
// naming it.
TEST_F(SearchTest, BudgetsAreSettingsAndTheTraceNamesTheOneSpent) {
    const SearchShape copies = badCopiesShape(800);
    const SearchShape mesh = meshShape(7, true);
    const SearchShape closedMesh = meshShape(7);
    struct Case {
        const char* what;
        const SearchShape* shape;
        std::function<void(ORVVALMethod::X509&)> settings;
        int32_t status;
        Bound bound;
        uint64_t signatures;
        std::optional<uint64_t> candidates;
        const char* record; // the trace record's text, or null for none
    } cases[] = {
        {"enough signatures for every copy", &copies,
         [](ORVVALMethod::X509& m) { m.setMaxSignatures(1000); }, 0, Bound::NONE,
         // every copy, the good certificate and the target
         802, std::nullopt, nullptr},
        {"five signatures: fifty failures", &copies,
         [](ORVVALMethod::X509& m) { m.setMaxSignatures(5); }, orvval::SIGNATURE_MISMATCH,
         Bound::SIGNATURES, 50, std::nullopt,
         "Search bound reached: 50 failed signature verifications"},
        {"one signature: the path needs two", &mesh,
         [](ORVVALMethod::X509& m) { m.setMaxSignatures(1); }, orvval::NO_CHAIN, Bound::SIGNATURES,
         1, std::nullopt, "Search bound reached: 1 signature verifications"},
        {"a thousand candidates", &closedMesh,
         [](ORVVALMethod::X509& m) { m.setMaxCandidates(1000); }, orvval::NO_CHAIN,
         Bound::CANDIDATES, 0, 1000, "Search bound reached: 1000 issuer candidates examined"},
        {"the default budgets", &mesh, {}, 0, Bound::NONE, 2, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture capture;
        Outcome o = search(*c.shape, Offered::InSource, c.settings);
        EXPECT_EQ(o.status, c.status) << codeText(o.status);
        EXPECT_EQ(o.bound, c.bound);
        EXPECT_EQ(o.work.signatureVerifications, c.signatures);
        if (c.candidates) {
            EXPECT_EQ(o.work.candidatesExamined, *c.candidates);
        }
        if (c.record) {
            EXPECT_TRUE(capture.hasSubstring(c.record));
        } else {
            EXPECT_FALSE(capture.hasSubstring("Search bound reached"));
        }
    }
}

// Paths that share their upper part: the shared signatures are verified once, the anchor's
// self-signed test too, however many paths reach them.
TEST_F(SearchTest, ASignatureIsVerifiedOncePerCall) {
    auto named = [](const std::string& cn) { return dn({{"O", "Memo Tests"}, {"CN", cn}}); };
    Key& rootKey = pooledEd25519(380);
    Key& caKey = pooledEd25519(381);
    Key& oldKey = pooledEd25519(382);
    Key& newKey = pooledEd25519(383);
    Bytes root = makeCert(caCert(named("Root"), rootKey));
    Bytes ca = makeCert(caCert(named("CA"), caKey, &rootKey, named("Root")));
    // Two issuing CAs of one name; the first expired, so its path fails after its signatures.
    CertTemplate expired = caCert(named("Issuing"), oldKey, &caKey, named("CA"));
    expired.notAfter = kNow - 86400;
    Bytes issuingOld = makeCert(expired);
    CertTemplate current = caCert(named("Issuing"), newKey, &caKey, named("CA"));
    current.serial = {0x02};
    Bytes issuingNew = makeCert(current);
    // No key identifiers in the leaf: both issuing CAs are candidates.
    CertTemplate leafTemplate;
    leafTemplate.subject = named("Leaf");
    leafTemplate.issuer = named("Issuing");
    leafTemplate.subjectKey = &pooledEd25519(384);
    leafTemplate.issuerKey = &newKey;
    Bytes leaf = makeCert(leafTemplate);

    struct Case {
        const char* what;
        bool trustPoints;
        // CA under root, old and new issuing CA under CA, leaf under the new key; without
        // trust points the root's self-signed test once more.
        uint64_t signatures;
    } cases[] = {{"anchor in a trust point", true, 4}, {"no trust points", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchShape shape{"memo", leaf, {}, {ca, issuingOld, issuingNew}};
        if (c.trustPoints)
            shape.anchors = {root};
        else
            shape.certificates.insert(shape.certificates.begin(), root);
        auto trustCounts = std::make_shared<LookupCounts>();
        ORVVALMethod::X509 method;
        if (c.trustPoints)
            method.getTrustPointList().insert(std::make_unique<CountingDataSource>(
                certStore(shape.anchorPointers()), trustCounts));
        auto certCounts = std::make_shared<LookupCounts>();
        method.getCertDSList().insert(std::make_unique<CountingDataSource>(
            certStore(shape.certificatePointers()), certCounts));
        auto validator = validatorFor(method);
        TraceCapture capture;
        auto target = decodeCert(leaf);
        EXPECT_EQ(validator->validateCertificate(*target, nullptr), 0);
        // Two paths were validated: the first failed on the expired CA.
        EXPECT_TRUE(capture.hasSubstring("Cert3 failed because: "));
        const ORVVALMethod::SearchWork& work = validator->getValidationMethod().getSearchWork();
        EXPECT_EQ(work.signatureVerifications, c.signatures);
        // The root and the CA are looked up once, though both paths pass them.
        EXPECT_EQ(certCounts->most(), 1);
        EXPECT_LE(trustCounts->most(), 1);
    }
}

// The search record belongs to the last call: a search cut short, then one that is not.
TEST_F(SearchTest, SearchRecordIsResetByEachCall) {
    const SearchShape mesh = meshShape(8);
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore(mesh.anchorPointers()));
    method.getCertDSList().insert(certStore(mesh.certificatePointers()));
    method.setMaxCandidates(500);
    auto validator = validatorFor(method);
    ORVVALMethod::OBJECT& record = validator->getValidationMethod();

    auto target = decodeCert(mesh.target);
    EXPECT_EQ(validator->validateCertificate(*target, nullptr), orvval::NO_CHAIN);
    EXPECT_EQ(record.getSearchBoundReached(), Bound::CANDIDATES);
    EXPECT_EQ(record.getSearchWork().candidatesExamined, 500u);

    auto anchor = decodeCert(mesh.anchors[0]);
    EXPECT_EQ(validator->validateCertificate(*anchor, nullptr), 0);
    EXPECT_EQ(record.getSearchBoundReached(), Bound::NONE);
    EXPECT_EQ(record.getSearchWork().candidatesExamined, 0u);

    // A given chain makes no search, and says so too.
    EXPECT_EQ(validator->validateCertificate(*target, nullptr), orvval::NO_CHAIN);
    EXPECT_EQ(record.getSearchBoundReached(), Bound::CANDIDATES);
    ORVASNCertificateContainer chain = certChain({&mesh.anchors[0]});
    EXPECT_EQ(validator->validateCertificateChain(chain), 0);
    EXPECT_EQ(record.getSearchBoundReached(), Bound::NONE);
}

// At the path length limit every candidate would be refused: the name above is not even
// looked up, and the record says longer paths were refused.
TEST_F(SearchTest, NoLookupIsMadeWhereEveryCandidateWouldBeRefused) {
    auto named = [](const std::string& cn) { return dn({{"O", "Line Tests"}, {"CN", cn}}); };
    Key& rootKey = pooledEd25519(300);
    SearchShape line{"line of 31", {}, {makeCert(caCert(named("Root"), rootKey))}, {}};
    Name issuer = named("Root");
    const Key* issuerKey = &rootKey;
    for (int i = 0; i < 31; ++i) {
        Name subject = named("Step " + std::to_string(i));
        line.certificates.push_back(
            makeCert(caCert(subject, pooledEd25519(301 + i), issuerKey, issuer)));
        issuer = subject;
        issuerKey = &pooledEd25519(301 + i);
    }
    line.target =
        makeCert(endEntityCert(named("Line Leaf"), pooledEd25519(340), *issuerKey, issuer));

    Outcome o = search(line);
    EXPECT_EQ(o.status, orvval::NO_CHAIN);
    EXPECT_EQ(o.bound, Bound::DEPTH);
    ORVASNx500Name root;
    const Bytes rootName = nameDer(named("Root"));
    ASSERT_EQ(root.read(ORVASNCBuffer(rootName)), 0);
    EXPECT_EQ(o.trustLookups.byName.count(root.key()), 0u);
    EXPECT_EQ(o.certLookups.byName.count(root.key()), 0u);
    // The 31 steps' names, each once: the leaf's issuer up to the step under the root.
    EXPECT_EQ(o.certLookups.total(), 31);
    EXPECT_EQ(o.certLookups.most(), 1);
}

// The validator works on a copy of its method: every bound must survive copying.
TEST_F(SearchTest, MethodCopiesCarryEveryBound) {
    ORVVALMethod::X509 method;
    EXPECT_EQ(method.getMaxSignatures(), 100u);
    EXPECT_EQ(method.getMaxCandidates(), 200000u);
    EXPECT_EQ(method.getMaxDepth(), ORVVALMethod::OBJECT::NO_DEPTH_LIMIT);
    EXPECT_EQ(method.getMaxFetches(), 32u);
    EXPECT_EQ(method.getNetworkBudgetMs(), 60000);
    EXPECT_EQ(method.getMaxCRLBytes(), uint64_t(128) << 20);
    method.setMaxSignatures(7);
    method.setMaxCandidates(8);
    method.setMaxDepth(9);
    method.setMaxFetches(10);
    method.setNetworkBudgetMs(11);
    method.setMaxCRLBytes(12);
    std::unique_ptr<ORVVALMethod::OBJECT> copy(method.copy());
    EXPECT_EQ(copy->getMaxSignatures(), 7u);
    EXPECT_EQ(copy->getMaxCandidates(), 8u);
    EXPECT_EQ(copy->getMaxDepth(), 9);
    EXPECT_EQ(copy->getMaxFetches(), 10u);
    EXPECT_EQ(copy->getNetworkBudgetMs(), 11);
    EXPECT_EQ(copy->getMaxCRLBytes(), 12u);
}

// The depth limit counts intermediates as path length does, self-issued ones not counted: a
// path too long is refused while searching, so the shorter one next to it is found.
TEST_F(SearchTest, DepthLimitRefusesLongerPathsDuringTheSearch) {
    auto named = [](const std::string& cn) { return dn({{"O", "Depth Tests"}, {"CN", cn}}); };
    Key& rootKey = pooledEd25519(390);
    Key& midKey = pooledEd25519(391);
    Key& issuingKey = pooledEd25519(392);
    Key& newKey = pooledEd25519(393);
    Key& leafKey = pooledEd25519(394);
    Bytes root = makeCert(caCert(named("Root"), rootKey));
    Key& upperKey = pooledEd25519(395);
    Bytes mid = makeCert(caCert(named("Mid"), midKey, &rootKey, named("Root")));
    Bytes upper = makeCert(caCert(named("Upper"), upperKey, &midKey, named("Mid")));
    // One issuing key, certified twice: under Upper (stored first) and directly under Mid.
    // Neither is issued by the anchor, so the stored order decides which is tried first.
    Bytes issuingLong = makeCert(caCert(named("Issuing"), issuingKey, &upperKey, named("Upper")));
    CertTemplate direct = caCert(named("Issuing"), issuingKey, &midKey, named("Mid"));
    direct.serial = {0x02};
    Bytes issuingShort = makeCert(direct);
    Bytes leaf = makeCert(endEntityCert(named("Leaf"), leafKey, issuingKey, named("Issuing")));
    // A key rollover: the issuing CA's new key, self-issued under its old one.
    CertTemplate roll = caCert(named("Issuing"), newKey, &issuingKey, named("Issuing"));
    roll.serial = {0x03};
    Bytes rollover = makeCert(roll);
    Bytes rolledLeaf = makeCert(endEntityCert(named("Leaf"), leafKey, newKey, named("Issuing")));

    struct Case {
        const char* what;
        const Bytes* target;
        std::optional<int32_t> maxDepth;
        int32_t status;
        std::vector<const Bytes*> path; // anchor first
        Bound bound;
    } cases[] = {
        {"no limit: the first path found",
         &leaf,
         std::nullopt,
         0,
         {&root, &mid, &upper, &issuingLong, &leaf},
         Bound::NONE},
        {"three intermediates allowed",
         &leaf,
         3,
         0,
         {&root, &mid, &upper, &issuingLong, &leaf},
         Bound::NONE},
        {"two: the longer path refused, the shorter found",
         &leaf,
         2,
         0,
         {&root, &mid, &issuingShort, &leaf},
         Bound::NONE},
        {"one: both refused", &leaf, 1, orvval::NO_CHAIN, {}, Bound::DEPTH},
        {"the rollover certificate is not counted",
         &rolledLeaf,
         2,
         0,
         {&root, &mid, &issuingShort, &rollover, &rolledLeaf},
         Bound::NONE},
        {"but its issuer is", &rolledLeaf, 1, orvval::NO_CHAIN, {}, Bound::DEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(certStore({&root}));
        method.getCertDSList().insert(
            certStore({&mid, &upper, &issuingLong, &issuingShort, &rollover}));
        if (c.maxDepth)
            method.setMaxDepth(*c.maxDepth);
        auto validator = validatorFor(method);
        auto target = decodeCert(*c.target);
        auto [chain, status] = validator->buildCertificateChain(*target, nullptr);
        std::unique_ptr<ORVASNCertificateContainer> owned(chain);
        EXPECT_EQ(status, c.status) << codeText(status);
        std::vector<Bytes> built;
        for (size_t i = 0; owned && i < owned->size(); ++i)
            built.push_back(encode(*(*owned)[i]));
        std::vector<Bytes> expected;
        for (const Bytes* b : c.path)
            expected.push_back(*b);
        EXPECT_EQ(built, expected);
        EXPECT_EQ(validator->getValidationMethod().getSearchBoundReached(), c.bound);
    }
}

} // namespace
