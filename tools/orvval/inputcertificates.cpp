/*
 * Answers certificate lookups by forwarding them to whatever source the shared holder contains at
 * that moment. Copies share the holder and not its content, so one use() call redirects them all.
 * Nothing is locked, so use() must not run during a lookup.
 */
#include "inputcertificates.h"

ORVInputCertificates::ORVInputCertificates() : m_current(std::make_shared<Current>()) {}

ORVInputCertificates::ORVInputCertificates(std::shared_ptr<Current> current)
    : m_current(std::move(current)) {}

void ORVInputCertificates::use(std::unique_ptr<ORVMemoryDataSource> certificates) {
    // Destroys the previous input's source, since the holder was its sole owner.
    m_current->certificates = std::move(certificates);
}

std::unique_ptr<ORVDataSource> ORVInputCertificates::copy() const {
    // The constructor taking a holder is private, which std::make_unique could not call.
    return std::unique_ptr<ORVDataSource>(new ORVInputCertificates(m_current));
}

std::unique_ptr<ORVASNCertificateContainer>
ORVInputCertificates::lookupBySubject(const ORVASNx500Name& name) {
    // With no input set, the answer is an empty container, the same form the CRL lookups below use
    // for "nothing found".
    if (!m_current->certificates)
        return std::make_unique<ORVASNCertificateContainer>();
    return m_current->certificates->lookupBySubject(name);
}

std::unique_ptr<ORVASNCertificateContainer>
ORVInputCertificates::lookupByIssuerAndSerial(const ORVASNx500Name& issuer,
                                              const ORVASNInteger& serial) {
    if (!m_current->certificates)
        return std::make_unique<ORVASNCertificateContainer>();
    return m_current->certificates->lookupByIssuerAndSerial(issuer, serial);
}

std::unique_ptr<ORVASNCRLContainer> ORVInputCertificates::lookupARLs(const ORVASNx500Name&) {
    return std::make_unique<ORVASNCRLContainer>();
}

std::unique_ptr<ORVASNCRLContainer> ORVInputCertificates::lookupCRLs(const ORVASNx500Name&) {
    return std::make_unique<ORVASNCRLContainer>();
}

std::unique_ptr<ORVASNCRLContainer> ORVInputCertificates::lookupCRLsByURL(const ORVString&) {
    return std::make_unique<ORVASNCRLContainer>();
}

ORVString ORVInputCertificates::describe() const {
    return "the further certificates of the input: " +
           (m_current->certificates ? m_current->certificates->describe().str()
                                    : std::string("none"));
}
