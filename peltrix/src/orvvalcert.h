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
class ORVCallContext;

// The certificate an ORVValCert examines: one it owns, or the caller's own, borrowed for one
// validator call (read only; handed out only as a copy). Converts from an owning pointer. It
// also carries the context of the call the object is made for, when there is one.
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
    // The same, for the call of context (borrowed; it outlives the object made from it).
    ORVValCertRef&& within(ORVCallContext* context) && {
        m_context = context;
        return std::move(*this);
    }
    const ORVASNx509Certificate* get() const { return m_cert; }
    ORVCallContext* context() const { return m_context; }
    std::unique_ptr<ORVASNx509Certificate> takeOwned() { return std::move(m_owned); }

private:
    std::unique_ptr<ORVASNx509Certificate> m_owned;
    const ORVASNx509Certificate* m_cert;
    ORVCallContext* m_context = nullptr;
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

    // The context of the call this object belongs to: its instant, trace decision, budgets
    // (network fetches, and what nested validations of OCSP responders draw on), signature
    // memory and method kind. An object made outside a call has a context of its own, made
    // with it, which bounds this certificate's work on its own.
    ORVCallContext& context() const { return *m_context; }
    // Leaves the call's context for one of its own (the object outlives the call).
    void detachContext();

private:
    struct OwnContext;
    std::unique_ptr<ORVASNx509Certificate> m_owned; // null when borrowed
    std::unique_ptr<OwnContext> m_ownContext;       // when made outside a call
    ORVCallContext* m_context = nullptr;            // borrowed from the call, or m_ownContext's

protected:
    // The key-usage rule of CA certificates; with anyCriticality a non-critical key-usage
    // extension is examined too.
    [[nodiscard]] int checkCAKeyUsage(bool anyCriticality);
};
