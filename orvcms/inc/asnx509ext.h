// The values of the X.509 certificate and CRL extensions (RFC 5280 section 4.2 and 5.2).
#pragma once

#include "asnx509.h"

// AuthorityKeyIdentifier ::= SEQUENCE {
//     keyIdentifier             [0] KeyIdentifier           OPTIONAL,
//     authorityCertIssuer       [1] GeneralNames            OPTIONAL,
//     authorityCertSerialNumber [2] CertificateSerialNumber OPTIONAL }
class ORVASNXAuthorityKeyID : public ORVASNSequence {
public:
    ORVASNXAuthorityKeyID() {
        register_child(&keyIdentifier);
        register_child(&authorityCertIssuer);
        register_child(&authorityCertSerialNumber);
        keyIdentifier.set_optional();
        authorityCertIssuer.set_optional();
        authorityCertSerialNumber.set_optional();
    }
    ORVASNImplicit<ORVASNOctetString, ORVASN_CONTEXT, 0> keyIdentifier;
    ORVASNImplicit<ORVASNGeneralNames, ORVASN_CONTEXT, 1> authorityCertIssuer;
    ORVASNImplicit<ORVASNInteger, ORVASN_CONTEXT, 2> authorityCertSerialNumber;
};

// KeyUsage ::= BIT STRING { digitalSignature(0), nonRepudiation(1), keyEncipherment(2),
//     dataEncipherment(3), keyAgreement(4), keyCertSign(5), cRLSign(6), encipherOnly(7),
//     decipherOnly(8) }
class ORVASNXKeyUsage : public ORVASNBitString {
public:
    enum Bit {
        digitalSignature = 0,
        nonRepudiation = 1,
        keyEncipherment = 2,
        dataEncipherment = 3,
        keyAgreement = 4,
        keyCertSign = 5,
        cRLSign = 6,
        encipherOnly = 7,
        decipherOnly = 8,
    };
};

// PrivateKeyUsagePeriod ::= SEQUENCE {
//     notBefore [0] GeneralizedTime OPTIONAL,
//     notAfter  [1] GeneralizedTime OPTIONAL }
class ORVASNXPrivateKeyUsagePeriod : public ORVASNSequence {
public:
    ORVASNXPrivateKeyUsagePeriod() {
        register_child(&notBefore);
        register_child(&notAfter);
        notBefore.set_optional();
        notAfter.set_optional();
    }
    ORVASNImplicit<ORVASNGeneralizedTime, ORVASN_CONTEXT, 0> notBefore;
    ORVASNImplicit<ORVASNGeneralizedTime, ORVASN_CONTEXT, 1> notAfter;
};

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
//                                 pathLenConstraint INTEGER (0..MAX) OPTIONAL }
class ORVASNXBasicConstraints : public ORVASNSequence {
public:
    ORVASNXBasicConstraints() {
        register_child(&cA);
        register_child(&pathLenConstraint);
        cA.set_default(false);
        pathLenConstraint.set_optional();
    }
    ORVASNBoolean cA;
    ORVASNInteger pathLenConstraint;
};

// ReasonFlags ::= BIT STRING { unused(0), keyCompromise(1), cACompromise(2),
//     affiliationChanged(3), superseded(4), cessationOfOperation(5), certificateHold(6),
//     privilegeWithdrawn(7), aACompromise(8) }
class ORVASNReasonFlags : public ORVASNBitString {};

// DistributionPointName ::= CHOICE {
//     fullName                [0] GeneralNames,
//     nameRelativeToCRLIssuer [1] RelativeDistinguishedName }
class ORVASNDistributionPointName : public ORVASNChoice {
public:
    enum { FULL_NAME = 0, NAME_RELATIVE_TO_CRL_ISSUER = 1 };
    ORVASNDistributionPointName() {
        register_child(&fullName);
        register_child(&nameRelativeToCRLIssuer);
    }
    ORVASNImplicit<ORVASNGeneralNames, ORVASN_CONTEXT, 0> fullName;
    ORVASNImplicit<ORVASNRDN, ORVASN_CONTEXT, 1> nameRelativeToCRLIssuer;
};

// DistributionPoint ::= SEQUENCE {
//     distributionPoint [0] DistributionPointName OPTIONAL,
//     reasons           [1] ReasonFlags OPTIONAL,
//     cRLIssuer         [2] GeneralNames OPTIONAL }
class ORVASNDistributionPoint : public ORVASNSequence {
public:
    ORVASNDistributionPoint() {
        register_child(&distributionPoint);
        register_child(&reasons);
        register_child(&cRLIssuer);
        distributionPoint.set_optional();
        reasons.set_optional();
        cRLIssuer.set_optional();
    }
    ORVASNExplicit<ORVASNDistributionPointName, ORVASN_CONTEXT, 0> distributionPoint;
    ORVASNImplicit<ORVASNReasonFlags, ORVASN_CONTEXT, 1> reasons;
    ORVASNImplicit<ORVASNGeneralNames, ORVASN_CONTEXT, 2> cRLIssuer;
};

// CRLDistributionPoints ::= SEQUENCE SIZE (1..MAX) OF DistributionPoint
using ORVASNCRLDistributionPoints = ORVASNSequenceOf<ORVASNDistributionPoint>;

// IssuingDistributionPoint ::= SEQUENCE {
//     distributionPoint          [0] DistributionPointName OPTIONAL,
//     onlyContainsUserCerts      [1] BOOLEAN DEFAULT FALSE,
//     onlyContainsCACerts        [2] BOOLEAN DEFAULT FALSE,
//     onlySomeReasons            [3] ReasonFlags OPTIONAL,
//     indirectCRL                [4] BOOLEAN DEFAULT FALSE,
//     onlyContainsAttributeCerts [5] BOOLEAN DEFAULT FALSE }
class ORVASNXIssuingDistributionPoint : public ORVASNSequence {
public:
    ORVASNXIssuingDistributionPoint() {
        register_child(&distributionPoint);
        register_child(&onlyContainsUserCerts);
        register_child(&onlyContainsCACerts);
        register_child(&onlySomeReasons);
        register_child(&indirectCRL);
        register_child(&onlyContainsAttributeCerts);
        distributionPoint.set_optional();
        onlyContainsUserCerts.set_default(false);
        onlyContainsCACerts.set_default(false);
        onlySomeReasons.set_optional();
        indirectCRL.set_default(false);
        onlyContainsAttributeCerts.set_default(false);
    }
    ORVASNExplicit<ORVASNDistributionPointName, ORVASN_CONTEXT, 0> distributionPoint;
    ORVASNImplicit<ORVASNBoolean, ORVASN_CONTEXT, 1> onlyContainsUserCerts;
    ORVASNImplicit<ORVASNBoolean, ORVASN_CONTEXT, 2> onlyContainsCACerts;
    ORVASNImplicit<ORVASNReasonFlags, ORVASN_CONTEXT, 3> onlySomeReasons;
    ORVASNImplicit<ORVASNBoolean, ORVASN_CONTEXT, 4> indirectCRL;
    ORVASNImplicit<ORVASNBoolean, ORVASN_CONTEXT, 5> onlyContainsAttributeCerts;
};

// PolicyQualifierInfo ::= SEQUENCE { policyQualifierId PolicyQualifierId,
//                                    qualifier ANY DEFINED BY policyQualifierId }
class ORVASNPolicyQualifierInfo : public ORVASNSequence {
public:
    ORVASNPolicyQualifierInfo() {
        register_child(&policyQualifierId);
        register_child(&qualifier);
    }
    ORVASNObjectID policyQualifierId;
    ORVASNAny qualifier;
};

// Qualifier ::= CHOICE { cPSuri CPSuri, userNotice UserNotice }, chosen by policyQualifierId:
// CPSuri ::= IA5String (id-qt-cps) or UserNotice (id-qt-unotice), read from qualifier.
//
// DisplayText ::= CHOICE { ia5String IA5String (SIZE (1..200)), visibleString VisibleString,
//     bmpString BMPString, utf8String UTF8String }
// (read through ORVASNDirectoryString, which takes every character string type)
//
// NoticeReference ::= SEQUENCE { organization DisplayText, noticeNumbers SEQUENCE OF INTEGER }
class ORVASNNoticeReference : public ORVASNSequence {
public:
    ORVASNNoticeReference() {
        register_child(&organization);
        register_child(&noticeNumbers);
    }
    ORVASNDirectoryString organization;
    ORVASNSequenceOf<ORVASNInteger> noticeNumbers;
};

// UserNotice ::= SEQUENCE { noticeRef NoticeReference OPTIONAL,
//                           explicitText DisplayText OPTIONAL }
class ORVASNUserNotice : public ORVASNSequence {
public:
    ORVASNUserNotice() {
        register_child(&noticeRef);
        register_child(&explicitText);
        noticeRef.set_optional();
        explicitText.set_optional();
    }
    ORVASNNoticeReference noticeRef;
    ORVASNDirectoryString explicitText;
};

// PolicyInformation ::= SEQUENCE {
//     policyIdentifier CertPolicyId,
//     policyQualifiers SEQUENCE SIZE (1..MAX) OF PolicyQualifierInfo OPTIONAL }
class ORVASNPolicyInformation : public ORVASNSequence {
public:
    ORVASNPolicyInformation() {
        register_child(&policyIdentifier);
        register_child(&policyQualifiers);
        policyQualifiers.set_optional();
    }
    ORVASNObjectID policyIdentifier;
    ORVASNSequenceOf<ORVASNPolicyQualifierInfo> policyQualifiers;
};

// certificatePolicies ::= SEQUENCE SIZE (1..MAX) OF PolicyInformation
using ORVASNCertificatePolicies = ORVASNSequenceOf<ORVASNPolicyInformation>;

// PolicyMappings ::= SEQUENCE SIZE (1..MAX) OF SEQUENCE {
//     issuerDomainPolicy CertPolicyId, subjectDomainPolicy CertPolicyId }
class ORVASNPolicyMapping : public ORVASNSequence {
public:
    ORVASNPolicyMapping() {
        register_child(&issuerDomainPolicy);
        register_child(&subjectDomainPolicy);
    }
    ORVASNObjectID issuerDomainPolicy;
    ORVASNObjectID subjectDomainPolicy;
};

// PolicyMappings, the list
using ORVASNPolicyMappings = ORVASNSequenceOf<ORVASNPolicyMapping>;

// GeneralSubtree ::= SEQUENCE { base GeneralName,
//     minimum [0] BaseDistance DEFAULT 0, maximum [1] BaseDistance OPTIONAL }
class ORVASNGeneralSubtree : public ORVASNSequence {
public:
    ORVASNGeneralSubtree() {
        register_child(&base);
        register_child(&minimum);
        register_child(&maximum);
        minimum.set_default(0);
        maximum.set_optional();
    }
    ORVASNGeneralName base;
    ORVASNImplicit<ORVASNInteger, ORVASN_CONTEXT, 0> minimum;
    ORVASNImplicit<ORVASNInteger, ORVASN_CONTEXT, 1> maximum;
};

// GeneralSubtrees ::= SEQUENCE SIZE (1..MAX) OF GeneralSubtree
using ORVASNGeneralSubtrees = ORVASNSequenceOf<ORVASNGeneralSubtree>;

// NameConstraints ::= SEQUENCE {
//     permittedSubtrees [0] GeneralSubtrees OPTIONAL,
//     excludedSubtrees  [1] GeneralSubtrees OPTIONAL }
class ORVASNXNameConstraints : public ORVASNSequence {
public:
    ORVASNXNameConstraints() {
        register_child(&permittedSubtrees);
        register_child(&excludedSubtrees);
        permittedSubtrees.set_optional();
        excludedSubtrees.set_optional();
    }
    ORVASNImplicit<ORVASNGeneralSubtrees, ORVASN_CONTEXT, 0> permittedSubtrees;
    ORVASNImplicit<ORVASNGeneralSubtrees, ORVASN_CONTEXT, 1> excludedSubtrees;
};

// PolicyConstraints ::= SEQUENCE {
//     requireExplicitPolicy [0] SkipCerts OPTIONAL,
//     inhibitPolicyMapping  [1] SkipCerts OPTIONAL }
class ORVASNXPolicyConstraints : public ORVASNSequence {
public:
    ORVASNXPolicyConstraints() {
        register_child(&requireExplicitPolicy);
        register_child(&inhibitPolicyMapping);
        requireExplicitPolicy.set_optional();
        inhibitPolicyMapping.set_optional();
    }
    ORVASNImplicit<ORVASNInteger, ORVASN_CONTEXT, 0> requireExplicitPolicy;
    ORVASNImplicit<ORVASNInteger, ORVASN_CONTEXT, 1> inhibitPolicyMapping;
};

// InhibitAnyPolicy ::= SkipCerts ::= INTEGER (0..MAX)
class ORVASNXinhibitAnyPolicy : public ORVASNInteger {};

// AccessDescription ::= SEQUENCE { accessMethod OBJECT IDENTIFIER,
//                                  accessLocation GeneralName }
class ORVASNAccessDescription : public ORVASNSequence {
public:
    ORVASNAccessDescription() {
        register_child(&accessMethod);
        register_child(&accessLocation);
    }
    ORVASNObjectID accessMethod;
    ORVASNGeneralName accessLocation;
};

// AuthorityInfoAccessSyntax ::= SEQUENCE SIZE (1..MAX) OF AccessDescription
using ORVASNAuthorityInfoAccess = ORVASNSequenceOf<ORVASNAccessDescription>;

// CRLReason ::= ENUMERATED (the reasonCode entry extension)
class ORVASNCRLReason : public ORVASNEnumerated {};
