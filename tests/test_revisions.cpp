// Revisions of the validation method and the algorithm factory: every setter names a new state,
// copies keep it, results written by validators do not change it; and a remembered CRL outcome
// is not used once the method's settings, the factory's or the set of sources changed, seen
// from the host with a CRL source whose content stamp never changes (so that only the
// revisions can tell the search to run again).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asnutility.h"
#include "asnx509.h"
#include "orvcmsglobal.h"
#include "orvdatasource.h"
#include "orvfixtures.h"
#include "orvforwardingds.h"
#include "orvhttp.h"
#include "orvkry.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;
using Method = ORVVALMethod::OBJECT;

constexpr int64_t kDay = 86400;
constexpr int32_t kRevoked = orvval::CERTIFICATE_REVOKED;

const Name kRootName = dn({{"O", "Revisions"}, {"CN", "Root"}});
const Name kLeafName = dn({{"O", "Revisions"}, {"CN", "Leaf"}});
const Bytes kLeafSerial = {0x42};

const Key& rootKey() {
    return pooledEc(0);
}

Bytes rootDer() {
    CertTemplate root = caCert(kRootName, rootKey());
    root.serial = {0x01};
    return makeCert(root);
}

Bytes leafDer() {
    CertTemplate leaf = endEntityCert(kLeafName, pooledEc(1), rootKey(), kRootName);
    leaf.serial = kLeafSerial;
    return makeCert(leaf);
}

// A CRL of the root current at kNow, listing the leaf or another serial.
Bytes rootCrl(bool listsLeaf, int64_t thisUpdate) {
    CrlTemplate crl;
    crl.issuer = kRootName;
    crl.issuerKey = &rootKey();
    crl.thisUpdate = thisUpdate;
    crl.nextUpdate = kNow + 7 * kDay;
    RevokedEntry entry;
    entry.serial = listsLeaf ? kLeafSerial : Bytes{0x43};
    entry.revocationDate = kNow - 2 * kDay;
    crl.revoked.push_back(entry);
    return makeCrl(crl);
}

std::unique_ptr<ORVASNx509Certificate> decoded(const Bytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    EXPECT_EQ(cert->read(ORVASNCBuffer(der)), 0);
    return cert;
}

// --- every setter takes a new revision ---

struct SettingRow {
    const char* name;
    std::function<void(Method&)> change;
};

void PrintTo(const SettingRow& row, std::ostream* os) {
    *os << row.name;
}

// Every setter of the method's settings, each to a value other than its default.
const SettingRow kMethodSetters[] = {
    {"BasicConstraintsRequired", [](Method& m) { m.setBasicConstraintsRequired(false); }},
    {"Profile", [](Method& m) { m.setProfile(ORVVALMethod::Profile::RFC5280); }},
    {"OCSPUseAIA", [](Method& m) { m.setOCSPUseAIA(false); }},
    {"OCSPResponderURLBuffer",
     [](Method& m) { m.setOCSPResponderURL(ORVBuffer("http://ocsp.test/", 17)); }},
    {"OCSPResponderURLText", [](Method& m) { m.setOCSPResponderURL("http://ocsp.test/"); }},
    {"CDPURLDisabled", [](Method& m) { m.setCDPURLDisabled(true); }},
    {"CheckExtKeyUsage", [](Method& m) { m.setCheckExtKeyUsage(true); }},
    {"ClientAuthUsage", [](Method& m) { m.setClientAuthUsage(true); }},
    {"AllowNonCriticalBasicConstraints",
     [](Method& m) { m.setAllowNonCriticalBasicConstraints(true); }},
    {"OCSPNonceRequired", [](Method& m) { m.setOCSPNonceRequired(true); }},
    {"OCSPRequestNonce", [](Method& m) { m.setOCSPRequestNonce(true); }},
    {"AddOCSPTrustedResponder", [](Method& m) { m.addOCSPTrustedResponder(decoded(rootDer())); }},
    {"ClearOCSPTrustedResponders", [](Method& m) { m.clearOCSPTrustedResponders(); }},
    {"OCSPClockSkewSeconds", [](Method& m) { m.setOCSPClockSkewSeconds(7); }},
    {"MaxSignatures", [](Method& m) { m.setMaxSignatures(7); }},
    {"MaxCandidates", [](Method& m) { m.setMaxCandidates(7); }},
    {"MaxDepth", [](Method& m) { m.setMaxDepth(3); }},
    {"MaxFetches", [](Method& m) { m.setMaxFetches(7); }},
    {"NetworkBudgetMs", [](Method& m) { m.setNetworkBudgetMs(7); }},
    {"MaxCRLBytes", [](Method& m) { m.setMaxCRLBytes(7); }},
    {"OCSPHttpClient", [](Method& m) { m.setOCSPHttpClient(std::make_unique<ORVHTTPClient>()); }},
    {"CRLHttpClient", [](Method& m) { m.setCRLHttpClient(std::make_unique<ORVHTTPClient>()); }},
    {"OCSPRequestorKey",
     [](Method& m) {
         m.setOCSPRequestorKey(std::make_unique<ORVKRYKey>(
             ORVKRYKey::fromPrivateKeyDER(ORVASNCBuffer(pooledEc(1).pkcs8()))));
     }},
    {"OCSPRequestSignatureAlgorithm",
     [](Method& m) {
         auto alg = std::make_unique<ORVASNAlgorithmID>();
         ASSERT_EQ(alg->read(ORVASNCBuffer(signatureAlgorithm(pooledEc(1), Digest::SHA256, false))),
                   0);
         m.setOCSPRequestSignatureAlgorithm(std::move(alg));
     }},
    {"OCSPRequestorCertificate",
     [](Method& m) { m.setOCSPRequestorCertificate(decoded(leafDer())); }},
    {"KryAlgFactory",
     [](Method& m) { m.setKryAlgFactory(std::make_unique<ORVKRYAlgorithmFactory>()); }},
};

class MethodSetter : public ::testing::TestWithParam<SettingRow> {};

// The setter names a new state; a copy made before keeps the old one, a copy made after the
// new one, and the copy's own change leaves the original alone.
TEST_P(MethodSetter, TakesANewRevisionThatCopiesKeep) {
    ORVVALMethod::X509 method;
    const std::unique_ptr<Method> before = method.clone();
    const uint64_t revision = method.revision();
    EXPECT_EQ(before->revision(), revision);
    GetParam().change(method);
    EXPECT_NE(method.revision(), revision);
    EXPECT_EQ(before->revision(), revision);
    const std::unique_ptr<Method> after = method.clone();
    EXPECT_EQ(after->revision(), method.revision());
    const uint64_t changed = method.revision();
    GetParam().change(*after);
    EXPECT_NE(after->revision(), changed);
    EXPECT_EQ(method.revision(), changed);
}

INSTANTIATE_TEST_SUITE_P(Every, MethodSetter, ::testing::ValuesIn(kMethodSetters),
                         [](const auto& info) { return std::string(info.param.name); });

// What validators write back, and reads, are not settings: a remembered outcome survives them.
TEST(MethodRevision, ResultsAndReadsLeaveIt) {
    ORVVALMethod::PKIX method;
    const uint64_t revision = method.revision();
    method.setRevocationUndetermined(true);
    method.appendRevocationUndeterminedDetails("undetermined");
    method.clearRevocationUndeterminedDetails();
    method.setLastOCSPStatus(3);
    method.setSearchBoundReached(ORVVALMethod::SearchBound::DEPTH);
    method.setSearchWork(ORVVALMethod::SearchWork{1, 2, 3, 4});
    (void)method.getKryAlgFactory();
    (void)method.getOCSPTrustedResponders();
    (void)method.hasCRLHttpClient();
    EXPECT_EQ(method.revision(), revision);
    // Two objects never share a revision, whatever their settings.
    EXPECT_NE(ORVVALMethod::PKIX().revision(), ORVVALMethod::PKIX().revision());
}

struct FactoryRow {
    const char* name;
    std::function<void(ORVKRYAlgorithmFactory&)> prepare; // before the revision is read
    std::function<void(ORVKRYAlgorithmFactory&)> change;
};

void PrintTo(const FactoryRow& row, std::ostream* os) {
    *os << row.name;
}

const FactoryRow kFactorySetters[] = {
    {"Disable", nullptr, [](ORVKRYAlgorithmFactory& f) { f.disable(ORVKRYDigestAlg::MD5); }},
    {"Enable", [](ORVKRYAlgorithmFactory& f) { f.disable(ORVKRYDigestAlg::MD5); },
     [](ORVKRYAlgorithmFactory& f) { f.enable(ORVKRYDigestAlg::MD5); }},
    {"SignatureCacheOff", [](ORVKRYAlgorithmFactory& f) { f.setSignatureCacheEnabled(true); },
     [](ORVKRYAlgorithmFactory& f) { f.setSignatureCacheEnabled(false); }},
    {"SignatureCacheOn", [](ORVKRYAlgorithmFactory& f) { f.setSignatureCacheEnabled(false); },
     [](ORVKRYAlgorithmFactory& f) { f.setSignatureCacheEnabled(true); }},
};

class FactorySetter : public ::testing::TestWithParam<FactoryRow> {};

TEST_P(FactorySetter, TakesANewRevisionThatCopiesKeep) {
    ORVKRYAlgorithmFactory factory;
    if (GetParam().prepare)
        GetParam().prepare(factory);
    const uint64_t revision = factory.revision();
    const std::unique_ptr<ORVKRYAlgorithmFactory> copy = factory.copy();
    ORVKRYAlgorithmFactory assigned;
    assigned = factory;
    EXPECT_EQ(copy->revision(), revision);
    EXPECT_EQ(assigned.revision(), revision);
    GetParam().change(factory);
    EXPECT_NE(factory.revision(), revision);
    EXPECT_EQ(copy->revision(), revision);
    EXPECT_EQ(assigned.revision(), revision);
    // The caches are not settings: using and clearing them leaves the revision.
    const uint64_t changed = factory.revision();
    factory.signatureCache().clear();
    factory.keyCache().clear();
    EXPECT_EQ(factory.revision(), changed);
}

INSTANTIATE_TEST_SUITE_P(Every, FactorySetter, ::testing::ValuesIn(kFactorySetters),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a remembered CRL outcome and the revisions ---

// A CRL source over a store shared by its copies, whose content stamp stays the one it was made
// with whatever the store gains: a remembered outcome drawn from it then holds by its stamp,
// and only a revision that changed has the search run again.
class StuckStampSource : public orvtest::ForwardingDataSource {
public:
    explicit StuckStampSource(std::shared_ptr<ORVDataSource> store)
        : StuckStampSource(std::move(store), ORVCMSGlobal::instance().newStamp()) {}
    StuckStampSource(std::shared_ptr<ORVDataSource> store, uint64_t stamp)
        : ForwardingDataSource(std::move(store)), m_stamp(stamp) {}

    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<StuckStampSource>(sharedInner(), m_stamp);
    }
    ORVString describe() const override { return "stuck stamp"; }
    uint64_t contentStamp() const override { return m_stamp; }

private:
    uint64_t m_stamp;
};

struct NoteRow {
    const char* name;
    // Applied to a copy of the method the first validations were made with.
    std::function<void(Method&)> change;
    int32_t status; // once the store lists the leaf, unseen by the source's stamp
};

void PrintTo(const NoteRow& row, std::ostream* os) {
    *os << row.name;
}

const NoteRow kNoteRows[] = {
    // Nothing changed: the remembered outcome answers (the stamp is all the search drew on).
    {"NothingChanged", nullptr, 0},
    // One row per kind of setting: a flag, a number, a text, an object held, the factory.
    {"AFlag", [](Method& m) { m.setCDPURLDisabled(true); }, kRevoked},
    {"ANumber", [](Method& m) { m.setMaxFetches(5); }, kRevoked},
    {"AnotherNumber", [](Method& m) { m.setOCSPClockSkewSeconds(60); }, kRevoked},
    {"AnObjectHeld", [](Method& m) { m.addOCSPTrustedResponder(decoded(rootDer())); }, kRevoked},
    {"AClientHeld", [](Method& m) { m.setCRLHttpClient(std::make_unique<ORVHTTPClient>()); },
     kRevoked},
    {"TheFactoryReplaced", [](Method& m) { m.setKryAlgFactory(m.getKryAlgFactory().copy()); },
     kRevoked},
    // The factory's own settings, through the method's factory.
    {"AnUnrelatedDigestRefused",
     [](Method& m) { m.getKryAlgFactory().disable(ORVKRYDigestAlg::SHA3_512); }, kRevoked},
    {"ADigestAllowedAgain", [](Method& m) { m.getKryAlgFactory().enable(ORVKRYDigestAlg::MD5); },
     kRevoked},
    {"TheSignatureCacheTurnedOffAndOn",
     [](Method& m) {
         m.getKryAlgFactory().setSignatureCacheEnabled(false);
         m.getKryAlgFactory().setSignatureCacheEnabled(true);
     },
     kRevoked},
    // The set of sources: one more (empty) source.
    {"AnotherSource", [](Method& m) { m.getCrlDSList().insert(crlStore({})); }, kRevoked},
};

class RememberedCrlOutcome : public PinnedClockTest<::testing::TestWithParam<NoteRow>> {};

TEST_P(RememberedCrlOutcome, IsNotUsedOnceARevisionChanged) {
    const NoteRow& row = GetParam();
    const Bytes root = rootDer();
    const std::unique_ptr<ORVASNx509Certificate> target = decoded(leafDer());
    std::shared_ptr<ORVMemoryDataSource> store = crlStore({rootCrl(false, kNow - kDay)});

    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(certStore({&root}));
    method.getCrlDSList().insert(std::make_unique<StuckStampSource>(store));
    method.getKryAlgFactory().setSignatureCacheEnabled(true); // what is remembered rests on it
    method.getKryAlgFactory().disable(ORVKRYDigestAlg::MD5);
    {
        const std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
        ASSERT_NE(validator, nullptr);
        // The second run remembers what the first found, the third is answered by it.
        for (int run = 0; run < 3; ++run)
            ASSERT_EQ(validator->validateCertificate(*target, nullptr), 0) << "run " << run;
    }
    // A later list naming the leaf, which the source's stamp does not tell of.
    ASSERT_TRUE(store->addCRL(ORVASNCBuffer(rootCrl(true, kNow - 3600))));

    const std::unique_ptr<Method> changed = method.clone();
    if (row.change)
        row.change(*changed);
    const std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), *changed);
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->validateCertificate(*target, nullptr), row.status);
}

INSTANTIATE_TEST_SUITE_P(Rows, RememberedCrlOutcome, ::testing::ValuesIn(kNoteRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
