#include "orvvalocsp.h"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asncontainer.h"
#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvcallbudget.h"
#include "orvcallcontext.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvhttp.h"
#include "orvnativevalidator.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"
#include "orvvalsupport.h"
#include "orvverdictrecorder.h"

namespace {

void traceFailure(const char* file, int line, const char* text) {
    traceText(file, line, ORVTrace::LEVEL_FAILURE, text);
}

template <size_t N> bool oidIs(const ORVASNObjectID& oid, const unsigned long (&value)[N]) {
    return oid.is_equal(value, orvOidArcs(value));
}

// The key purposes of an ExtendedKeyUsage extension, as far as they decode.
std::vector<const ORVASNObjectID*> keyPurposes(const ORVASNx509Extension& ext,
                                               ORVASNSequenceOf<ORVASNObjectID>& holder) {
    std::vector<const ORVASNObjectID*> out;
    ORVASNCBuffer value;
    if (ext.extnValue.get_value(value) != 0)
        return out;
    (void)holder.read(value);
    for (int i = 0; i < holder.get_child_count(); ++i)
        if (holder.get_child(i)->has_value())
            out.push_back(holder.get_child(i));
    return out;
}

const ORVASNx509Extensions* extensionsOf(const ORVASNx509Certificate& cert) {
    const auto& exts = cert.tbsCertificate.extensions;
    return exts.is_present() ? &exts.get() : nullptr;
}

// A fresh copy of cert by DER round trip.
std::unique_ptr<ORVASNx509Certificate> copyCert(const ORVASNx509Certificate& cert) {
    ORVBuffer der;
    if (int rc = ORVASNUtility::getDEREncoding(cert, der))
        raiseToolkitError(__FILE__, __LINE__, rc);
    auto copy = std::make_unique<ORVASNx509Certificate>();
    if (int rc = copy->read(der.get()))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return copy;
}

// The instant of the call a judgement is made for; the clock's for one made outside a call.
int64_t instantOf(const ORVCallContext* context) {
    if (context)
        return context->now();
    int64_t now = 0;
    if (int rc = ORVASNPelanTime::now(now))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return now;
}

// Notes that the call's signature verifications are spent, for the call's search record.
void signaturesSpent(ORVCallBudget& budget) {
    if (budget.nestedBound == ORVVALMethod::SearchBound::NONE)
        budget.nestedBound = ORVVALMethod::SearchBound::SIGNATURES;
    traceFailure(__FILE__, __LINE__,
                 "Search bound reached: signature verifications; the OCSP response is not "
                 "checked further.");
}

// Whether the response signature verifies with cert's key, counted against the call's
// signature budget (past it: not verified); a key or algorithm that cannot be used counts as
// not verifying.
bool signedWith(const ORVASNx509Certificate& cert, const ORVASNOcspBasicResponse& basic,
                const ORVBuffer& tbs, ORVKRYAlgorithmFactory& factory, ORVCallBudget& budget) {
    if (!budget.signatures.charge()) {
        signaturesSpent(budget);
        return false;
    }
    try {
        return ORVKRYUtility::verifyData(cert.tbsCertificate.subjectPublicKeyInfo,
                                         basic.signatureAlgorithm, tbs.get(), basic.signature,
                                         factory);
    } catch (const ORVException& e) {
        e.trace();
        return false;
    }
}

// A private copy of validator whose calls draw on budget (borrowed; it outlives the copy).
std::unique_ptr<ORVNativeValidator> duplicateOf(const ORVNativeValidator& validator,
                                                ORVCallBudget& budget) {
    std::unique_ptr<ORVValidator> copy(validator.duplicate());
    auto* native = dynamic_cast<ORVNativeValidator*>(copy.get());
    if (native == nullptr)
        return nullptr;
    (void)copy.release();
    native->sharedBudget = &budget;
    return std::unique_ptr<ORVNativeValidator>(native);
}

// A copy of validator for validating the responder certificate responder, one level deeper:
// without the configured responder, and for a responder that need not be checked, without CRL
// sources and without asking OCSP. Its calls draw on budget. Null when the nesting would be too
// deep.
std::unique_ptr<ORVNativeValidator> nestedValidator(const ORVNativeValidator& validator,
                                                    const ORVASNx509Certificate& responder,
                                                    ORVCallBudget& budget) {
    std::unique_ptr<ORVNativeValidator> copy = duplicateOf(validator, budget);
    if (!copy)
        return nullptr;
    const int32_t before = std::atomic_ref<int32_t>(copy->ocspDepth).fetch_add(1);
    if (before > ORVValOCSP::kMaxOcspDepth) {
        traceFailure(__FILE__, __LINE__, "TILT! OCSP Recursion too deep");
        return nullptr;
    }
    ORVVALMethod::OBJECT& method = copy->getValidationMethod();
    method.setOCSPResponderURL(ORVBuffer());
    // A responder is no TLS server: of the profiles' rules, RFC 5280's hold for its path.
    if (method.getProfile() == ORVVALMethod::Profile::WEBPKI)
        method.setProfile(ORVVALMethod::Profile::RFC5280);
    if (ORVValOCSP::isNoCertCRLChecking(responder)) {
        copy->crlSources.clear();
        method.setOCSPUseAIA(false);
    }
    return copy;
}

// SHA-1 over a certificate's subjectPublicKey bits (the responder's key hash).
bool keyHash(const ORVASNx509Certificate& cert, ORVKRYDigest& sha1, ORVBuffer& out) {
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    if (cert.tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.get_value(bits, bitCount))
        return false;
    return sha1.digestInit() == 0 && sha1.digestUpdate(bits.sub(0, (bitCount + 7) / 8)) == 0 &&
           sha1.digestFinal(out) == 0;
}

// Whether cert is the one responderID names (by name, or by the SHA-1 of its key when sha1 is
// given).
bool isNamedResponder(const ORVASNx509Certificate& cert, const ORVASNOcspResponderID& id,
                      ORVKRYDigest* sha1, const ORVASNCBuffer& wantedKeyHash) {
    if (id.selected() == ORVASNOcspResponderID::BY_NAME)
        return ORVASNx500Name::compare(cert.tbsCertificate.subject, id.byName.get()) == 0;
    if (id.selected() != ORVASNOcspResponderID::BY_KEY || sha1 == nullptr)
        return false;
    ORVBuffer hash;
    return keyHash(cert, *sha1, hash) && hash.get() == wantedKeyHash;
}

// What became of one candidate responder certificate.
enum class Delegate {
    ACCEPTED,
    REFUSED,
    SPENT, // the call's signature budget ran out: no further candidate is tried
};

// A responder certificate the certificate's own CA delegated (RFC 6960 4.2.2.2): it names
// issuerCert's subject as its issuer, is signed with issuerCert's key and allows OCSP signing;
// then it must validate as a certificate (without the configured responder, and without
// revocation checking when it carries nocheck) and the response signature must verify with its
// key. Where the candidate was found (the response's certs or a data source) gives it no
// authority: a trust anchor or another CA's responder is refused here. The candidate's
// validation is reported as a section of record's report.
Delegate acceptDelegate(const ORVASNx509Certificate& candidate,
                        const ORVASNx509Certificate& issuerCert,
                        const ORVASNOcspBasicResponse& basic, const ORVBuffer& tbs,
                        ORVNativeValidator& validator, ORVKRYAlgorithmFactory& factory,
                        ORVCallBudget& budget, ORVVALMethod::OBJECT& record) {
    if (!ORVValOCSP::validateResponderCertExtensions(candidate))
        return Delegate::REFUSED;
    if (ORVASNx500Name::compare(candidate.tbsCertificate.issuer,
                                issuerCert.tbsCertificate.subject) != 0) {
        traceFailure(__FILE__, __LINE__,
                     "OCSP responder certificate not issued by the certificate's CA");
        return Delegate::REFUSED;
    }
    try {
        // Remembered for the call: the nested validation asks the same again.
        std::optional<bool> issued = budget.signatures.isSignedBy(candidate, issuerCert, factory);
        if (!issued) {
            signaturesSpent(budget);
            return Delegate::SPENT;
        }
        if (!*issued) {
            traceFailure(__FILE__, __LINE__,
                         "OCSP responder certificate not signed by the certificate's CA");
            return Delegate::REFUSED;
        }
        std::unique_ptr<ORVNativeValidator> nested = nestedValidator(validator, candidate, budget);
        if (!nested)
            return Delegate::REFUSED;
        ORVASNCertificateContainer extra;
        extra.push_back(copyCert(issuerCert));
        const bool valid = nested->validateCertificate(candidate, &extra) == 0;
        ORVVerdictRecorder::responderValidated(record, nested->getValidationMethod());
        if (valid && signedWith(candidate, basic, tbs, factory, budget))
            return Delegate::ACCEPTED;
    } catch (...) {
        // This candidate failed; the caller tries the next.
    }
    return Delegate::REFUSED;
}

// A responder the host configured as trusted for every certificate: usable within its
// validity period, and authorised when the response signature verifies with its key. Those
// that responderID names are tried first, then the others (a responder may name itself in a
// form that does not compare equal).
bool signedByTrustedResponder(const ORVASNCertificateContainer& trusted,
                              const ORVASNOcspBasicResponse& basic, const ORVBuffer& tbs,
                              ORVKRYDigest* sha1, const ORVASNCBuffer& wantedKeyHash,
                              ORVKRYAlgorithmFactory& factory, ORVCallBudget& budget, int64_t now) {
    if (trusted.empty())
        return false;
    const ORVASNOcspResponderID& id = basic.tbsResponseData.responderID;
    for (bool named : {true, false}) {
        for (size_t i = 0; i < trusted.size(); ++i) {
            const ORVASNx509Certificate& cert = *trusted[i];
            if (isNamedResponder(cert, id, sha1, wantedKeyHash) != named)
                continue;
            const ORVASNValidity& validity = cert.tbsCertificate.validity;
            if (ORVASNPelanTime::compare(validity.notBefore, now) > 0 ||
                ORVASNPelanTime::compare(validity.notAfter, now) < 0) {
                traceFailure(__FILE__, __LINE__,
                             "Trusted OCSP responder certificate outside its validity period");
                continue;
            }
            if (signedWith(cert, basic, tbs, factory, budget))
                return true;
        }
    }
    return false;
}

// Puts a client's usePost back as it was when the exchange ends, however it ends.
class UsePostRestorer {
public:
    explicit UsePostRestorer(ORVHTTPClient& client) : m_client(client), m_saved(client.usePost) {}
    ~UsePostRestorer() { m_client.usePost = m_saved; }
    UsePostRestorer(const UsePostRestorer&) = delete;
    UsePostRestorer& operator=(const UsePostRestorer&) = delete;

private:
    ORVHTTPClient& m_client;
    bool m_saved;
};

// The longest GET URL (with "/" and the Base64 request) an OCSP request may make.
constexpr size_t kMaxGetLength = 255;
constexpr size_t kGetOverhead = 7;

struct Exchange {
    ORVHTTPClient& client;
    ORVVALMethod::OBJECT& method;
    const ORVASNx509Certificate& subject;
    const ORVASNx509Certificate& issuer;
    ORVNativeValidator& validator;
    ORVKRYAlgorithmFactory& factory;
    ORVCallBudget& budget;
    ORVCallContext& context; // the call's, whose budgets are budget
    bool limited = false;    // a bound of the call's network work stopped an exchange

    // One request sent to one responder: the judged result, or none when the network or the
    // decoding failed (their code then is the last OCSP status) or the call's network bounds
    // allow no further exchange.
    std::optional<int> run(const ORVASNOcspRequest& request, const ORVBuffer& der,
                           const ORVBuffer& url) {
        const std::string shown = ORVUtility::maskURLUserInfo(std::string(url.get().view()));
        ORVVerdictRecorder::revocationTried(method, "OCSP responder " + shown);
        std::string why;
        if (!budget.fetches.mayFetch(why)) {
            limited = true;
            traceFailure(__FILE__, __LINE__,
                         ("OCSP responder not asked: " + shown + ": " + why).c_str());
            ORVVerdictRecorder::revocationIssue(
                method, ORVVerdictRecorder::Problem::NETWORK_BUDGET_SPENT, 0,
                "OCSP responder not asked: " + shown + ": " + why);
            return std::nullopt;
        }
        ORVBuffer body;
        ORVBuffer response;
        int status;
        {
            UsePostRestorer restore(client);
            if (!client.usePost) {
                ORVKRYUtility::encodeData_BASE64(der.get(), body, factory);
                if (url.getLength() + body.getLength() + kGetOverhead > kMaxGetLength) {
                    body = der;
                    client.usePost = true;
                }
            } else {
                body = der;
            }
            status = budget.fetches.send(client, url, body, response,
                                         std::numeric_limits<size_t>::max());
        }
        if (status != 0) {
            method.setLastOCSPStatus(status);
            ORVVerdictRecorder::revocationIssue(
                method, ORVVerdictRecorder::Problem::FETCH_FAILED, status,
                client.lastError().empty()
                    ? "OCSP responder " + shown + ": " + ORVUtility::getErrorString(status).str()
                    : client.lastError());
            return std::nullopt;
        }
        ORVASNOcspResponse decoded;
        const ORVASNSharedBytes bytes = shareBytes(std::move(response.bytes()));
        if (int rc = decoded.read(bytes)) {
            method.setLastOCSPStatus(rc);
            ORVVerdictRecorder::revocationIssue(
                method, ORVVerdictRecorder::Problem::OCSP_FAILED, rc,
                "the answer of OCSP responder " + shown + " is not an OCSP response");
            return std::nullopt;
        }
        decoded.enforceNonce = method.isOCSPNonceRequired();
        const int result = ORVValOCSP(decoded).validateNotRevoked(request, subject, issuer,
                                                                  validator, factory, &context);
        method.setLastOCSPStatus(result);
        ORVVerdictRecorder::ocspAnswered(method, shown, result);
        return result;
    }
};

// A request for subject as the method asks for it: with a nonce when configured, signed when
// sign is true and all signing material is present.
void buildRequest(ORVASNOcspRequest& request, const ORVVALMethod::OBJECT& method,
                  const ORVASNx509Certificate& subject, const ORVASNx509Certificate& issuer,
                  bool sign, ORVKRYAlgorithmFactory& factory) {
    request.nonceEnabled = method.isOCSPRequestNonce();
    ORVASNAlgorithmID sha1;
    if (int rc = sha1.algorithm.set_value(ORVASNOID::VALUE_sha1, orvOidArcs(ORVASNOID::VALUE_sha1)))
        raiseToolkitError(__FILE__, __LINE__, rc);
    const ORVKRYKey* key = method.getOCSPRequestorKey();
    const ORVASNAlgorithmID* algorithm = method.getOCSPRequestSignatureAlgorithm();
    const ORVASNx509Certificate* requestor = method.getOCSPRequestorCertificate();
    if (sign && key != nullptr && algorithm != nullptr && requestor != nullptr)
        request.generateSingleSignedRequest(subject, issuer, *key, *algorithm, *requestor, sha1,
                                            factory);
    else
        request.generateSingleUnsignedRequest(subject, issuer, sha1, factory);
}

} // namespace

// --- judging one response ---

int ORVValOCSP::get_responseStatus(int& status) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::get_responseStatus");
    long value = 0;
    if (int rc = m_response.responseStatus.get_value(value))
        return rc;
    const char* text = nullptr;
    switch (value) {
    case ORVASNOcspResponse::SUCCESSFUL:
        status = 0;
        return 0;
    case ORVASNOcspResponse::MALFORMED_REQUEST:
        text = "OCSP Response Type Indicates: OCSP_malformedRequest";
        break;
    case ORVASNOcspResponse::INTERNAL_ERROR:
        text = "OCSP Response Type Indicates: OCSP_internalError";
        break;
    case ORVASNOcspResponse::TRY_LATER:
        text = "OCSP Response Type Indicates: OCSP_tryLater";
        break;
    case ORVASNOcspResponse::SIG_REQUIRED:
        text = "OCSP Response Type Indicates: OCSP_sigRequired";
        break;
    case ORVASNOcspResponse::UNAUTHORIZED:
        text = "OCSP Response Type Indicates: OCSP_unauthorized";
        break;
    default:
        status = ORVASNOcspResponse::UNAUTHORIZED;
        traceFailure(__FILE__, __LINE__, "OCSP Response Type Invalid");
        return orverr::ASN_UNSUPPORTED_VALUE;
    }
    status = static_cast<int>(value);
    traceFailure(__FILE__, __LINE__, text);
    return 0;
}

bool ORVValOCSP::validateResponderCertExtensions(const ORVASNx509Certificate& cert) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::validateResponderCertExtensions");
    if (const ORVASNx509Extensions* exts = extensionsOf(cert)) {
        for (int i = 0; i < exts->get_child_count(); ++i) {
            const ORVASNx509Extension& ext = *exts->get_child(i);
            if (!oidIs(ext.extnID, ORVASNOID::VALUE_ExtendedKeyUsage))
                continue;
            ORVASNSequenceOf<ORVASNObjectID> holder;
            for (const ORVASNObjectID* purpose : keyPurposes(ext, holder))
                if (oidIs(*purpose, ORVASNOID::VALUE_ExtendedKeyUsage_OCSPSigning))
                    return true;
        }
    }
    traceFailure(__FILE__, __LINE__,
                 "OCSP Response missing extended key usage extenstion or is invalid");
    return false;
}

bool ORVValOCSP::isNoCertCRLChecking(const ORVASNx509Certificate& cert) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::isNoCertCRLChecking");
    const ORVASNx509Extensions* exts = extensionsOf(cert);
    if (exts == nullptr)
        return false;
    for (int i = 0; i < exts->get_child_count(); ++i) {
        const ORVASNx509Extension& ext = *exts->get_child(i);
        if (oidIs(ext.extnID, ORVASNOID::VALUE_ExtendedKeyUsage)) {
            ORVASNSequenceOf<ORVASNObjectID> holder;
            for (const ORVASNObjectID* purpose : keyPurposes(ext, holder))
                if (oidIs(*purpose, ORVASNOID::VALUE_OCSP_NoCheck))
                    return true;
        } else if (oidIs(ext.extnID, ORVASNOID::VALUE_OCSP_NoCheck)) {
            ORVASNCBuffer value;
            ORVASNOCSPNoCheckExtension noCheck;
            if (ext.extnValue.get_value(value) == 0 && noCheck.read(value) == 0)
                return true;
        }
    }
    return false;
}

int ORVValOCSP::validateBasicResponseVersion(const ORVASNOcspBasicResponse& basic) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::validateBasicResponseVersion");
    long version = 0;
    return basic.tbsResponseData.version.get_value(version);
}

int ORVValOCSP::validateBasicResponseNonce(const ORVASNOcspBasicResponse& basic,
                                           const ORVASNOcspRequest& request) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::validateBasicResponseNonce");
    const auto& exts = basic.tbsResponseData.responseExtensions;
    if (exts.is_present()) {
        for (int i = 0; i < exts->get_child_count(); ++i) {
            const ORVASNx509Extension& ext = *exts->get_child(i);
            if (!oidIs(ext.extnID, ORVASNOID::VALUE_OCSP_Nonce))
                continue;
            ORVASNCBuffer value;
            if (int rc = ext.extnValue.get_value(value))
                return rc;
            ORVASNOctetString received;
            if (int rc = received.read(value))
                return rc;
            ORVASNCBuffer got, sent;
            if (int rc = received.get_value(got))
                return rc;
            if (int rc = request.nonce.get_value(sent))
                return rc;
            if (got == sent)
                return 0;
            traceFailure(__FILE__, __LINE__, "OCSP Response nonce missmatch");
            return orvval::OCSP_NONCE_MISMATCH;
        }
    }
    return orvval::OCSP_NONCE_MISSING;
}

int ORVValOCSP::validateBasicResponseSignature(const ORVASNOcspBasicResponse& basic,
                                               const ORVASNx509Certificate& issuerCert,
                                               ORVNativeValidator& validator,
                                               ORVKRYAlgorithmFactory& factory,
                                               const ORVCallContext* context) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::validateBasicResponseSignature");
    ORVBuffer tbs;
    if (int rc = ORVASNUtility::getDEREncoding(basic.tbsResponseData, tbs))
        return rc;
    std::optional<ORVCallBudget> ownBudget;
    if (!context)
        ownBudget.emplace(validator.getValidationMethod());
    ORVCallBudget& budget = context ? context->budget() : *ownBudget;
    const ORVASNOcspResponderID& id = basic.tbsResponseData.responderID;

    // 1. A responder the certificate's CA delegated, sent along with the response.
    if (basic.certs.is_present()) {
        const ORVASNOcspCertList& certs = basic.certs.get();
        for (int i = 0; i < certs.get_child_count(); ++i) {
            const Delegate verdict =
                acceptDelegate(*certs.get_child(i), issuerCert, basic, tbs, validator, factory,
                               budget, validator.getValidationMethod());
            if (verdict == Delegate::ACCEPTED)
                return 0;
            if (verdict == Delegate::SPENT)
                break;
        }
    }

    // 2. The certificate's CA itself.
    if (signedWith(issuerCert, basic, tbs, factory, budget))
        return 0;

    try {
        const bool byKey = id.selected() == ORVASNOcspResponderID::BY_KEY;
        std::unique_ptr<ORVKRYDigest> sha1;
        ORVASNCBuffer wantedKeyHash;
        if (byKey) {
            sha1 = factory.createSHA1Digest();
            if (int rc = id.byKey->get_value(wantedKeyHash))
                return rc;
        }

        // 3. A responder the host trusts for every certificate (without SHA-1 each is tried).
        if (signedByTrustedResponder(validator.getValidationMethod().getOCSPTrustedResponders(),
                                     basic, tbs, sha1.get(), wantedKeyHash, factory, budget,
                                     instantOf(context)))
            return 0;

        // 4. A responder certificate the CA delegated, held by the validator's data sources.
        // Being held there, even among the trust points, gives a certificate no authority.
        if (byKey && !sha1)
            return orverr::KRY_DIGEST_UNAVAILABLE;
        std::unique_ptr<ORVNativeValidator> lookup = duplicateOf(validator, budget);
        if (lookup) {
            std::vector<ORVDataSource*> sources;
            for (ORVDataSource* ds : lookup->trustPoints)
                sources.push_back(ds);
            for (ORVDataSource* ds : lookup->certSources)
                sources.push_back(ds);
            bool spent = false;
            for (ORVDataSource* ds : sources) {
                if (spent)
                    break;
                std::unique_ptr<ORVASNCertificateContainer> found;
                if (id.selected() == ORVASNOcspResponderID::BY_NAME)
                    found = ds->lookupBySubject(id.byName.get());
                else if (byKey)
                    found = ds->lookupBySubject(ORVASNx500Name());
                for (size_t i = 0; found && i < found->size(); ++i) {
                    const ORVASNx509Certificate& candidate = *(*found)[i];
                    if (byKey && !isNamedResponder(candidate, id, sha1.get(), wantedKeyHash))
                        continue;
                    const Delegate verdict =
                        acceptDelegate(candidate, issuerCert, basic, tbs, *lookup, factory, budget,
                                       validator.getValidationMethod());
                    if (verdict == Delegate::ACCEPTED)
                        return 0;
                    if (verdict == Delegate::SPENT) {
                        spent = true;
                        break;
                    }
                }
            }
        }
    } catch (const ORVException& e) {
        e.trace();
    }

    traceFailure(__FILE__, __LINE__, "OCSP Response signature check fail");
    return orvval::SIGNATURE_MISMATCH;
}

int ORVValOCSP::validateNotRevoked(const ORVASNOcspRequest& request,
                                   const ORVASNx509Certificate& /*subjectCert*/,
                                   const ORVASNx509Certificate& issuerCert,
                                   ORVNativeValidator& validator, ORVKRYAlgorithmFactory& factory,
                                   const ORVCallContext* context) {
    ORV_TRACE_SCOPE("ORVASNOcspResponse::validateNotRevoked");
    int responseStatus = 0;
    if (get_responseStatus(responseStatus) != 0)
        return orvval::OCSP_BAD_RESPONSE_STATUS;
    if (responseStatus != ORVASNOcspResponse::SUCCESSFUL)
        return orvval::REVOCATIONSTATUS_UNDETERMINED;

    if (!m_response.responseBytes.is_present())
        return orverr::ASN_UNSUPPORTED_VALUE;
    const ORVASNOcspResponseBytes& bytes = m_response.responseBytes.get();
    if (!oidIs(bytes.responseType, ORVASNOID::VALUE_OCSP_Basic))
        return orvval::REVOCATIONSTATUS_UNDETERMINED;

    ORVASNCBuffer inner;
    if (int rc = bytes.response.get_value(inner))
        return rc;
    ORVASNOcspBasicResponse basic;
    if (int rc = basic.read(inner))
        return rc;

    if (int rc = validateBasicResponseVersion(basic))
        return rc;
    if (int rc = validateBasicResponseSignature(basic, issuerCert, validator, factory, context))
        return rc;
    if (int rc = validateBasicResponseNonce(basic, request); rc != 0 && m_response.enforceNonce)
        return rc;

    int64_t producedAt = 0;
    if (int rc = basic.tbsResponseData.producedAt.get_value(producedAt))
        return rc;

    const ORVASNOcspRequestItem* item = request.tbsRequest.requestList.get_child(0);
    if (item == nullptr)
        return orvval::REVOCATIONSTATUS_UNDETERMINED;
    const int64_t now = instantOf(context);

    // An answer dated later than now (beyond the clock tolerance) may have been made in
    // advance, to be replayed later; one whose nextUpdate precedes its thisUpdate claims no
    // time at which it was current. Neither is used.
    const int64_t skew = validator.getValidationMethod().getOCSPClockSkewSeconds();
    const ORVASNOcspSingleResponseList& responses = basic.tbsResponseData.responses;
    bool staleSeen = false;
    bool futureSeen = false;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && !staleSeen)
            break;
        for (int i = 0; i < responses.get_child_count(); ++i) {
            const ORVASNOcspSingleResponse& single = *responses.get_child(i);
            if (!single.certID.matches(item->reqCert)) {
                traceFailure(__FILE__, __LINE__, "OCSP Response not matching request");
                continue;
            }
            int64_t thisUpdate = 0;
            if (int rc = single.thisUpdate.get_value(thisUpdate))
                return rc;
            if (thisUpdate > now && thisUpdate - now > skew) {
                futureSeen = true;
                if (pass == 0)
                    traceFailure(__FILE__, __LINE__,
                                 "OCSP Response thisUpdate is later than the validation time");
                continue;
            }
            if (single.nextUpdate.is_present()) {
                int64_t next = 0;
                if (int rc = single.nextUpdate->get_value(next))
                    return rc;
                if (next < thisUpdate) {
                    if (pass == 0)
                        traceFailure(__FILE__, __LINE__,
                                     "OCSP Response nextUpdate is earlier than its thisUpdate");
                    continue;
                }
                if (next < now) {
                    staleSeen = true;
                    if (pass == 0)
                        continue;
                    traceFailure(__FILE__, __LINE__, "OCSP Response is stale but using anyway");
                }
            }
            switch (single.certStatus.selected()) {
            case ORVASNOcspCertStatusDetail::GOOD:
                return pass == 0 ? 0 : orvval::OCSP_STALE_GOOD;
            case ORVASNOcspCertStatusDetail::REVOKED:
                return pass == 0 ? orvval::CERTIFICATE_REVOKED : orvval::OCSP_STALE_REVOKED;
            default:
                traceFailure(__FILE__, __LINE__, "ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED");
                return orvval::REVOCATIONSTATUS_UNDETERMINED;
            }
        }
    }
    return futureSeen ? orvval::OCSP_THIS_UPDATE_IN_FUTURE : orvval::REVOCATIONSTATUS_UNDETERMINED;
}

// --- revocation by OCSP ---

int ORVValOCSP::validateNotRevokedOCSP(ORVValCert& subject, ORVValCert& issuer,
                                       ORVKRYAlgorithmFactory& factory) {
    int result = orvval::REVOCATIONSTATUS_UNDETERMINED;
    ORVNativeValidator& validator = subject.getValidator();
    ORVVALMethod::OBJECT& method = validator.getValidationMethod();
    ORVHTTPClient* client = nullptr;
    try {
        client = method.getOCSPHttpClient();
    } catch (const ORVException& e) {
        e.trace();
        return result;
    }
    // The budgets and the instant of the call this check belongs to.
    ORVCallContext& context = subject.context();
    Exchange exchange{*client,   method,  *subject.certificate, *issuer.certificate,
                      validator, factory, context.budget(),     context};

    // The configured responder, with a signed request when the method has the material.
    if (method.getOCSPResponderURL().getLength() != 0) {
        try {
            ORVASNOcspRequest request;
            buildRequest(request, method, *subject.certificate, *issuer.certificate, true, factory);
            ORVBuffer der;
            if (ORVASNUtility::getDEREncoding(request, der) == 0) {
                const ORVBuffer url = method.getOCSPResponderURL();
                if (std::optional<int> judged = exchange.run(request, der, url))
                    result = *judged;
            }
        } catch (const ORVException& e) {
            e.trace();
        } catch (...) {
            // Any other failure ends this attempt too.
        }
    }

    // The responders the certificate names, while nothing was judged.
    if (result != orvval::REVOCATIONSTATUS_UNDETERMINED || !method.isOCSPUseAIA())
        return result;
    bool critical = false;
    const auto* aia = subject.getExtensionAs<ORVASNAuthorityInfoAccess>(
        ORVValWrapper::EXT_AUTHORITY_INFO_ACCESS, critical);
    if (aia == nullptr)
        return result;
    ORVASNOcspRequest request;
    buildRequest(request, method, *subject.certificate, *issuer.certificate, false, factory);
    ORVBuffer der;
    if (ORVASNUtility::getDEREncoding(request, der) != 0)
        return result;
    for (int i = 0; i < aia->get_child_count(); ++i) {
        try {
            const ORVASNAccessDescription& ad = *aia->get_child(i);
            if (!oidIs(ad.accessMethod, ORVASNOID::VALUE_AccessMethod_OCSP) ||
                !ad.accessLocation.is_present() ||
                ad.accessLocation.selected() != ORVASNGeneralName::URI)
                continue;
            ORVASNCBuffer uri;
            if (ad.accessLocation.uniformResourceIdentifier.get_value(uri) != 0)
                continue;
            if (exchange.limited)
                break;
            if (std::optional<int> judged = exchange.run(request, der, ORVBuffer(uri))) {
                result = *judged;
                // A revoked answer ends the asking even when stale: revocation does not lapse,
                // so a later responder's good cannot undo it.
                if (result == 0 || result == orvval::CERTIFICATE_REVOKED ||
                    result == orvval::OCSP_STALE_REVOKED)
                    break;
            }
        } catch (const ORVException& e) {
            e.trace();
        } catch (...) {
            // Any other failure ends this attempt too.
        }
    }
    return result;
}
