// A vertex of the path being built: the certificate object, the iterator over its candidate
// issuers, and the key identifier its authority key identifier names.
#pragma once

#include "orvnativevalidator.h"

class ORVValVertex {
public:
    // Takes ownership of cert (ORVException 571002 when null) and issuerIter (null for an
    // anchor), also when construction fails: both are then destroyed. An undecodable
    // authority key identifier raises ORVASNException.
    ORVValVertex(ORVValCert* cert, ORVNativeValidator::DNIter* issuerIter);
    virtual ~ORVValVertex();
    ORVValVertex(const ORVValVertex&) = delete;
    ORVValVertex& operator=(const ORVValVertex&) = delete;

    // Whether candidate, found under this certificate's issuer name, may be its issuer.
    virtual bool couldBeMyIssuer(const ORVASNx509Certificate& candidate, bool fromTrustPoint);

    ORVValCert* cert;                       // owned, never null
    ORVNativeValidator::DNIter* issuerIter; // owned, null for an anchor
    ORVBuffer akidEncoding;

protected:
    void setAKIDEncoding();
    // Whether this certificate is self-issued and candidate carries its very signature.
    bool isOwnSignature(const ORVASNx509Certificate& candidate) const;
};
