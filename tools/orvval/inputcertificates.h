// The further certificates of the input being validated, as one certificate data source of the
// run's validator. The validator is made once per run and copies its sources; every copy of
// this source follows the input the command puts in with use(), so that each CERT file's
// bundle is held as DER and decoded only when a lookup hands a certificate out, however many
// files the run validates. orvval validates one input at a time, on one thread.
#pragma once

#include <memory>

#include "orvdatasource.h"
#include "orvmemds.h"

class ORVInputCertificates : public ORVDataSource {
public:
    ORVInputCertificates();

    // The certificates of the next input (null: none); every copy sees them from now on.
    void use(std::unique_ptr<ORVMemoryDataSource> certificates);

    [[nodiscard]] std::unique_ptr<ORVDataSource> copy() const override;
    [[nodiscard]] std::unique_ptr<ORVASNCertificateContainer>
    lookupBySubject(const ORVASNx500Name& name) override;
    [[nodiscard]] std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& issuer, const ORVASNInteger& serial) override;
    // No CRLs: the input's files give certificates only.
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupARLs(const ORVASNx500Name& name) override;
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupCRLs(const ORVASNx500Name& name) override;
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupCRLsByURL(const ORVString& url) override;
    ORVString describe() const override;

private:
    struct Current {
        std::unique_ptr<ORVMemoryDataSource> certificates;
    };
    explicit ORVInputCertificates(std::shared_ptr<Current> current);

    std::shared_ptr<Current> m_current; // shared by every copy
};
