// The toolkit's base class of certificate-path validators: the operations a host calls on the
// validator a validation plug-in hands out for a validation-method object.
#pragma once

#include <cstdint>
#include <utility>

#include "asncontainer.h"
#include "asnx509.h"
#include "orvbuffer.h"
#include "orvvalmethod.h"

class ORVValidator {
public:
    static constexpr const char* CLASS_NAME = "ORVValidator";

    ORVValidator() = default;
    virtual ~ORVValidator();

    // An independent copy of this validator; owned by the caller.
    [[nodiscard]] virtual ORVValidator* duplicate() const = 0;
    // Builds a path from target to a trust anchor, using extra (may be null; read only) as
    // further candidate issuers, and validates it. 0 when valid, else the failure's code.
    [[nodiscard]] virtual int32_t validateCertificate(const ORVASNx509Certificate& target,
                                                      const ORVASNCertificateContainer* extra) = 0;
    // Validates the given path, trust anchor first, target last. 0 when valid.
    [[nodiscard]] virtual int32_t
    validateCertificateChain(const ORVASNCertificateContainer& chain) = 0;
    // As validateCertificate, returning the path found as well: a new container, trust anchor
    // first, owned by the caller, when the status is 0; null with every other status.
    [[nodiscard]] virtual std::pair<ORVASNCertificateContainer*, int32_t>
    buildCertificateChain(const ORVASNx509Certificate& target,
                          const ORVASNCertificateContainer* extra) = 0;
    // The validator's own copy of the validation method (owned by the validator), where
    // validation writes its results.
    virtual ORVVALMethod::OBJECT& getValidationMethod() = 0;
    // Whether the validator is of the named class or derives from it.
    virtual bool isKindOf(const ORVString& name) const;
    // The name of the validator's class.
    virtual ORVString getClassName() const;

protected:
    ORVValidator(const ORVValidator&) = default;
    ORVValidator& operator=(const ORVValidator&) = delete;
};
