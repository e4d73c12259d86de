// A path vertex of the PKIX method: issuers are chosen without comparing key identifiers.
#pragma once

#include "orvvalvertex.h"

class ORVValPKIXVertex : public ORVValVertex {
public:
    // Takes ownership of both, as the base does.
    ORVValPKIXVertex(ORVValCert* cert, ORVNativeValidator::DNIter* issuerIter);
    ~ORVValPKIXVertex() override;

    // Only the self rule: a self-issued certificate is not its own issuer.
    bool couldBeMyIssuer(const ORVASNx509Certificate& candidate, bool fromTrustPoint) override;
};
