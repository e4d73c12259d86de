// Validators used by several threads at once: 8 threads validate 1,000 chains each over data
// sources shared by all of them (a trust point, a certificate source with the CA, a CRL source
// with the root's and the CA's CRLs), once through one validator and once through validators
// each thread makes with duplicate. Every verdict must be the one a single thread gets. The
// targets are decoded once and shared by the threads too, as a server's would be. Run in a
// ThreadSanitizer build, this also proves the lazily built caches race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asncontainer.h"
#include "asncrl.h"
#include "asnx509.h"
#include "orvfixtures.h"
#include "orvkry.h"
#include "orvmemds.h"
#include "orvplugintest.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;

constexpr int kThreads = 8;
constexpr int kChainsPerThread = 1000;
constexpr int64_t kDay = 86400;

const Name kRootName = dn({{"O", "Threads"}, {"CN", "Root"}});
const Name kCaName = dn({{"O", "Threads"}, {"CN", "Issuing CA"}});
// A CA that publishes no CRL: its leaves' revocation stays undetermined.
const Name kSilentCaName = dn({{"O", "Threads"}, {"CN", "Silent CA"}});

CrlTemplate crlOf(const Name& issuer, const Key& key, const std::vector<Bytes>& serials) {
    CrlTemplate c;
    c.issuer = issuer;
    c.issuerKey = &key;
    c.thisUpdate = kNow - kDay;
    c.nextUpdate = kNow + 7 * kDay;
    for (const Bytes& serial : serials) {
        RevokedEntry e;
        e.serial = serial;
        e.revocationDate = kNow - 2 * kDay;
        c.revoked.push_back(e);
    }
    return c;
}

Bytes serialOf(int n) {
    return {static_cast<unsigned char>(0x10 + n / 256), static_cast<unsigned char>(n % 256)};
}

class SharedValidators : public LoadedPluginTest {
protected:
    void SetUp() override {
        LoadedPluginTest::SetUp();
        const Key& rootKey = pooledEc(0);
        const Key& caKey = pooledEc(1);
        const Key& otherKey = pooledEc(3);
        CertTemplate root = caCert(kRootName, rootKey);
        CertTemplate ca = caCert(kCaName, caKey, &rootKey, kRootName);
        ca.serial = {0x02};
        CertTemplate silent = caCert(kSilentCaName, pooledEc(4), &rootKey, kRootName);
        silent.serial = {0x03};
        m_root = makeCert(root);
        m_ca = makeCert(ca);
        m_silentCa = makeCert(silent);

        // Leaves of every kind: valid, revoked by the CA's CRL, signed by another key,
        // expired, named after an issuer nobody has, issued by the CA without a CRL.
        std::vector<Bytes> revoked;
        for (int i = 0; i < 500; ++i)
            revoked.push_back(serialOf(1000 + i)); // a CRL of some size, as servers hold
        for (int i = 0; i < 40; ++i) {
            CertTemplate leaf =
                endEntityCert(dn({{"O", "Threads"}, {"CN", "Leaf " + std::to_string(i)}}),
                              pooledEc(2), caKey, kCaName);
            leaf.serial = serialOf(i);
            switch (i % 6) {
            case 1:
                revoked.push_back(leaf.serial);
                break;
            case 2:
                leaf.issuerKey = &otherKey;
                break;
            case 3:
                leaf.notBefore = kNow - 30 * kDay;
                leaf.notAfter = kNow - kDay;
                break;
            case 4:
                leaf.issuer = dn({{"O", "Threads"}, {"CN", "Unknown CA"}});
                break;
            case 5:
                leaf = endEntityCert(leaf.subject, pooledEc(2), pooledEc(4), kSilentCaName);
                leaf.serial = serialOf(i);
                m_undetermined = m_targets.size();
                break;
            default:
                break;
            }
            m_targets.push_back(decodeCert(makeCert(leaf)));
        }
        m_crls = {makeCrl(crlOf(kRootName, rootKey, {{0x7f}})),
                  makeCrl(crlOf(kCaName, caKey, revoked))};

        m_method.getTrustPointList().insert(certStore({&m_root}));
        m_method.getCertDSList().insert(certStore({&m_ca, &m_silentCa}));
        m_method.getCrlDSList().insert(crlStore(m_crls));
        m_validator = validatorFor(m_method);
        ASSERT_NE(m_validator, nullptr);

        // The verdicts of one thread alone, from a validator of its own.
        std::unique_ptr<ORVValidator> alone = validatorFor(m_method);
        ASSERT_NE(alone, nullptr);
        std::set<int32_t> kinds;
        for (const auto& target : m_targets) {
            m_expected.push_back(alone->validateCertificate(*target, nullptr));
            kinds.insert(m_expected.back());
        }
        // The run shows something only when the verdicts differ from target to target.
        ASSERT_TRUE(kinds.count(0) && kinds.count(orvval::CERTIFICATE_REVOKED) &&
                    kinds.count(orvval::SIGNATURE_MISMATCH) && kinds.size() >= 4)
            << "the fixture's targets do not give the verdicts they were made for";
    }

    void TearDown() override {
        m_validator.reset(); // before the plug-in that made it is unloaded
        LoadedPluginTest::TearDown();
    }

    // Runs kThreads threads, each validating kChainsPerThread targets through the validator
    // validatorOf(thread) gives it; the number of verdicts that differ from m_expected.
    template <class ValidatorOf> int mismatches(ValidatorOf&& validatorOf) {
        std::atomic<int> wrong{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                ORVValidator& validator = validatorOf(t);
                for (int k = 0; k < kChainsPerThread; ++k) {
                    const size_t i = static_cast<size_t>(t * 7 + k) % m_targets.size();
                    if (validator.validateCertificate(*m_targets[i], nullptr) != m_expected[i])
                        wrong.fetch_add(1);
                }
            });
        go.store(true);
        for (auto& thread : threads)
            thread.join();
        return wrong.load();
    }

    Bytes m_root, m_ca, m_silentCa;
    size_t m_undetermined = 0; // a target whose revocation stays undetermined
    std::vector<Bytes> m_crls;
    std::vector<std::unique_ptr<ORVASNx509Certificate>> m_targets;
    std::vector<int32_t> m_expected;
    ORVVALMethod::X509 m_method;
    std::unique_ptr<ORVValidator> m_validator;
};

TEST_F(SharedValidators, OneValidatorServesEightThreadsWithTheVerdictsOfOne) {
    EXPECT_EQ(mismatches([&](int) -> ORVValidator& { return *m_validator; }), 0);
}

TEST_F(SharedValidators, DuplicatesMadeOnEachThreadGiveTheVerdictsOfOne) {
    std::vector<std::unique_ptr<ORVValidator>> own(kThreads);
    EXPECT_EQ(mismatches([&](int t) -> ORVValidator& {
                  own[static_cast<size_t>(t)].reset(m_validator->duplicate());
                  return *own[static_cast<size_t>(t)];
              }),
              0);
}

TEST_F(SharedValidators, AfterConcurrentCallsTheNextCallWritesTheValidatorsMethodObject) {
    // Calls that overlap others record into private copies; once they are over, a call on its
    // own records into the method object the host reads, as before.
    EXPECT_EQ(mismatches([&](int) -> ORVValidator& { return *m_validator; }), 0);
    ORVVALMethod::OBJECT& method = m_validator->getValidationMethod();
    method.setRevocationUndetermined(false);
    EXPECT_EQ(m_validator->validateCertificate(*m_targets[0], nullptr), m_expected[0]);
    EXPECT_FALSE(method.isRevocationUndetermined());
    EXPECT_EQ(m_validator->validateCertificate(*m_targets[m_undetermined], nullptr), 0);
    EXPECT_TRUE(method.isRevocationUndetermined());
}

TEST_F(SharedValidators, FreshSharedObjectsBuildTheirCachesOnceUnderConcurrentReaders) {
    // Objects no thread has read yet: any reader may be the one that builds a name's key, a
    // certificate's parsed key, a CRL's serial index or its signed-part digest.
    ORVMemoryDataSource source;
    ASSERT_TRUE(source.addCRL(ORVASNCBuffer(m_crls[1])));
    const std::unique_ptr<ORVASNx509Certificate> ca = decodeCert(m_ca);
    const std::unique_ptr<ORVASNx509Certificate> leaf = decodeCert(makeCert(
        endEntityCert(dn({{"O", "Threads"}, {"CN", "Fresh"}}), pooledEc(2), pooledEc(1), kCaName)));
    auto found = source.lookupCRLs(ca->tbsCertificate.subject);
    ASSERT_EQ(found->size(), 1u);
    const ORVASNCertificateList& crl = *found->front();
    ORVASNInteger listed;
    ASSERT_EQ(listed.set_bytes(ORVASNCBuffer(serialOf(1000 + 250))), 0);
    ORVKRYAlgorithmFactory factory;

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                if (ORVASNx500Name::compare(leaf->tbsCertificate.issuer,
                                            ca->tbsCertificate.subject))
                    wrong.fetch_add(1);
                if (!ORVKRYUtility::isSignedBy(*leaf, *ca, factory))
                    wrong.fetch_add(1);
                std::unique_ptr<ORVASNRevokedCertificate> entry;
                if (crl.tbsCertList.findRevokedCertificate(listed, entry) != 0 || !entry)
                    wrong.fetch_add(1);
                if (ORVKRYUtility::tbsDigest(crl) == nullptr)
                    wrong.fetch_add(1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
