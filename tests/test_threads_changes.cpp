// Validations while another thread changes what they draw on: one thread keeps replacing the
// CRLs a source serves (a memory data source it adds CRLs to, published as a copy, or one
// started afresh without them) and clears the shared signature cache, while four threads
// validate through one validator. Every verdict must be one a single thread gets from one of
// the source's states, and once the changes stop, exactly the last state's: nothing
// remembered under an earlier state (a kept shared answer, a "not revoked" note, a cached
// signature) may answer for a later one. Run in a ThreadSanitizer build, this also proves the
// publication and the clearing race-free.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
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

constexpr int kReaders = 4;
constexpr int kRounds = 150;
constexpr int kChanges = 40;
constexpr int64_t kDay = 86400;

const Name kRootName = dn({{"O", "Changing"}, {"CN", "Root"}});

// The slot a host publishes its current CRL source in; copies of the source share it.
struct Publication {
    std::mutex mutex;
    std::shared_ptr<ORVDataSource> current;
    std::shared_ptr<ORVDataSource> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return current;
    }
    void set(std::shared_ptr<ORVDataSource> source) {
        std::lock_guard<std::mutex> lock(mutex);
        current = std::move(source);
    }
};

// Answers every lookup from the source published when it is asked, with that source's stamp:
// a published source is never written again, so its answers and stamp stay one state's.
class PublishedSource : public ORVDataSource {
public:
    explicit PublishedSource(std::shared_ptr<Publication> slot) : m_slot(std::move(slot)) {}
    std::unique_ptr<ORVDataSource> copy() const override {
        return std::make_unique<PublishedSource>(m_slot);
    }
    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name& n) override {
        return m_slot->get()->lookupBySubject(n);
    }
    std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& i, const ORVASNInteger& s) override {
        return m_slot->get()->lookupByIssuerAndSerial(i, s);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name& n) override {
        return m_slot->get()->lookupARLs(n);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name& n) override {
        return m_slot->get()->lookupCRLs(n);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLsByURL(const ORVString& url) override {
        return m_slot->get()->lookupCRLsByURL(url);
    }
    std::shared_ptr<const ORVASNCRLContainer> sharedARLs(const ORVASNx500Name& n) override {
        return m_slot->get()->sharedARLs(n);
    }
    std::shared_ptr<const ORVASNCRLContainer> sharedCRLs(const ORVASNx500Name& n) override {
        return m_slot->get()->sharedCRLs(n);
    }
    ORVString describe() const override { return ORVString("published CRL source"); }
    // The stamp of the state a lookup right now would answer from (a caller that remembers
    // answers by it asks again when it moves).
    uint64_t contentStamp() const override { return m_slot->get()->contentStamp(); }

private:
    std::shared_ptr<Publication> m_slot;
};

CrlTemplate crlOf(const std::vector<Bytes>& serials, int64_t thisUpdate) {
    CrlTemplate c;
    c.issuer = kRootName;
    c.issuerKey = &pooledEc(0);
    c.thisUpdate = thisUpdate;
    c.nextUpdate = kNow + 7 * kDay;
    for (const Bytes& serial : serials) {
        RevokedEntry e;
        e.serial = serial;
        e.revocationDate = kNow - 3 * kDay;
        c.revoked.push_back(e);
    }
    return c;
}

class ChangingSources : public LoadedPluginTest {
protected:
    void SetUp() override {
        LoadedPluginTest::SetUp();
        m_root = makeCert(caCert(kRootName, pooledEc(0)));
        auto leaf = [&](unsigned char serial) {
            CertTemplate t =
                endEntityCert(dn({{"O", "Changing"}, {"CN", "Leaf " + std::to_string(serial)}}),
                              pooledEc(1), pooledEc(0), kRootName);
            t.serial = {serial};
            return t;
        };
        m_targets.push_back(decodeCert(makeCert(leaf(0x10)))); // revoked in the second state
        m_targets.push_back(decodeCert(makeCert(leaf(0x11)))); // never revoked
        m_targets.push_back(decodeCert(makeCert(leaf(0x12)))); // revoked in both
        CertTemplate forged = leaf(0x13);
        forged.issuerKey = &pooledEc(2);
        m_targets.push_back(decodeCert(makeCert(forged)));
        m_base = makeCrl(crlOf({{0x12}}, kNow - 2 * kDay));
        m_newer = makeCrl(crlOf({{0x12}, {0x10}}, kNow - kDay));

        m_slot = std::make_shared<Publication>();
        m_slot->set(stateSource(false));
        m_method.getTrustPointList().insert(certStore({&m_root}));
        m_method.getCrlDSList().insert(std::make_unique<PublishedSource>(m_slot));
        m_validator = validatorFor(m_method);
        ASSERT_NE(m_validator, nullptr);

        // What one thread alone gets in each state.
        for (const bool second : {false, true}) {
            m_slot->set(stateSource(second));
            std::unique_ptr<ORVValidator> alone = validatorFor(m_method);
            ASSERT_NE(alone, nullptr);
            for (const auto& target : m_targets)
                m_expected[second].push_back(alone->validateCertificate(*target, nullptr));
        }
        ASSERT_EQ(m_expected[0][0], 0);
        ASSERT_EQ(m_expected[1][0], orvval::CERTIFICATE_REVOKED);
        ASSERT_EQ(m_expected[0][2], orvval::CERTIFICATE_REVOKED);
        ASSERT_EQ(m_expected[0][3], orvval::SIGNATURE_MISMATCH);
        m_slot->set(stateSource(false));
    }
    void TearDown() override {
        m_validator.reset();
        LoadedPluginTest::TearDown();
    }

    // The first state holds the base CRL only; the second has the newer one added.
    std::shared_ptr<ORVDataSource> stateSource(bool second) {
        ORVMemoryDataSource source;
        (void)source.addCRL(ORVASNCBuffer(m_base));
        if (second)
            (void)source.addCRL(ORVASNCBuffer(m_newer));
        return std::shared_ptr<ORVDataSource>(source.copy());
    }

    Bytes m_root, m_base, m_newer;
    std::vector<std::unique_ptr<ORVASNx509Certificate>> m_targets;
    std::vector<int32_t> m_expected[2];
    std::shared_ptr<Publication> m_slot;
    ORVVALMethod::X509 m_method;
    std::unique_ptr<ORVValidator> m_validator;
};

TEST_F(ChangingSources, VerdictsAreThoseOfOneStateWhileASourceChangesAndTheCacheIsCleared) {
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t)
        readers.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < kRounds; ++k) {
                const size_t i = static_cast<size_t>(t + k) % m_targets.size();
                const int32_t got = m_validator->validateCertificate(*m_targets[i], nullptr);
                if (got != m_expected[0][i] && got != m_expected[1][i])
                    wrong.fetch_add(1);
            }
            done.fetch_add(1);
        });
    // The host, for as long as the readers run: one memory source it adds the newer list to,
    // published as a copy; then one started afresh without it; the shared signature cache
    // cleared in between.
    ORVKRYAlgorithmFactory& factory = m_method.getKryAlgFactory();
    go.store(true);
    bool last = false;
    for (int change = 0; change < kChanges || done.load() < kReaders; ++change) {
        last = change % 2 == 0;
        m_slot->set(stateSource(last));
        if (change % 3 == 0)
            factory.signatureCache().clear();
        std::this_thread::yield();
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);

    // Settled: every target as the last state gives it, on every thread.
    std::vector<std::thread> settled;
    for (int t = 0; t < kReaders; ++t)
        settled.emplace_back([&] {
            for (size_t i = 0; i < m_targets.size(); ++i)
                if (m_validator->validateCertificate(*m_targets[i], nullptr) != m_expected[last][i])
                    wrong.fetch_add(1);
        });
    for (auto& thread : settled)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // And back to the other state, without clearing anything.
    m_slot->set(stateSource(!last));
    for (size_t i = 0; i < m_targets.size(); ++i)
        EXPECT_EQ(m_validator->validateCertificate(*m_targets[i], nullptr), m_expected[!last][i])
            << "target " << i;
}

} // namespace
