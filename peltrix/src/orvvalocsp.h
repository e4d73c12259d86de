// OCSP in the validator: judging one decoded OCSP response for the certificate a request asked
// about (response status, responder authority and signature, version, nonce, certificate status
// and staleness), and the revocation check that asks the configured responder and the
// certificate's own responders over the method's OCSP HTTP client.
#pragma once

#include <cstdint>

#include "asnocsp.h"
#include "orvkry.h"

class ORVNativeValidator;
class ORVValCert;
class ORVHTTPClient;
class ORVCallContext;

class ORVValOCSP {
public:
    // The deepest nesting of validator copies that validate responder certificates: a copy
    // whose depth before raising exceeds this is not used.
    static constexpr int32_t kMaxOcspDepth = 10;

    // Judges response (borrowed; its enforceNonce decides whether nonce problems are fatal).
    explicit ORVValOCSP(const ORVASNOcspResponse& response) : m_response(response) {}

    // What the response says about the one certificate request asked for: 0 good, 575032
    // revoked, 575070 / 575071 the same from a stale single response, 575062 undetermined,
    // 575072 when the only matching answers are dated later than the validation time plus the
    // method's clock tolerance, or the code of the first check that failed. Validations of
    // responder certificates draw on the budgets of context (borrowed: the validator call this
    // judgement is made for, whose instant it judges at), or on budgets of their own and the
    // clock's instant when it is null.
    [[nodiscard]] int
    validateNotRevoked(const ORVASNOcspRequest& request, const ORVASNx509Certificate& subjectCert,
                       const ORVASNx509Certificate& issuerCert, ORVNativeValidator& validator,
                       ORVKRYAlgorithmFactory& factory, const ORVCallContext* context = nullptr);
    // The responseStatus as a value of ORVASNOcspResponse::Status (6 for an undefined value).
    [[nodiscard]] int get_responseStatus(int& status);
    // Whether cert's extended key usage names id-kp-OCSPSigning; anyExtendedKeyUsage alone
    // does not make a responder (RFC 6960 4.2.2.2).
    static bool validateResponderCertExtensions(const ORVASNx509Certificate& cert);
    // Whether cert says it need not be checked for revocation (id-pkix-ocsp-nocheck).
    static bool isNoCertCRLChecking(const ORVASNx509Certificate& cert);
    [[nodiscard]] static int validateBasicResponseVersion(const ORVASNOcspBasicResponse& basic);
    // 0 when a responder with authority for issuerCert's certificates signed the response: the
    // CA itself (issuerCert's key), a responder certificate that CA issued for OCSP signing
    // (sent in the response or held by a data source, validated in turn), or a responder the
    // method trusts for every certificate. 575012 otherwise. The responder validations draw on
    // context's budgets as validateNotRevoked says.
    [[nodiscard]] static int
    validateBasicResponseSignature(const ORVASNOcspBasicResponse& basic,
                                   const ORVASNx509Certificate& issuerCert,
                                   ORVNativeValidator& validator, ORVKRYAlgorithmFactory& factory,
                                   const ORVCallContext* context = nullptr);
    [[nodiscard]] static int validateBasicResponseNonce(const ORVASNOcspBasicResponse& basic,
                                                        const ORVASNOcspRequest& request);

    // The revocation check of subject (issued by issuer) by OCSP: the configured responder
    // first, then the certificate's Authority Information Access responders. 575062 when no
    // answer was judged; writes the method's lastOCSPStatus after every exchange. Every
    // exchange counts as one network fetch of the validator call (subject's call budget) and
    // is bounded by what is left of its network time; past either bound no further responder
    // is asked. The responder validations draw on the same call's budgets.
    [[nodiscard]] static int validateNotRevokedOCSP(ORVValCert& subject, ORVValCert& issuer,
                                                    ORVKRYAlgorithmFactory& factory);

private:
    const ORVASNOcspResponse& m_response;
};
