#include "orvvalpkixcert.h"

#include <cstdint>
#include <memory>

#include "asnoid.h"
#include "asnutility.h"
#include "orvcallcontext.h"
#include "orvcertpolicy.h"
#include "orvchainstate.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvnamestate.h"
#include "orvnativevalidator.h"
#include "orvprofilerules.h"
#include "orvtrace.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"
#include "orvvalsupport.h"

namespace {

// The extensions this class adds to the base's, in the order they are tested.
const ORVValWrapper::KnownExtension kPKIXExtensions[] = {
    {ORVASNOID::VALUE_CertificatePolicies, orvOidArcs(ORVASNOID::VALUE_CertificatePolicies),
     ORVValWrapper::EXT_CERTIFICATE_POLICIES,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNPolicyInformation>>},
    {ORVASNOID::VALUE_PolicyMappings, orvOidArcs(ORVASNOID::VALUE_PolicyMappings),
     ORVValWrapper::EXT_POLICY_MAPPINGS,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNPolicyMapping>>},
    {ORVASNOID::VALUE_NameConstraints, orvOidArcs(ORVASNOID::VALUE_NameConstraints),
     ORVValWrapper::EXT_NAME_CONSTRAINTS,
     &ORVValWrapper::newExtensionValue<ORVASNXNameConstraints>},
    {ORVASNOID::VALUE_PolicyConstraints, orvOidArcs(ORVASNOID::VALUE_PolicyConstraints),
     ORVValWrapper::EXT_POLICY_CONSTRAINTS,
     &ORVValWrapper::newExtensionValue<ORVASNXPolicyConstraints>},
    {ORVASNOID::VALUE_inhibitAnyPolicy, orvOidArcs(ORVASNOID::VALUE_inhibitAnyPolicy),
     ORVValWrapper::EXT_INHIBIT_ANY_POLICY,
     &ORVValWrapper::newExtensionValue<ORVASNXinhibitAnyPolicy>},
};
const uint64_t kPKIXExtensionsFilter = ORVValWrapper::packedFilter(kPKIXExtensions);
// The tag of this class's extension table in a certificate's memo: names the mapping of
// kPKIXExtensions before the base class's, and changes with either.
constexpr uint32_t kExtensionTableTag = 0x504B5831u;

// The IA5String tag number, as a directory string reports its type.
constexpr uint32_t kIA5StringTag = 22;

// A toolkit read that failed is raised with its return value.
#define ORV_CHECK(expr)                                                                            \
    do {                                                                                           \
        if (int rc_ = (expr))                                                                      \
            raiseToolkitError(__FILE__, __LINE__, rc_);                                            \
    } while (0)

long readVersion(const ORVASNx509Certificate& cert) {
    long version = 0;
    ORV_CHECK(cert.tbsCertificate.version.get_value(version));
    return version;
}

// The octets of a unique identifier, its bit length rounded up to whole bytes.
ORVASNCBuffer uniqueIdOctets(const ORVASNBitString& id) {
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    ORV_CHECK(id.get_value(bits, bitCount));
    const size_t bytes = (bitCount + 7) / 8;
    return bits.length() > bytes ? ORVASNCBuffer(bits.data(), bytes) : bits;
}

} // namespace

ORVValPKIXCert::ORVValPKIXCert(ORVValCertRef cert, ORVNativeValidator& owner)
    : ORVValCert(std::move(cert), owner, false) {
    ORV_TRACE_SCOPE("ORVValPKIXCert::ctor");
    // Only now does the virtual mapExtension classify the PKIX extensions.
    // A failure here destroys the owned certificate with the failed construction.
    cacheExtensions(certificate->tbsCertificate.extensions.get(), certificate->signedMemo(),
                    kExtensionTableTag, context().recording());
}

ORVValPKIXCert::~ORVValPKIXCert() {
    ORV_TRACE_SCOPE("ORVValPKIXCert::dtor");
}

ORVValWrapper::ExtensionMapping
ORVValPKIXCert::mapExtension(const ORVASNx509Extension& extension) const {
    ORV_TRACE_SCOPE("mapExtension");
    ExtensionMapping mapping = mapByTable(extension, kPKIXExtensions, kPKIXExtensionsFilter);
    return mapping.decoder != nullptr ? mapping : ORVValCert::mapExtension(extension);
}

int ORVValPKIXCert::validateNameChaining(ORVValCert& issuer, ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateNameChaining");
    // Under a profile the anchor is a name and a key, self-issued or not: nothing chains it.
    if (chainState.isAnchor() && ORVProfileRules::processesAsRFC5280(*this))
        return 0;
    if (int status = ORVValCert::validateNameChaining(issuer, chainState))
        return status;

    // A certificate without a subject name is named by a critical subject alternative name.
    const ORVASNTBSCertificate& tbs = certificate->tbsCertificate;
    if (tbs.subject.is_empty()) {
        bool critical = false;
        const auto* names =
            getExtensionAs<ORVASNSequenceOf<ORVASNGeneralName>>(EXT_SUBJECT_ALT_NAME, critical);
        if (names == nullptr || !critical)
            return orvval::EMPTY_SUBJECT;
    }

    const ORVASNTBSCertificate& issuerTbs = issuer.certificate->tbsCertificate;
    if (tbs.issuerUniqueID.is_present() && issuerTbs.subjectUniqueID.is_present() &&
        uniqueIdOctets(tbs.issuerUniqueID).compare(uniqueIdOctets(issuerTbs.subjectUniqueID)) != 0)
        return orvval::UNIQUE_IDENTIFIER_MISMATCH;
    return 0;
}

int ORVValPKIXCert::validateExtensions(ORVValCert& /*issuer*/, ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateExtensions");
    if (unknownCriticalExtension)
        return orvval::UNKNOWN_CRITICAL_EXTENSION;
    if (duplicateExtension)
        return orvval::DUPLICATE_EXTENSION;

    // Names are tested against the constraints above before this certificate's own are
    // merged; policy-constraint values are recorded before this certificate's policies are
    // checked, mappings after. Every check is called; each decides what an extension the
    // certificate lacks means.
    const bool endEntity = chainState.index == chainState.length;
    int status = validateSubjectAltName();
    if (status == 0)
        status = enforceNameConstraints(chainState);
    if (status == 0 && !endEntity)
        status = validateIssuerAltName();
    if (status == 0 && !endEntity)
        status = validateBasicConstraints(chainState);
    if (status == 0 && !endEntity)
        status = validateKeyUsage();
    if (status == 0 && endEntity)
        status = validateExtendedKeyUsage();
    // Under a profile the end entity's requireExplicitPolicy counts too.
    if (status == 0 && (!endEntity || ORVProfileRules::processesAsRFC5280(*this)))
        status = validatePolicyConstraints(chainState);
    if (status == 0)
        status = validateCertificatePolicies(chainState);
    if (status == 0 && !endEntity)
        status = validatePolicyMappings(chainState);
    if (status == 0 && !endEntity)
        status = updateNameConstraintsState(chainState);
    return status;
}

int ORVValPKIXCert::validateKeyUsage() {
    ORV_TRACE_SCOPE("validateKeyUsage");
    return checkCAKeyUsage(true);
}

int ORVValPKIXCert::validateBasicConstraints(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateBasicConstraints");
    // A v1 or v2 trust anchor cannot carry the extension.
    if (chainState.index == 1) {
        const long version = readVersion(*certificate);
        if (version == 0 || version == 1)
            return 0;
    }
    // The setting matters only to a CA without a critical extension.
    bool critical = false;
    const auto* constraints =
        getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, critical);
    if ((constraints == nullptr || !critical) &&
        !getValidator().getValidationMethod().isAllowNonCriticalBasicConstraints())
        return orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL;
    // Under a profile self-issued certificates are not counted toward the path length.
    if (constraints != nullptr && isCA(*constraints) && ORVProfileRules::processesAsRFC5280(*this))
        return ORVProfileRules::pathLength(*this, chainState, *constraints);
    return ORVValCert::validateBasicConstraints(chainState);
}

int ORVValPKIXCert::validateExtendedKeyUsage() {
    ORV_TRACE_SCOPE("validateExtendedKeyUsage");
    bool critical = false;
    const auto* purposes =
        getExtensionAs<ORVASNSequenceOf<ORVASNObjectID>>(EXT_EXTENDED_KEY_USAGE, critical);
    if (purposes == nullptr)
        return 0;

    const ORVVALMethod::OBJECT& method = getValidator().getValidationMethod();
    const bool checkRole = method.isCheckExtKeyUsage();
    // Only an anyExtendedKeyUsage entry or the role's purpose can decide; without a role to
    // check the answer is 0 either way.
    if (!checkRole)
        return 0;
    // The two purposes have the same number of arcs.
    static_assert(orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_clientAuth) ==
                  orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_serverAuth));
    const unsigned long* role = method.isClientAuthUsage()
                                    ? ORVASNOID::VALUE_ExtendedKeyUsage_clientAuth
                                    : ORVASNOID::VALUE_ExtendedKeyUsage_serverAuth;
    for (int i = 0; i < purposes->get_child_count(); ++i) {
        const ORVASNObjectID& purpose = *purposes->get_child(i);
        if (purpose.is_equal(ORVASNOID::VALUE_ExtendedKeyUsage_anyExtendedKeyUsage,
                             orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_anyExtendedKeyUsage)) ||
            purpose.is_equal(role, orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage_serverAuth)))
            return 0;
    }
    return orvval::EXTENDED_KEY_USAGE;
}

int ORVValPKIXCert::validateGeneralSubtrees(const ORVASNGeneralSubtrees& subtrees) {
    ORV_TRACE_SCOPE("validateGeneralSubtrees");
    for (int i = 0; i < subtrees.get_child_count(); ++i) {
        const ORVASNGeneralSubtree& subtree = *subtrees.get_child(i);
        long minimum = 0;
        ORV_CHECK(subtree.minimum.get_value(minimum));
        if (minimum != 0)
            return orvval::SUBTREE_MINIMUM_NOT_ZERO;
        if (subtree.maximum.is_present())
            return orvval::SUBTREE_MAXIMUM_PRESENT;
        switch (subtree.base.selected()) {
        case ORVASNGeneralName::RFC822_NAME:
        case ORVASNGeneralName::DNS_NAME:
        case ORVASNGeneralName::DIRECTORY_NAME:
        case ORVASNGeneralName::URI:
        case ORVASNGeneralName::IP_ADDRESS:
            break;
        default:
            // Under a profile such a constraint is accepted here and refuses only a
            // certificate below that holds a name of its form.
            if (ORVProfileRules::processesAsRFC5280(*this))
                continue;
            return orvval::SUBTREE_UNSUPPORTED_FORM;
        }
        // A base that cannot be read as a host, domain or address range is refused here,
        // before any name is matched against it.
        if (!isWellFormedConstraint(subtree.base))
            return orvval::SUBTREE_MALFORMED;
    }
    return 0;
}

std::vector<std::unique_ptr<ORVASNGeneralName>>
ORVValPKIXCert::extractEmailAddresses(const ORVASNx500Name& subject) {
    ORV_TRACE_SCOPE("extractEmailAddresses");
    std::vector<std::unique_ptr<ORVASNGeneralName>> addresses;
    for (int r = 0; r < subject.get_child_count(); ++r) {
        const ORVASNRDN& rdn = *subject.get_child(r);
        for (int a = 0; a < rdn.get_child_count(); ++a) {
            const ORVASNAttributeTypeAndValue& attribute = *rdn.get_child(a);
            if (!attribute.type.is_equal(ORVASNOID::VALUE_EmailAddress,
                                         orvOidArcs(ORVASNOID::VALUE_EmailAddress)))
                continue;
            ORVASNBuffer der;
            ORV_CHECK(attribute.value.write(der));
            ORVASNDirectoryString text;
            ORV_CHECK(text.read(der.get()));
            // Addresses held as other string types are not tested.
            if (text.get_codeset() != kIA5StringTag)
                continue;
            // Decoded as itself, then carried over into the rfc822Name alternative, which is
            // tagged otherwise.
            ORVASNIA5String address;
            ORV_CHECK(address.read(der.get()));
            ORVASNCBuffer octets;
            ORV_CHECK(address.get_value(octets));
            auto name = std::make_unique<ORVASNGeneralName>();
            ORV_CHECK(name->select(ORVASNGeneralName::RFC822_NAME));
            ORV_CHECK(name->rfc822Name.set_value(octets));
            addresses.push_back(std::move(name));
        }
    }
    return addresses;
}

namespace {

// A SkipCerts value read at position index, as the absolute position it names, at most
// limit. SkipCerts is INTEGER (0..MAX): a negative value is refused like any value the
// toolkit cannot read, and a large one saturates, so that no value wraps around into a limit
// that lifts or moves an earlier one.
uint32_t skipCertsPosition(const ORVASNInteger& skipCerts, uint32_t index, uint32_t limit) {
    int k = 0;
    ORV_CHECK(skipCerts.get_value(k));
    if (k < 0)
        raiseToolkitError(__FILE__, __LINE__, orverr::ASN_VALUE_RANGE);
    const uint64_t position = uint64_t{index} + static_cast<uint64_t>(k);
    return position > limit ? limit : static_cast<uint32_t>(position);
}

} // namespace

int ORVValPKIXCert::validatePolicyConstraints(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validatePolicyConstraints");
    bool critical = false;
    const auto* constraints =
        getExtensionAs<ORVASNXPolicyConstraints>(EXT_POLICY_CONSTRAINTS, critical);
    if (constraints == nullptr)
        return 0;
    const bool requireExplicit = constraints->requireExplicitPolicy.is_present();
    const bool inhibitMapping = constraints->inhibitPolicyMapping.is_present();
    if (!requireExplicit && !inhibitMapping)
        return orvval::POLICY_CONSTRAINTS_EMPTY;
    if (requireExplicit)
        chainState.updateExplicitPolicyState(
            skipCertsPosition(constraints->requireExplicitPolicy, chainState.index, UINT32_MAX));
    if (inhibitMapping)
        chainState.updatePolicyMappingState(
            skipCertsPosition(constraints->inhibitPolicyMapping, chainState.index, UINT32_MAX));
    return 0;
}

int ORVValPKIXCert::validateCertificatePolicies(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateCertificatePolicies");
    // Without policies or inhibitAnyPolicy of its own, while no explicit policy is required
    // and every set is still every policy, the certificate changes nothing and passes.
    const bool rfc5280 = ORVProfileRules::processesAsRFC5280(*this);
    if (!hasExtension(EXT_CERTIFICATE_POLICIES) && !hasExtension(EXT_INHIBIT_ANY_POLICY) &&
        !chainState.isExplicitPolicyRequired() && chainState.initialPolicies.universal &&
        chainState.authorityPolicies.universal && (!rfc5280 || chainState.isAnchor()))
        return 0;
    int status = 0;

    bool inhibitCritical = false;
    const auto* inhibit =
        getExtensionAs<ORVASNXinhibitAnyPolicy>(EXT_INHIBIT_ANY_POLICY, inhibitCritical);
    if (inhibit != nullptr) {
        if (!inhibitCritical) {
            status = orvval::INHIBIT_ANY_POLICY_NOT_CRITICAL;
        } else {
            const auto position =
                static_cast<int32_t>(skipCertsPosition(*inhibit, chainState.index, INT32_MAX));
            if (chainState.inhibitAnyPolicyIndex < 0 || position < chainState.inhibitAnyPolicyIndex)
                chainState.inhibitAnyPolicyIndex = position;
        }
    }

    // This certificate's own policies; an honoured anyPolicy makes the set every policy.
    ORVCertPolicySet own(false);
    bool policiesCritical = false;
    const auto* policies = getExtensionAs<ORVASNSequenceOf<ORVASNPolicyInformation>>(
        EXT_CERTIFICATE_POLICIES, policiesCritical);
    if (policies != nullptr) {
        for (int i = 0; i < policies->get_child_count(); ++i) {
            const ORVASNObjectID& id = policies->get_child(i)->policyIdentifier;
            if (id.is_equal(ORVASNOID::VALUE_CertificatePolicies_anyPolicy,
                            orvOidArcs(ORVASNOID::VALUE_CertificatePolicies_anyPolicy))) {
                if (chainState.isAnyPolicyHonoured()) {
                    own.clear();
                    own.universal = true;
                }
                continue;
            }
            (void)own.insert(ORVCertPolicy(id));
        }
    }
    if (status != 0)
        return status;

    // The previous certificate's mappings extend both sets before they are tested.
    if (chainState.isPolicyMappingAllowed()) {
        unionMap(chainState.initialPolicies, chainState.policyMappings);
        unionMap(chainState.authorityPolicies, chainState.policyMappings);
    }
    // Under a profile policies of any criticality narrow the path's, as RFC 5280 processes them.
    if (rfc5280)
        return ORVProfileRules::narrowPolicies(chainState, policies != nullptr ? &own : nullptr);
    if (chainState.isExplicitPolicyRequired() && !intersects(own, chainState.initialPolicies))
        return orvval::EXPLICIT_POLICY_REQUIRED;
    // Only a critical extension narrows the path's policies.
    if (policies != nullptr && policiesCritical && !intersect(chainState.authorityPolicies, own))
        return orvval::NO_COMMON_CRITICAL_POLICY;
    if (!intersects(chainState.authorityPolicies, chainState.initialPolicies))
        return orvval::NO_ACCEPTABLE_POLICY;
    return 0;
}

int ORVValPKIXCert::validatePolicyMappings(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validatePolicyMappings");
    bool critical = false;
    const auto* mappings =
        getExtensionAs<ORVASNSequenceOf<ORVASNPolicyMapping>>(EXT_POLICY_MAPPINGS, critical);
    // Under a profile mappings are processed whether critical or not, never from or to
    // anyPolicy.
    if (mappings != nullptr && ORVProfileRules::processesAsRFC5280(*this)) {
        if (int status = ORVProfileRules::checkMappings(*this, *mappings))
            return status;
    } else if (mappings != nullptr && critical) {
        return orvval::POLICY_MAPPINGS_CRITICAL;
    }

    // Mappings hold from one certificate to the next only.
    chainState.policyMappings.clear();
    if (mappings != nullptr && chainState.isPolicyMappingAllowed()) {
        for (int i = 0; i < mappings->get_child_count(); ++i) {
            const ORVASNPolicyMapping& mapping = *mappings->get_child(i);
            (void)chainState.policyMappings[ORVCertPolicy(mapping.issuerDomainPolicy)].insert(
                ORVCertPolicy(mapping.subjectDomainPolicy));
        }
    }
    return 0;
}

namespace {

// A general name of one form, built empty for a name of the certificate to be put in.
std::unique_ptr<ORVASNGeneralName> newGeneralName(int form) {
    auto name = std::make_unique<ORVASNGeneralName>();
    ORV_CHECK(name->select(form));
    return name;
}

} // namespace

int ORVValPKIXCert::testName(const ORVASNGeneralName& name, ORVChainState& chainState,
                             ORVNameMatchBudget& budget) {
    if (!chainState.permitted.isPermitted(name, &budget) || budget.isExhausted())
        return orvval::NAME_NOT_PERMITTED;
    if (chainState.excluded.isExcluded(name, &budget))
        return budget.isExhausted() ? orvval::NAME_NOT_PERMITTED : orvval::NAME_EXCLUDED;
    return 0;
}

int ORVValPKIXCert::enforceNameConstraints(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("enforceNameConstraints");
    // Under a profile a self-issued intermediate's names are not tested.
    if (!chainState.isTarget() && ORVProfileRules::processesAsRFC5280(*this) &&
        ORVProfileRules::selfIssued(*certificate))
        return 0;
    if (chainState.unsupportedNameForms != 0) {
        bool altCritical = false;
        if (int status = ORVProfileRules::checkUnsupportedNames(
                *this, chainState,
                getExtensionAs<ORVASNSequenceOf<ORVASNGeneralName>>(EXT_SUBJECT_ALT_NAME,
                                                                    altCritical)))
            return status;
    }
    // Until some CA on the path carried name constraints there is nothing to test (name states
    // never changed are known to be so without reading their sets).
    if (chainState.permitted.isAsBuilt() && chainState.excluded.isAsBuilt())
        return 0;
    if (chainState.permitted.unboundedConstraints() && !chainState.excluded.haveConstraints())
        return 0;

    // One bound for all of this certificate's names against everything accumulated above.
    ORVNameMatchBudget budget;
    int status = 0;
    bool critical = false;
    const auto* altNames =
        getExtensionAs<ORVASNSequenceOf<ORVASNGeneralName>>(EXT_SUBJECT_ALT_NAME, critical);
    const ORVASNx500Name& subject = certificate->tbsCertificate.subject;
    if (!subject.is_empty()) {
        // The e-mail addresses in the subject stand in for a missing alternative name: every
        // one of them, so that a second address cannot hide behind a first.
        if (altNames == nullptr) {
            for (const auto& email : extractEmailAddresses(subject)) {
                status = testName(*email, chainState, budget);
                if (status != 0)
                    break;
            }
        }
        if (status == 0) {
            auto directoryName = newGeneralName(ORVASNGeneralName::DIRECTORY_NAME);
            ORVBuffer der;
            ORV_CHECK(ORVASNUtility::getDEREncoding(subject, der));
            ORV_CHECK(ORVASNUtility::setDEREncoding(der.get(), directoryName->directoryName.get()));
            status = testName(*directoryName, chainState, budget);
        }
    }
    if (status == 0 && altNames != nullptr) {
        for (int i = 0; status == 0 && i < altNames->get_child_count(); ++i) {
            const ORVASNGeneralName& name = *altNames->get_child(i);
            // Under a profile a name of a form that is not matched was judged above.
            if (chainState.unsupportedNameForms != 0 &&
                ORVProfileRules::isUnsupportedNameForm(name.selected()))
                continue;
            status = testName(name, chainState, budget);
        }
    }

    if (budget.isExhausted())
        traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                  "Name constraints: the bound of 1048576 name comparisons for one certificate "
                  "was reached; the certificate is rejected.");
    return status;
}

int ORVValPKIXCert::updateNameConstraintsState(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("updateNameConstraintsState");
    bool critical = false;
    auto* constraints = getExtensionAs<ORVASNXNameConstraints>(EXT_NAME_CONSTRAINTS, critical);
    if (constraints == nullptr)
        return 0;
    // The Web PKI accepts name constraints that are not marked critical.
    if (!critical &&
        getValidator().getValidationMethod().getProfile() != ORVVALMethod::Profile::WEBPKI)
        return orvval::NAME_CONSTRAINTS_NOT_CRITICAL;
    int status = 0;
    if (constraints->permittedSubtrees.is_present()) {
        status = validateGeneralSubtrees(constraints->permittedSubtrees);
        if (status == 0) {
            chainState.permitted.intersectWith(constraints->permittedSubtrees);
            ORVProfileRules::noteUnsupportedForms(chainState, constraints->permittedSubtrees);
        }
    }
    if (status == 0 && constraints->excludedSubtrees.is_present()) {
        status = validateGeneralSubtrees(constraints->excludedSubtrees);
        if (status == 0) {
            chainState.excluded.unionWith(constraints->excludedSubtrees);
            ORVProfileRules::noteUnsupportedForms(chainState, constraints->excludedSubtrees);
        }
    }
    return status;
}
