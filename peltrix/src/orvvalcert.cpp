/*
 * Judges one certificate at its position on a certification path and returns 0 or the status of
 * the first check that refuses it. validate drives the checks in a fixed order; they share the
 * certificate pointer, the extension values cached by the base class and the call's context, which
 * supplies the time and the signature memo. Refusals come back as statuses, while toolkit errors,
 * refused keys and a spent signature budget leave as exceptions. The context has to be set before
 * a check runs, and no check may run after takeCertificate, which sets the pointer to null.
 */
#include "orvvalcert.h"

#include <cstdint>
#include <optional>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvcallbudget.h"
#include "orvcallcontext.h"
#include "orvchainstate.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvnativevalidator.h"
#include "orvprofilerules.h"
#include "orvsignaturememo.h"
#include "orvsys.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcrl.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"
#include "orvvalsupport.h"
#include "orvverdictrecorder.h"

namespace {

// The extensions this class recognises, in the order they are tested.
const ORVValWrapper::KnownExtension kKnownExtensions[] = {
    {ORVASNOID::VALUE_AuthorityKeyIdentifier, orvOidArcs(ORVASNOID::VALUE_AuthorityKeyIdentifier),
     ORVValWrapper::EXT_AUTHORITY_KEY_ID, &ORVValWrapper::newExtensionValue<ORVASNXAuthorityKeyID>},
    {ORVASNOID::VALUE_SubjectKeyIdentifier, orvOidArcs(ORVASNOID::VALUE_SubjectKeyIdentifier),
     ORVValWrapper::EXT_SUBJECT_KEY_ID, &ORVValWrapper::newExtensionValue<ORVASNOctetString>},
    {ORVASNOID::VALUE_KeyUsage, orvOidArcs(ORVASNOID::VALUE_KeyUsage), ORVValWrapper::EXT_KEY_USAGE,
     &ORVValWrapper::newExtensionValue<ORVASNXKeyUsage>},
    {ORVASNOID::VALUE_ExtendedKeyUsage, orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage),
     ORVValWrapper::EXT_EXTENDED_KEY_USAGE,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNObjectID>>},
    {ORVASNOID::VALUE_PrivateKeyUsagePeriod, orvOidArcs(ORVASNOID::VALUE_PrivateKeyUsagePeriod),
     ORVValWrapper::EXT_PRIVATE_KEY_USAGE_PERIOD,
     &ORVValWrapper::newExtensionValue<ORVASNXPrivateKeyUsagePeriod>},
    {ORVASNOID::VALUE_SubjectAlternativeName, orvOidArcs(ORVASNOID::VALUE_SubjectAlternativeName),
     ORVValWrapper::EXT_SUBJECT_ALT_NAME,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>},
    {ORVASNOID::VALUE_IssuerAlternativeName, orvOidArcs(ORVASNOID::VALUE_IssuerAlternativeName),
     ORVValWrapper::EXT_ISSUER_ALT_NAME,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>},
    {ORVASNOID::VALUE_BasicConstraints, orvOidArcs(ORVASNOID::VALUE_BasicConstraints),
     ORVValWrapper::EXT_BASIC_CONSTRAINTS,
     &ORVValWrapper::newExtensionValue<ORVASNXBasicConstraints>},
    {ORVASNOID::VALUE_CRLDistributionPoints, orvOidArcs(ORVASNOID::VALUE_CRLDistributionPoints),
     ORVValWrapper::EXT_CRL_DISTRIBUTION_POINTS,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNDistributionPoint>>},
    {ORVASNOID::VALUE_AuthorityInfoAccess, orvOidArcs(ORVASNOID::VALUE_AuthorityInfoAccess),
     ORVValWrapper::EXT_AUTHORITY_INFO_ACCESS,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNAccessDescription>>},
};
// Computed from the table, so it has to stay below it: objects at namespace scope in one source
// file are initialised in the order they are defined.
const uint64_t kKnownExtensionsFilter = ORVValWrapper::packedFilter(kKnownExtensions);
// The tag of this class's extension table in a certificate's memo: names the mapping of
// kKnownExtensions, and changes with it.
constexpr uint32_t kExtensionTableTag = 0x43525431u;

// Key usage bits the checks read.
constexpr uint32_t kKeyCertSign = 1u << ORVASNXKeyUsage::keyCertSign;
constexpr uint32_t kCrlSign = 1u << ORVASNXKeyUsage::cRLSign;

// The rule that basic constraints must be present is applied only to a validator that reports this
// kind.
constexpr const char* kNativeValidatorKind = "ORVNativeValidator";

// The named bits of a key usage value as a mask in which bit b has the value 2^b.
uint32_t keyUsageMask(const ORVASNXKeyUsage& keyUsage) {
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    if (int rc = keyUsage.get_value(bits, bitCount))
        raiseToolkitError(__FILE__, __LINE__, rc);
    // Read from the octets once (bit 0 is the first octet's high bit) rather than bit by bit.
    uint32_t mask = 0;
    // Stops at the shorter of the named bits and the encoded length, so a bit left out of the
    // encoding counts as clear and no octet past the end is read. For example the octet 0x06 has
    // bits 5 and 6 set: shifting it right by 2 and by 1 gives a low bit of 1 each time, and the
    // mask becomes 0x20 + 0x40 = 0x60.
    const size_t named = ORVASNXKeyUsage::decipherOnly + 1;
    for (size_t bit = 0; bit < named && bit < bitCount; ++bit)
        if ((bits[bit / 8] >> (7 - bit % 8)) & 1)
            mask |= 1u << bit;
    return mask;
}

} // namespace

// The context of an object made outside any call, with budgets of its own.
struct ORVValCert::OwnContext {
    explicit OwnContext(ORVNativeValidator& validator)
        : budget(validator.getValidationMethod()),
          context(budget, validator.getValidationMethod(), validator.callKind()) {}
    // Declared before context, whose constructor takes it: members are built in the order of
    // declaration, and destroyed in reverse.
    ORVCallBudget budget;
    ORVCallContext context;
};

// certificate keeps pointing at the same object when takeOwned moves the ownership into m_owned.
// For a borrowed certificate m_owned stays null and the caller's object has to outlive this one.
ORVValCert::ORVValCert(ORVValCertRef cert, ORVNativeValidator& validator, bool cacheNow)
    : certificate(cert.get()), validator(validator), m_owned(cert.takeOwned()),
      m_context(cert.context()) {
    ORV_TRACE_SCOPE("ORVValCert::ctor");
    if (certificate == nullptr)
        throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT, "");
    // Has to come before the extensions are cached, since that step already reads m_context.
    if (m_context == nullptr)
        detachContext();
    // A failure here destroys m_owned with the failed construction.
    if (cacheNow)
        cacheExtensions(certificate->tbsCertificate.extensions.get(), certificate->signedMemo(),
                        kExtensionTableTag, m_context->recording());
}

void ORVValCert::detachContext() {
    // When the object already has a context of its own, this replaces it with one whose budgets
    // are new; a reference obtained earlier from context() must not be used afterwards.
    m_ownContext = std::make_unique<OwnContext>(validator);
    m_context = &m_ownContext->context;
}

ORVValCert::~ORVValCert() {
    ORV_TRACE_SCOPE("ORVValCert::dtor");
}

std::unique_ptr<ORVASNx509Certificate> ORVValCert::takeCertificate() {
    // Moves an owned certificate out and copies a borrowed one, so the caller ends up owning the
    // result in both cases. A second call finds both pointers null and returns null.
    std::unique_ptr<ORVASNx509Certificate> out =
        m_owned ? std::move(m_owned) : (certificate ? copyCertificate(*certificate) : nullptr);
    certificate = nullptr;
    return out;
}

ORVValWrapper::ExtensionMapping
ORVValCert::mapExtension(const ORVASNx509Extension& extension) const {
    ORV_TRACE_SCOPE("mapExtension");
    return mapByTable(extension, kKnownExtensions, kKnownExtensionsFilter);
}

ORVNativeValidator& ORVValCert::getValidator() const {
    ORV_TRACE_SCOPE("getValidator");
    return validator;
}

int ORVValCert::validate(ORVValCert& issuer, ORVChainState& chainState,
                         const ORVDataSourceSet& crlSources,
                         ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validate");
    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& text) {
        text << "\n Validating: ";
        // Rendering the name may throw on a malformed subject. That must not end the validation
        // from inside a trace message, so a placeholder is written and the checks below give the
        // verdict.
        try {
            text << nameText(certificate->tbsCertificate.subject);
        } catch (...) {
            text << "(Undecipherable)";
        }
        text << "\n";
    });

    // Positions count from 1 at the anchor to chainState.length at the target: on a path of three,
    // the anchor is 1, the intermediate 2 and the target 3.
    const bool anchor = chainState.index == 1;
    // Each later step runs only while status is still 0, so the first refusal is the one reported.
    // Names and algorithms come ahead of the signature, so a certificate that does not chain uses
    // up no verification.
    int status = validateNameChaining(issuer, chainState);
    if (status == 0)
        status = validateInnerOuterSignatureAlgorithm();
    // The anchor is passed as its own issuer, and its signature is not verified: the path starts
    // from it rather than proving it.
    if (status == 0 && !anchor)
        status = validateSignature(issuer, algorithmFactory);
    if (status == 0 && chainState.isTarget())
        status = validateSubjectPublicKey(algorithmFactory);
    if (status == 0)
        status = validateVersion();
    if (status == 0)
        status = validateValidityTimeFrame();
    if (status == 0)
        status = validateExtensions(issuer, chainState);
    // The method's profile tested here, inline: without one the rules cost this branch.
    if (status == 0 && validator.getValidationMethod().getProfile() != ORVVALMethod::Profile::NONE)
        status = ORVProfileRules::check(*this, chainState, algorithmFactory);
    // Revocation comes last, so a certificate already refused starts no revocation check. The
    // recorder is told the result whether it is 0 or a refusal, but not when the check throws.
    if (status == 0 && !anchor) {
        status = validateNotRevoked(issuer, chainState, crlSources, algorithmFactory);
        ORVVerdictRecorder::revocationEnded(validator.getValidationMethod(), status);
    }
    return status;
}

int ORVValCert::validateNameChaining(ORVValCert& issuer, ORVChainState& /*chainState*/) {
    ORV_TRACE_SCOPE("validateNameChaining");
    const ORVASNx500Name& issuerSubject = issuer.certificate->tbsCertificate.subject;
    const ORVASNx500Name& issuerName = certificate->tbsCertificate.issuer;
    // Tested before the comparison, because two empty names would otherwise count as a match and
    // chain to each other.
    if (issuerSubject.is_empty() || issuerName.is_empty())
        return orvval::EMPTY_ISSUER_NAME;
    return ORVASNx500Name::compare(issuerName, issuerSubject) != 0 ? orvval::NAME_CHAINING : 0;
}

// The outer signatureAlgorithm is not covered by the signature, while the field inside
// tbsCertificate is. Requiring the same OID ties the outer one to what the issuer signed.
int ORVValCert::validateInnerOuterSignatureAlgorithm() {
    ORV_TRACE_SCOPE("validateInnerOuterSignatureAlgorithm");
    // Only the algorithm OIDs are compared, not their parameters.
    return ORVASNObjectID::compare(certificate->tbsCertificate.signature.algorithm,
                                   certificate->signatureAlgorithm.algorithm) != 0
               ? orvval::SIGNATURE_ALGORITHM_MISMATCH
               : 0;
}

int ORVValCert::validateSignature(ORVValCert& issuer, ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateSignature");
    // Without a memo the signature is verified directly and nothing is counted. With one, the
    // answer may come from an earlier verification of the same certificate under the same key.
    ORVSignatureMemo* memo = m_context->signatures();
    if (!memo)
        return ORVKRYUtility::isSignedBy(*certificate, *issuer.certificate, algorithmFactory)
                   ? 0
                   : orvval::SIGNATURE_MISMATCH;
    // There are three results: true, false, or empty when no allowance is left. An error during
    // the verification passes through as an exception and is not turned into SIGNATURE_MISMATCH.
    std::optional<bool> signedBy =
        memo->isSignedBy(*certificate, *issuer.certificate, algorithmFactory);
    // Past the search's budget the path has no verdict; the search ends on this status.
    if (!signedBy)
        ORV_THROW(ORVVALException, orvval::NO_CHAIN,
                  "Search bound reached: no signature verification left in this search");
    return *signedBy ? 0 : orvval::SIGNATURE_MISMATCH;
}

// The status is always 0; a key that cannot be accepted shows only as the exception thrown by
// publicKey.
int ORVValCert::validateSubjectPublicKey(ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateSubjectPublicKey");
    // Parsed once per certificate object and kept; parsing applies the key limits.
    (void)certificate->publicKey(algorithmFactory);
    return 0;
}

int ORVValCert::validateVersion() {
    ORV_TRACE_SCOPE("validateVersion");
    const ORVASNTBSCertificate& tbs = certificate->tbsCertificate;
    long version = 0;
    if (int rc = tbs.version.get_value(version))
        raiseToolkitError(__FILE__, __LINE__, rc);
    // The encoded number is one less than the version's name: 0 is v1, 1 is v2 and 2 is v3.
    switch (version) {
    case 0: {
        int status = 0;
        if (tbs.issuerUniqueID.is_present() || tbs.subjectUniqueID.is_present())
            status = orvval::V1_UNIQUE_IDENTIFIER;
        // Tested second so that it overrides the status above: a v1 certificate with both unique
        // identifiers and extensions reports the extensions.
        if (extensionsPresent)
            status = orvval::EXTENSIONS_NOT_ALLOWED;
        return status;
    }
    // Unique identifiers are allowed from v2 on, so only extensions are refused here.
    case 1:
        return extensionsPresent ? orvval::EXTENSIONS_NOT_ALLOWED : 0;
    case 2:
        return 0;
    default:
        return orvval::UNSUPPORTED_VERSION;
    }
}

int ORVValCert::validateValidityTimeFrame() {
    ORV_TRACE_SCOPE("validateValidityTimeFrame");
    // The instant comes from the context rather than the clock, so certificates sharing a context
    // are judged at the same moment.
    const int64_t now = m_context->now();
    // With notBefore 100 and notAfter 200, the times 100 and 200 pass, 99 is not yet valid and 201
    // is expired. An inverted period is tested first, since it would otherwise be reported as one
    // of those two. Equal bounds are accepted and leave a single valid instant.
    const ORVASNValidity& validity = certificate->tbsCertificate.validity;
    // Both bounds are inclusive; there is no allowance for clock skew.
    if (ORVASNPelanTime::compare(validity.notAfter, validity.notBefore) < 0)
        return orvval::VALIDITY_PERIOD_INVERTED;
    if (ORVASNPelanTime::compare(validity.notBefore, now) > 0)
        return orvval::NOT_YET_VALID;
    if (ORVASNPelanTime::compare(validity.notAfter, now) < 0)
        return orvval::EXPIRED;
    return 0;
}

int ORVValCert::validateExtensions(ORVValCert& /*issuer*/, ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateExtensions");
    const bool target = chainState.index == chainState.length;
    if (extensionsPresent) {
        // Comes ahead of the checks on single extensions: a critical extension that is not
        // understood refuses the certificate whatever the others say.
        if (unknownCriticalExtension)
            return orvval::UNKNOWN_CRITICAL_EXTENSION;
        if (duplicateExtension)
            return orvval::DUPLICATE_EXTENSION;
        if (int status = validateIssuerAltName())
            return status;
        if (int status = validateSubjectAltName())
            return status;
        // The key usage rule is about signing certificates, which the target is not asked to do on
        // this path.
        if (!target)
            if (int status = validateKeyUsage())
                return status;
        return validateBasicConstraints(chainState);
    }

    // No extensions at all: only a v1 or v2 trust anchor may do without basic constraints.
    ORVNativeValidator& owner = getValidator();
    // On a path of three, a v1 certificate without extensions passes at position 1 but gives
    // NOT_A_CA at position 2. A v3 one is refused at both, and at position 3 the target is exempt.
    if (!target && owner.isKindOf(kNativeValidatorKind) &&
        owner.getValidationMethod().isBasicConstraintsRequired()) {
        long version = 0;
        if (int rc = certificate->tbsCertificate.version.get_value(version))
            raiseToolkitError(__FILE__, __LINE__, rc);
        const bool anchor = chainState.index == 1;
        if (!(anchor && (version == 0 || version == 1)))
            return orvval::NOT_A_CA;
    }
    return 0;
}

int ORVValCert::validateIssuerAltName() {
    ORV_TRACE_SCOPE("validateIssuerAltName");
    return unsupportedCriticalAltName(*this, EXT_ISSUER_ALT_NAME)
               ? orvval::ISSUER_ALT_NAME_UNSUPPORTED
               : 0;
}

int ORVValCert::validateSubjectAltName() {
    ORV_TRACE_SCOPE("validateSubjectAltName");
    return unsupportedCriticalAltName(*this, EXT_SUBJECT_ALT_NAME)
               ? orvval::SUBJECT_ALT_NAME_UNSUPPORTED
               : 0;
}

int ORVValCert::validateKeyUsage() {
    ORV_TRACE_SCOPE("validateKeyUsage");
    // Passing false means a non-critical key usage is accepted here whatever bits it holds.
    return checkCAKeyUsage(false);
}

int ORVValCert::checkCAKeyUsage(bool anyCriticality) {
    bool critical = false;
    const auto* keyUsage = getExtensionAs<ORVASNXKeyUsage>(EXT_KEY_USAGE, critical);
    // An absent extension restricts nothing, so it passes.
    if (keyUsage == nullptr || !(critical || anyCriticality))
        return 0;
    const uint32_t mask = keyUsageMask(*keyUsage);
    int status = (mask & kKeyCertSign) ? 0 : orvval::KEY_USAGE_NOT_PERMITTED;

    bool bcCritical = false;
    const auto* constraints =
        getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, bcCritical);
    // Replaces the status above, so the contradiction is what gets reported. With cA false,
    // keyCertSign or cRLSign alone gives KEY_USAGE_CA_CONFLICT, while a mask with neither keeps
    // KEY_USAGE_NOT_PERMITTED. The criticality of the basic constraints plays no part.
    if (constraints != nullptr && !isCA(*constraints) && (mask & (kKeyCertSign | kCrlSign)))
        status = orvval::KEY_USAGE_CA_CONFLICT;
    return status;
}

int ORVValCert::validateBasicConstraints(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateBasicConstraints");
    const bool target = chainState.index == chainState.length;
    bool critical = false;
    const auto* constraints =
        getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, critical);

    // Reached when the certificate has other extensions but not this one. Unlike the case with no
    // extensions at all, the anchor gets no exemption by version here.
    if (constraints == nullptr) {
        ORVNativeValidator& owner = getValidator();
        if (!target && owner.isKindOf(kNativeValidatorKind) &&
            owner.getValidationMethod().isBasicConstraintsRequired())
            return orvval::NOT_A_CA;
        return 0;
    }

    const bool ca = isCA(*constraints);
    const bool pathLenPresent = constraints->pathLenConstraint.is_present();
    // An explicit cA false refuses a certificate above the target even when the method does not
    // require basic constraints. For the target a path length is only traced, as there is nothing
    // below it to limit.
    if (!ca) {
        if (!target)
            return orvval::NOT_A_CA;
        if (pathLenPresent)
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                      "Warning: Bad certificate--BasicConstraints.pathLength specified for non-CA "
                      "certificate, ignoring error.");
        return 0;
    }

    // On a path of four, the anchor at position 1 has 4 - 1 - 1 = 2 certificates between it and
    // the target: a path length of 2 passes and 1 is exceeded. At position 3 the count is 0, so a
    // path length of 0 is enough.
    if (pathLenPresent && !target) {
        // The CA certificates strictly between this one and the target.
        const int64_t below = int64_t(chainState.length) - int64_t(chainState.index) - 1;
        int pathLen = 0;
        if (int rc = constraints->pathLenConstraint.get_value(pathLen))
            raiseToolkitError(__FILE__, __LINE__, rc);
        // Compared as signed numbers: a negative constraint, which the standard does not
        // allow, permits no certificate below rather than any number of them.
        if (below > pathLen)
            return orvval::PATH_LENGTH_EXCEEDED;
    }
    return 0;
}

// This and the two operations below set no rule in this class and accept any content; only an
// override can refuse.
int ORVValCert::validateAuthorityKeyIdentifier() {
    ORV_TRACE_SCOPE("validateAuthorityKeyIdentifier");
    return 0;
}

int ORVValCert::validateSubjectKeyIdentifier() {
    ORV_TRACE_SCOPE("validateSubjectKeyIdentifier");
    return 0;
}

int ORVValCert::validatePrivateKeyUsagePeriod() {
    ORV_TRACE_SCOPE("validatePrivateKeyUsagePeriod");
    return 0;
}
