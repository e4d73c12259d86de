// OCSP messages (RFC 2560) in DER: requests, responses, basic responses and their parts, and
// the generation of single-certificate requests. Decoded responses remember their bytes, so
// a response's signature is checked over the encoding as received.
#pragma once

#include "asnx509.h"

class ORVKRYAlgorithmFactory;
class ORVKRYKey;

// Version ::= INTEGER { v1(0) }, as [0] EXPLICIT Version DEFAULT v1. Only v1 is defined.
class ORVASNOcspVersion : public ORVASNVersion {
public:
    // 0 sets v1 (the field is then left out, DEFAULT); any other value returns
    // ASN_UNSUPPORTED_VALUE and changes nothing.
    [[nodiscard]] int set_value(long v);
    // v1 (also when absent) gives v = 0 and 0; any other stored value ASN_UNSUPPORTED_VALUE;
    // an unreadable INTEGER its own code.
    [[nodiscard]] int get_value(long& v) const;
};

// CertID ::= SEQUENCE {
//     hashAlgorithm   AlgorithmIdentifier,
//     issuerNameHash  OCTET STRING, -- Hash of Issuer's DN
//     issuerKeyHash   OCTET STRING, -- Hash of Issuers public key
//     serialNumber    CertificateSerialNumber }
class ORVASNOcspRequestCertID : public ORVASNSequence {
public:
    ORVASNOcspRequestCertID() {
        register_child(&hashAlgorithm);
        register_child(&issuerNameHash);
        register_child(&issuerKeyHash);
        register_child(&serialNumber);
    }
    // Fills the CertID of subject, issued by issuer, with hashAlgorithm (SHA-1 or MD5): the
    // hash of the subject's issuer name DER and of the issuer's subjectPublicKey bits. Raises
    // ORVKRYException KRY_DIGEST_UNAVAILABLE when the factory cannot make the digest,
    // ORVASNException ASN_UNSUPPORTED_VALUE for another algorithm, ORVASNException with the
    // toolkit's code when an encoding step fails.
    void generateCertID(const ORVASNx509Certificate& subject, const ORVASNx509Certificate& issuer,
                        const ORVASNAlgorithmID& hashAlgorithm, ORVKRYAlgorithmFactory& factory);
    // Same certificate: serial, both hashes and the hash OID (parameters not compared).
    bool matches(const ORVASNOcspRequestCertID& other) const;

    ORVASNAlgorithmID hashAlgorithm;
    ORVASNOctetString issuerNameHash;
    ORVASNOctetString issuerKeyHash;
    ORVASNInteger serialNumber;
};

// Request ::= SEQUENCE {
//     reqCert                     CertID,
//     singleRequestExtensions     [0] EXPLICIT Extensions OPTIONAL }
class ORVASNOcspRequestItem : public ORVASNSequence {
public:
    ORVASNOcspRequestItem() {
        register_child(&reqCert);
        register_child(&singleRequestExtensions);
        singleRequestExtensions.set_optional();
    }
    ORVASNOcspRequestCertID reqCert;
    ORVASNExplicit<ORVASNx509Extensions, ORVASN_CONTEXT, 0> singleRequestExtensions;
};

// SEQUENCE OF Request
class ORVASNOcspRequestItemList : public ORVASNSequenceOf<ORVASNOcspRequestItem> {};

// TBSRequest ::= SEQUENCE {
//     version             [0] EXPLICIT Version DEFAULT v1,
//     requestorName       [1] EXPLICIT GeneralName OPTIONAL,
//     requestList             SEQUENCE OF Request,
//     requestExtensions   [2] EXPLICIT Extensions OPTIONAL }
class ORVASNOcspTBSRequest : public ORVASNSequence {
public:
    ORVASNOcspTBSRequest() {
        register_child(&version);
        register_child(&requestorName);
        register_child(&requestList);
        register_child(&requestExtensions);
        requestorName.set_optional();
        requestExtensions.set_optional();
    }
    ORVASNOcspVersion version;
    ORVASNExplicit<ORVASNGeneralName, ORVASN_CONTEXT, 1> requestorName;
    ORVASNOcspRequestItemList requestList;
    ORVASNExplicit<ORVASNx509Extensions, ORVASN_CONTEXT, 2> requestExtensions;
};

// SEQUENCE OF Certificate
class ORVASNOcspCertList : public ORVASNSequenceOf<ORVASNx509Certificate> {};

// Signature ::= SEQUENCE {
//     signatureAlgorithm      AlgorithmIdentifier,
//     signature               BIT STRING,
//     certs               [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
class ORVASNOcspSignature : public ORVASNSequence {
public:
    ORVASNOcspSignature() {
        register_child(&signatureAlgorithm);
        register_child(&signature);
        register_child(&certs);
        certs.set_optional();
    }
    ORVASNAlgorithmID signatureAlgorithm;
    ORVASNBitString signature;
    ORVASNExplicit<ORVASNOcspCertList, ORVASN_CONTEXT, 0> certs;
};

// OCSPRequest ::= SEQUENCE {
//     tbsRequest                  TBSRequest,
//     optionalSignature   [0]     EXPLICIT Signature OPTIONAL }
class ORVASNOcspRequest : public ORVASNSequence {
public:
    ORVASNOcspRequest() {
        register_child(&tbsRequest);
        register_child(&optionalSignature);
        optionalSignature.set_optional();
    }
    // Fills version v1, one request item for subject (generateCertID) and a fresh 8-byte nonce,
    // sent as the nonce extension only when nonceEnabled. Raises as generateCertID does, and
    // ORVKRYException when no random data can be drawn.
    void generateSingleUnsignedRequest(const ORVASNx509Certificate& subject,
                                       const ORVASNx509Certificate& issuer,
                                       const ORVASNAlgorithmID& hashAlgorithm,
                                       ORVKRYAlgorithmFactory& factory);
    // The unsigned request, with requestorName the requestor's subject (directoryName) and a
    // signature by signingKey over the tbsRequest DER. No certificates travel with it.
    void generateSingleSignedRequest(const ORVASNx509Certificate& subject,
                                     const ORVASNx509Certificate& issuer,
                                     const ORVKRYKey& signingKey,
                                     const ORVASNAlgorithmID& signatureAlgorithm,
                                     const ORVASNx509Certificate& requestor,
                                     const ORVASNAlgorithmID& hashAlgorithm,
                                     ORVKRYAlgorithmFactory& factory);

    ORVASNOcspTBSRequest tbsRequest;
    ORVASNExplicit<ORVASNOcspSignature, ORVASN_CONTEXT, 0> optionalSignature;

    // Not encoded: whether generation sends the nonce, and the nonce of the last generated
    // request (kept even when it was not sent) for comparison with the response's.
    bool nonceEnabled = false;
    ORVASNOctetString nonce;
};

// ResponseBytes ::= SEQUENCE {
//     responseType   OBJECT IDENTIFIER,
//     response       OCTET STRING }
class ORVASNOcspResponseBytes : public ORVASNSequence {
public:
    ORVASNOcspResponseBytes() {
        register_child(&responseType);
        register_child(&response);
    }
    ORVASNObjectID responseType;
    ORVASNOctetString response;
};

// OCSPResponse ::= SEQUENCE {
//     responseStatus         OCSPResponseStatus,
//     responseBytes          [0] EXPLICIT ResponseBytes OPTIONAL }
// OCSPResponseStatus ::= ENUMERATED {
//     successful (0), malformedRequest (1), internalError (2), tryLater (3),
//     -- (4) is not used
//     sigRequired (5), unauthorized (6) }
class ORVASNOcspResponse : public ORVASNSequence {
public:
    enum Status {
        SUCCESSFUL = 0,
        MALFORMED_REQUEST = 1,
        INTERNAL_ERROR = 2,
        TRY_LATER = 3,
        SIG_REQUIRED = 5,
        UNAUTHORIZED = 6,
    };
    ORVASNOcspResponse() {
        register_child(&responseStatus);
        register_child(&responseBytes);
        responseBytes.set_optional();
    }
    ORVASNEnumerated responseStatus;
    ORVASNExplicit<ORVASNOcspResponseBytes, ORVASN_CONTEXT, 0> responseBytes;

    // Not encoded: whether a nonce problem in the response is fatal.
    bool enforceNonce = false;
};

// ResponderID ::= CHOICE {
//     byName   [1] Name,
//     byKey    [2] KeyHash }
// KeyHash ::= OCTET STRING -- SHA-1 hash of responder's public key (excluding the tag, length
//                          -- and unused-bits octet of the BIT STRING)
// (The module's default tagging is EXPLICIT.) Alternatives: 0 byName, 1 byKey.
class ORVASNOcspResponderID : public ORVASNChoice {
public:
    enum { BY_NAME = 0, BY_KEY = 1 };
    ORVASNOcspResponderID() {
        register_child(&byName);
        register_child(&byKey);
    }
    ORVASNExplicit<ORVASNx500Name, ORVASN_CONTEXT, 1> byName;
    ORVASNExplicit<ORVASNOctetString, ORVASN_CONTEXT, 2> byKey;
};

// RevokedInfo ::= SEQUENCE {
//     revocationTime              GeneralizedTime,
//     revocationReason    [0]     EXPLICIT CRLReason OPTIONAL }
class ORVASNOcspRevokedInfo : public ORVASNSequence {
public:
    ORVASNOcspRevokedInfo() {
        register_child(&revocationTime);
        register_child(&revocationReason);
        revocationReason.set_optional();
    }
    ORVASNGeneralizedTime revocationTime;
    ORVASNExplicit<ORVASNEnumerated, ORVASN_CONTEXT, 0> revocationReason;
};

// CertStatus ::= CHOICE {
//     good        [0]     IMPLICIT NULL,
//     revoked     [1]     IMPLICIT RevokedInfo,
//     unknown     [2]     IMPLICIT UnknownInfo }
// UnknownInfo ::= NULL
// Alternatives: 0 good, 1 revoked, 2 unknown.
class ORVASNOcspCertStatusDetail : public ORVASNChoice {
public:
    enum { GOOD = 0, REVOKED = 1, UNKNOWN = 2 };
    ORVASNOcspCertStatusDetail() {
        register_child(&good);
        register_child(&revoked);
        register_child(&unknown);
    }
    ORVASNImplicit<ORVASNNull, ORVASN_CONTEXT, 0> good;
    ORVASNImplicit<ORVASNOcspRevokedInfo, ORVASN_CONTEXT, 1> revoked;
    ORVASNImplicit<ORVASNNull, ORVASN_CONTEXT, 2> unknown;
};

// SingleResponse ::= SEQUENCE {
//     certID                       CertID,
//     certStatus                   CertStatus,
//     thisUpdate                   GeneralizedTime,
//     nextUpdate         [0]       EXPLICIT GeneralizedTime OPTIONAL,
//     singleExtensions   [1]       EXPLICIT Extensions OPTIONAL }
class ORVASNOcspSingleResponse : public ORVASNSequence {
public:
    ORVASNOcspSingleResponse() {
        register_child(&certID);
        register_child(&certStatus);
        register_child(&thisUpdate);
        register_child(&nextUpdate);
        register_child(&singleExtensions);
        nextUpdate.set_optional();
        singleExtensions.set_optional();
    }
    ORVASNOcspRequestCertID certID;
    ORVASNOcspCertStatusDetail certStatus;
    ORVASNGeneralizedTime thisUpdate;
    ORVASNExplicit<ORVASNGeneralizedTime, ORVASN_CONTEXT, 0> nextUpdate;
    ORVASNExplicit<ORVASNx509Extensions, ORVASN_CONTEXT, 1> singleExtensions;
};

// SEQUENCE OF SingleResponse
class ORVASNOcspSingleResponseList : public ORVASNSequenceOf<ORVASNOcspSingleResponse> {};

// ResponseData ::= SEQUENCE {
//     version              [0] EXPLICIT Version DEFAULT v1,
//     responderID              ResponderID,
//     producedAt               GeneralizedTime,
//     responses                SEQUENCE OF SingleResponse,
//     responseExtensions   [1] EXPLICIT Extensions OPTIONAL }
class ORVASNOcspBasicTBSResponseData : public ORVASNSequence {
public:
    ORVASNOcspBasicTBSResponseData() {
        register_child(&version);
        register_child(&responderID);
        register_child(&producedAt);
        register_child(&responses);
        register_child(&responseExtensions);
        responseExtensions.set_optional();
    }
    ORVASNOcspVersion version;
    ORVASNOcspResponderID responderID;
    ORVASNGeneralizedTime producedAt;
    ORVASNOcspSingleResponseList responses;
    ORVASNExplicit<ORVASNx509Extensions, ORVASN_CONTEXT, 1> responseExtensions;
};

// BasicOCSPResponse ::= SEQUENCE {
//     tbsResponseData      ResponseData,
//     signatureAlgorithm   AlgorithmIdentifier,
//     signature            BIT STRING,
//     certs                [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
class ORVASNOcspBasicResponse : public ORVASNSequence {
public:
    ORVASNOcspBasicResponse() {
        register_child(&tbsResponseData);
        register_child(&signatureAlgorithm);
        register_child(&signature);
        register_child(&certs);
        certs.set_optional();
    }
    ORVASNOcspBasicTBSResponseData tbsResponseData;
    ORVASNAlgorithmID signatureAlgorithm;
    ORVASNBitString signature;
    ORVASNExplicit<ORVASNOcspCertList, ORVASN_CONTEXT, 0> certs;
};

// id-pkix-ocsp-nocheck extension value: NULL
class ORVASNOCSPNoCheckExtension : public ORVASNNull {};
