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
class ORVFetchMemo;

class ORVValCert : public ORVValWrapper {
public:
    // Takes ownership of cert (ORVException 571002 when null). validator is borrowed and
    // must outlive this object. With cacheNow, the extension cache is filled at once.
    ORVValCert(ORVASNx509Certificate* cert, ORVNativeValidator& validator, bool cacheNow);
    ~ORVValCert() override;

    ExtensionMapping mapExtension(const ORVASNx509Extension& extension) const override;
    // Runs every check in order against issuer (the certificate above; the anchor is its own
    // issuer) and returns the first non-zero status, or 0.
    [[nodiscard]] virtual int validate(ORVValCert& issuer, ORVChainState& chainState,
                                       const ORVDataSourceSet& crlSources,
                                       ORVKRYAlgorithmFactory& algorithmFactory);
    [[nodiscard]] virtual int validateInnerOuterSignatureAlgorithm();
    [[nodiscard]] virtual int validateSignature(ORVValCert& issuer,
                                                ORVKRYAlgorithmFactory& algorithmFactory);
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

    // Owned; set to null when chain building moves the certificate out into a result chain.
    ORVASNx509Certificate* certificate;
    ORVNativeValidator& validator;
    // Borrowed: the signature memory of the path search this object belongs to, which answers
    // validateSignature; null outside a search.
    ORVSignatureMemo* signatureMemo = nullptr;
    // Borrowed: the distribution-point fetches of the validator call this object belongs to;
    // null outside a call (revocation then bounds this certificate's fetches on its own).
    ORVFetchMemo* fetchMemo = nullptr;

protected:
    // The key-usage rule of CA certificates; with anyCriticality a non-critical key-usage
    // extension is examined too.
    [[nodiscard]] int checkCAKeyUsage(bool anyCriticality);
};
