// The validator of the PKIX method: the native validator's search, driver and statuses, with
// PKIX certificate objects (policies, name constraints, extended key usage) and vertices that
// choose issuers without key identifiers.
#pragma once

#include "orvnativevalidator.h"

class ORVPKIXValidator : public ORVNativeValidator {
public:
    // method is a PKIX method object; everything is copied as the base does.
    explicit ORVPKIXValidator(const ORVVALMethod::OBJECT& method);
    ORVPKIXValidator(const ORVPKIXValidator& other);
    ~ORVPKIXValidator() override;

    [[nodiscard]] ORVValidator* duplicate() const override;
    bool isKindOf(const ORVString& name) const override;
    ORVString getClassName() const override;
    static ORVString className() { return "ORVPKIXValidator"; }

    ORVValVertex* makeVertex(ORVValCertRef cert, DNIter* iter) override;
    ORVValCert* makeCert(ORVValCertRef cert) override;
};
