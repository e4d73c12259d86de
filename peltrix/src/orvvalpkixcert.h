// The per-certificate validation object of the PKIX method: the base's frame checks and
// revocation, with stricter name chaining, key usage and basic constraints, the end entity's
// extended key usage, certificate-policy processing and name-constraint processing along the
// path. The new virtual operations follow the base's, in this order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "asnprim.h"
#include "asnx509.h"
#include "asnx509ext.h"
#include "orvnamestate.h"
#include "orvvalcert.h"

class ORVValPKIXCert : public ORVValCert {
public:
    // Takes or borrows cert (ORVException 571002 when null); validator is borrowed. The
    // extension cache is filled once this object's own mapExtension is in force.
    ORVValPKIXCert(ORVValCertRef cert, ORVNativeValidator& validator);
    ~ORVValPKIXCert() override;

    // The policy and name-constraint extensions, then the base's.
    ExtensionMapping mapExtension(const ORVASNx509Extension& extension) const override;
    [[nodiscard]] int validateNameChaining(ORVValCert& issuer, ORVChainState& chainState) override;
    [[nodiscard]] int validateExtensions(ORVValCert& issuer, ORVChainState& chainState) override;
    // CA certificates: key usage is checked whether or not the extension is critical.
    [[nodiscard]] int validateKeyUsage() override;
    // CA certificates: a critical basic-constraints extension is required (unless the method
    // allows a non-critical one), then the base's cA and path-length rules.
    [[nodiscard]] int validateBasicConstraints(ORVChainState& chainState) override;

    // Tests this certificate's names against the constraints of the certificates above it.
    [[nodiscard]] virtual int enforceNameConstraints(ORVChainState& chainState);
    // Records a CA certificate's requireExplicitPolicy and inhibitPolicyMapping positions.
    [[nodiscard]] virtual int validatePolicyConstraints(ORVChainState& chainState);
    // Records inhibitAnyPolicy, then tests and narrows the path's policy sets.
    [[nodiscard]] virtual int validateCertificatePolicies(ORVChainState& chainState);
    // Records a CA certificate's policy mappings for the next certificate.
    [[nodiscard]] virtual int validatePolicyMappings(ORVChainState& chainState);
    // Merges a CA certificate's name constraints into the path's state.
    [[nodiscard]] virtual int updateNameConstraintsState(ORVChainState& chainState);
    // Whether every subtree uses only what the name state supports (minimum 0, no maximum,
    // one of the five supported name forms, a base isWellFormedConstraint accepts).
    [[nodiscard]] virtual int validateGeneralSubtrees(const ORVASNGeneralSubtrees& subtrees);
    // The end entity's extended key usage against the role the method asks for.
    [[nodiscard]] virtual int validateExtendedKeyUsage();

    // Every IA5String e-mail address attribute of subject, in order, each as an rfc822Name
    // general name; empty when the subject holds none.
    static std::vector<std::unique_ptr<ORVASNGeneralName>>
    extractEmailAddresses(const ORVASNx500Name& subject);

private:
    // One of this certificate's names against the permitted and the excluded subtrees, each
    // comparison taken from budget; a name the bound stopped counts as not permitted.
    static int testName(const ORVASNGeneralName& name, ORVChainState& chainState,
                        ORVNameMatchBudget& budget);
};
