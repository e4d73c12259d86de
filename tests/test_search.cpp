// The path search under hostile certificate sets: the budgets it spends (signature
// verifications, candidates examined), the work it never repeats within one call (each
// signature verified once, each source asked once per name), the depth limit, and the record
// that tells a search cut short from one that ran to its end.
#include "asnutility.h"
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

TEST_F(SearchTest, Explore) {
    struct Case {
        SearchShape shape;
        Offered offered;
    } cases[] = {
        {ladderShape(13), Offered::InSource},       {ladderShape(13), Offered::ByCaller},
        {meshShape(8), Offered::InSource},          {meshShape(12), Offered::InSource},
        {meshShape(20), Offered::InSource},         {meshShape(6, true), Offered::InSource},
        {meshShape(7, true), Offered::InSource},    {meshShape(8, true), Offered::InSource},
        {sameNameChainShape(8), Offered::InSource}, {sameNameChainShape(20), Offered::InSource},
        {badCopiesShape(800), Offered::InSource},
    };
    for (const Case& c : cases) {
        Outcome o = search(c.shape, c.offered);
        printf("%-30s %d status=%d bound=%s sigs=%lu cand=%lu vert=%lu tp=%d/%d cs=%d/%d len=%zu\n",
               c.shape.name.c_str(), (int)c.offered, o.status,
               ORVVALMethod::searchBoundName(o.bound), o.work.signatureVerifications,
               o.work.candidatesExamined, o.work.verticesCreated, o.trustLookups.total(),
               o.trustLookups.most(), o.certLookups.total(), o.certLookups.most(), o.pathLength);
    }
}

} // namespace
