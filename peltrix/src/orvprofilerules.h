// The rules of the opt-in validation profiles: RFC 5280's certificate profile as a validator
// may enforce it (rfc5280), and that plus the rules public TLS validators hold certificates to
// (webpki). One table, each row a rule with its name, its source and the status it refuses
// with; every certificate of a path is held to the rows of the method's profile, in table
// order, from one call in the certificate validation, so the check order stays one sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "asnx509ext.h"
#include "orvcertpolicy.h"
#include "orvvalmethod.h"

class ORVValCert;
class ORVChainState;
class ORVKRYAlgorithmFactory;
class ORVProfileCertificate;
class ORVASNCertificateList;

class ORVProfileRules {
public:
    ORVProfileRules() = delete;

    struct Rule {
        const char* name;   // "rfc5280.aki-present"
        const char* source; // "RFC 5280 4.2.1.1"
        int32_t status;     // the status a certificate that breaks it is refused with
        // The least profile the rule belongs to: an RFC5280 rule is a WEBPKI rule as well.
        ORVVALMethod::Profile profile;
        // Whether the certificate breaks the rule; raises ORVASNException when an extension
        // the rule reads cannot be decoded.
        bool (*breaks)(const ORVProfileCertificate& certificate);
    };

    // Every rule, in the order they are tried.
    static std::span<const Rule> rules();
    // Whether a rule belongs to a profile.
    static bool inProfile(const Rule& rule, ORVVALMethod::Profile profile);

    // The status of the first rule of the method's profile that cert (at the chain state's
    // position) breaks, with a failure record naming the rule and its source; 0 when it
    // breaks none or the method has no profile.
    [[nodiscard]] static int check(ORVValCert& cert, const ORVChainState& chainState,
                                   ORVKRYAlgorithmFactory& algorithmFactory);

    // A CRL's usability under the profile of the method that judges it for certificate: the
    // status of the first CRL rule the list (issued by issuer) breaks, with a failure record
    // naming it; 0 when it breaks none or the method has no profile.
    struct CRLRule {
        const char* name;
        const char* source;
        int32_t status;
        bool (*breaks)(const ORVASNCertificateList& crl, ORVValCert& issuer);
    };
    static std::span<const CRLRule> crlRules();
    [[nodiscard]] static int checkCRL(const ORVASNCertificateList& crl, ORVValCert& certificate,
                                      ORVValCert& issuer);

    // The revocation check of cert, made with CRL sources configured, ended with status and
    // its status undetermined: under a profile, a certificate that names CRL distribution
    // points is refused (PROFILE_CRL_REQUIRED, as the host's "revocation required" would) where
    // the method alone lets status stand; any other certificate keeps status. Without CRL
    // sources revocation is not checked by CRL, and nothing is refused.
    static const Rule kCRLRequired;
    [[nodiscard]] static int undeterminedRevocation(ORVValCert& cert, int status);

    // --- RFC 5280's own path processing, where the PKIX method differs on purpose ---
    // Whether the method of cert's validator has a profile, which asks for that processing.
    static bool processesAsRFC5280(ORVValCert& cert);
    // Whether the certificate names itself as its issuer.
    static bool selfIssued(const ORVASNx509Certificate& cert);
    // The path length of a CA (cA asserted, at the chain state's position) as 6.1.4 (l) and (m)
    // count it: self-issued certificates below the anchor are not counted. 575027 when more
    // CA certificates follow than an earlier pathLenConstraint allows.
    [[nodiscard]] static int pathLength(ORVValCert& cert, ORVChainState& chainState,
                                        const ORVASNXBasicConstraints& constraints);
    // The policy set after a certificate (6.1.3 (d) to (f)): its policies, of any criticality,
    // narrow the path's (an absent extension leaves none); the certificates of the path other
    // than the anchor take part. Nothing is refused but a required explicit policy the path no
    // longer holds (575057).
    [[nodiscard]] static int narrowPolicies(ORVChainState& chainState, const ORVCertPolicySet* own);
    static const Rule kMappingAnyPolicy;
    // 6.1.4 (a): a mapping to or from anyPolicy is refused (PROFILE_POLICY_MAPPING_ANY_POLICY).
    [[nodiscard]] static int checkMappings(ORVValCert& cert,
                                           const ORVASNSequenceOf<ORVASNPolicyMapping>& mappings);

    // Name constraints of a form the name matching does not support (otherName, x400Address,
    // ediPartyName, registeredID) are accepted at the CA under a profile; a certificate below
    // is refused (PROFILE_UNSUPPORTED_NAME_FORM) only when it holds a name of such a form.
    static const Rule kUnsupportedNameForm;
    static bool isUnsupportedNameForm(int form);
    // Records in chainState the unsupported forms that subtrees constrain.
    static void noteUnsupportedForms(ORVChainState& chainState,
                                     const ORVASNGeneralSubtrees& subtrees);
    // The refusal of cert (at the chain state's position) when one of altNames (null: none) is
    // of a form the path constrains without being able to match it (an otherName: of a type
    // it constrains); 0 otherwise.
    [[nodiscard]] static int
    checkUnsupportedNames(ORVValCert& cert, const ORVChainState& chainState,
                          const ORVASNSequenceOf<ORVASNGeneralName>* altNames);
};
