// The per-certificate validation object: the fixed order of the checks, the checks on the
// certificate's frame (names, algorithms, signature, version, validity), the extension checks
// and revocation. The virtual operations below, in this order, are the contract between the
// driver, the checks, revocation and the PKIX subclass.
#pragma once

#include <memory>

#include "orvdatasource.h"
#include "orvkry.h"
#include "orvvalwrapper.h"

class ORVNativeValidator;
class ORVChainState;
class ORVSignatureMemo;
struct ORVCallBudget;

// The certificate an ORVValCert examines: one it owns, or the caller's own, borrowed for one
// validator call (read only; handed out only as a copy). Converts from an owning pointer.
class ORVValCertRef {
public:
    // Takes ownership of cert.
    ORVValCertRef(ORVASNx509Certificate* cert) : m_owned(cert), m_cert(cert) {}
    // Borrows cert, which must outlive the object holding it and not change meanwhile.
    static ORVValCertRef borrow(const ORVASNx509Certificate& cert) {
        ORVValCertRef ref(nullptr);
        ref.m_cert = &cert;
        return ref;
    }
    const ORVASNx509Certificate* get() const { return m_cert; }
    std::unique_ptr<ORVASNx509Certificate> takeOwned() { return std::move(m_owned); }

private:
    std::unique_ptr<ORVASNx509Certificate> m_owned;
    const ORVASNx509Certificate* m_cert;
};

class ORVValCert : public ORVValWrapper {
public:
    // Takes or borrows cert (ORVException 571002 when null). validator is borrowed and must
    // outlive this object. With cacheNow, the extension cache is filled at once.
    ORVValCert(ORVValCertRef cert, ORVNativeValidator& validator, bool cacheNow);
    ~ORVValCert() override;

    // Hands the certificate over and forgets it: the owned one itself, a copy of a borrowed
    // one. Null when it was handed over already.
    std::unique_ptr<ORVASNx509Certificate> takeCertificate();
    // Whether the certificate is this object's own (not borrowed, not handed over).
    bool ownsCertificate() const { return m_owned != nullptr; }

    ExtensionMapping mapExtension(const ORVASNx509Extension& extension) const override;
    // Runs every check in order against issuer (the certificate above; the anchor is its own
    // issuer) and returns the first non-zero status, or 0.
    [[nodiscard]] virtual int validate(ORVValCert& issuer, ORVChainState& chainState,
                                       const ORVDataSourceSet& crlSources,
                                       ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateInnerOuterSignatureAlgorithm();
    [[nodiscard]] virtual int validateSignature(ORVValCert& issuer,
                                                ORVKRYAlgorithmFactory& algorithmFactory);
    // The certificate's own public key within the crypto layer's limits. The key of every
    // other certificate on the path is parsed, and so judged, when it verifies the signature
    // below it; the target's key verifies nothing here, so it is judged by this step. A
    // refused key raises ORVKRYException (the driver's 575003).
    [[nodiscard]] virtual int validateSubjectPublicKey(ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateVersion();
    [[nodiscard]] virtual int validateValidityTimeFrame();
    [[nodiscard]] virtual int validateNotRevoked(ORVValCert& issuer, ORVChainState& chainState,
                                                 const ORVDataSourceSet& crlSources,
                                                 ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateNotRevokedOCSP(ORVValCert& issuer, ORVChainState& chainState,
                                                     ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateNameChaining(ORVValCert& issuer, ORVChainState& chainState);
    [[nodiscard]] virtual int validateExtensions(ORVValCert& issuer, ORVChainState& chainState);
    [[nodiscard]] virtual int validateIssuerAltName();
    [[nodiscard]] virtual int validateSubjectAltName();
    [[nodiscard]] virtual int validateKeyUsage();
    [[nodiscard]] virtual int validateBasicConstraints(ORVChainState& chainState);
    [[nodiscard]] virtual int validateAuthorityKeyIdentifier();
    [[nodiscard]] virtual int validateSubjectKeyIdentifier();
    [[nodiscard]] virtual int validatePrivateKeyUsagePeriod();
    virtual ORVNativeValidator& getValidator() const;

    // The certificate examined, owned or borrowed; null once takeCertificate handed it over.
    const ORVASNx509Certificate* certificate;
    ORVNativeValidator& validator;
    // Borrowed: the signature memory of the path search this object belongs to, which answers
    // validateSignature; null outside a search.
    ORVSignatureMemo* signatureMemo = nullptr;
    // Borrowed: the budgets of the validator call this object belongs to (its network fetches,
    // and what the nested validations of OCSP responders draw on); null outside a call
    // (revocation then bounds this certificate's work on its own).
    ORVCallBudget* callBudget = nullptr;

private:
    std::unique_ptr<ORVASNx509Certificate> m_owned; // null when borrowed

protected:
    // The key-usage rule of CA certificates; with anyCriticality a non-critical key-usage
    // extension is examined too.
    [[nodiscard]] int checkCAKeyUsage(bool anyCriticality);
};
