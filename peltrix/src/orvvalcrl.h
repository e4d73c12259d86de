// Judges one CRL for one certificate: whether the CRL may be used and, if so, whether it lists
// the certificate. The CRL is taken to be issued by the certificate's issuer, whose
// certificate object supplies the verification key, subject key identifier and key usage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asncrl.h"
#include "asnx509.h"
#include "orvkry.h"
#include "orvvalwrapper.h"

class ORVValCert;

// The uniformResourceIdentifier alternative of a GeneralName, as distribution points and
// issuing distribution points carry it (compared by its encoding, tag included).
using ORVASNGeneralNameURI = decltype(ORVASNGeneralName::uniformResourceIdentifier);

class ORVValCRL : public ORVValWrapper {
public:
    // Takes ownership of crl at once (also when construction fails); a null crl raises
    // ORVException 571002. The CRL's extensions are recorded here.
    explicit ORVValCRL(ORVASNCertificateList* crl);
    // Reads a list shared read-only (a data source's kept answer), held while this object
    // lives; a null one raises ORVException 571002.
    explicit ORVValCRL(std::shared_ptr<const ORVASNCertificateList> shared);
    ~ORVValCRL() override;

    ExtensionMapping mapExtension(const ORVASNx509Extension& extension) const override;

    // Runs every check in order: 0 when the CRL is usable and lists certificate as revoked,
    // 575035 when it is usable and does not list it, any other code when it is rejected.
    // directoryName and uri (either may be null) name the distribution point through which
    // the CRL was obtained; they are borrowed for the call. Never raises.
    [[nodiscard]] virtual int validate(ORVValCert& certificate, ORVValCert& issuer,
                                       const ORVASNx500Name* directoryName,
                                       const ORVASNGeneralNameURI* uri,
                                       ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateAuthorityKeyIdentifier(ORVValCert& issuer);
    [[nodiscard]] virtual int validateInnerOuterSignatureAlgorithm();
    [[nodiscard]] virtual int validateSignature(ORVValCert& issuer,
                                                ORVKRYAlgorithmFactory& algorithmFactory);
    // The second attempt: the signature checked over the canonical re-encoding of tbsCertList.
    [[nodiscard]] virtual int validateSignatureEx(ORVValCert& issuer,
                                                  ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateValidityTimeFrame();
    [[nodiscard]] virtual int validateVersion();
    [[nodiscard]] virtual int validateCertificateInChain(ORVValCert& certificate);
    [[nodiscard]] virtual int validateExtensions(ORVValCert& certificate,
                                                 const ORVASNx500Name* directoryName,
                                                 const ORVASNGeneralNameURI* uri);
    [[nodiscard]] virtual int validateIssuerAltName();
    [[nodiscard]] virtual int validateIssuingDistributionPoint(ORVValCert& certificate,
                                                               const ORVASNx500Name* directoryName,
                                                               const ORVASNGeneralNameURI* uri);
    [[nodiscard]] virtual int validateKeyUsage(ORVValCert& issuer);

    // Revocation reasons as a mask in which ReasonFlags bit b has the value 2^b; every reason
    // is keyCompromise (1) to aACompromise (8).
    static constexpr uint32_t kAllReasons = 0x1FE;
    // The reasons this CRL covers: its issuing distribution point's onlySomeReasons, or every
    // reason. Raises ORVASNException when the extension cannot be decoded.
    [[nodiscard]] uint32_t coveredReasons();
    // The reasons of a mask by their ReasonFlags names, comma-separated, in bit order.
    [[nodiscard]] static std::string reasonNames(uint32_t reasons);

    // The list judged, read only: the one this object owns or the shared one it holds.
    const ORVASNCertificateList* crl;

private:
    std::unique_ptr<ORVASNCertificateList> m_owned;
    std::shared_ptr<const ORVASNCertificateList> m_shared;
};
