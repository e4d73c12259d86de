// A data source that hands every lookup to an inner source, for test sources that watch or
// change only some lookups: they override those, copy() and describe(). The inner source may
// be shared with the test (which then changes it behind this source's back). Header only.
#pragma once

#include <memory>
#include <utility>

#include "orvdatasource.h"

namespace orvtest {

class ForwardingDataSource : public ORVDataSource {
public:
    explicit ForwardingDataSource(std::shared_ptr<ORVDataSource> inner)
        : m_inner(std::move(inner)) {}

    std::unique_ptr<ORVASNCertificateContainer> lookupBySubject(const ORVASNx500Name& n) override {
        return m_inner->lookupBySubject(n);
    }
    std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& i, const ORVASNInteger& s) override {
        return m_inner->lookupByIssuerAndSerial(i, s);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupARLs(const ORVASNx500Name& n) override {
        return m_inner->lookupARLs(n);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLs(const ORVASNx500Name& n) override {
        return m_inner->lookupCRLs(n);
    }
    std::unique_ptr<ORVASNCRLContainer> lookupCRLsByURL(const ORVString& url) override {
        return m_inner->lookupCRLsByURL(url);
    }

protected:
    ORVDataSource& inner() const { return *m_inner; }
    const std::shared_ptr<ORVDataSource>& sharedInner() const { return m_inner; }

private:
    std::shared_ptr<ORVDataSource> m_inner;
};

} // namespace orvtest
