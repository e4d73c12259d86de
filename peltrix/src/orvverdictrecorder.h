// Writes the verdict report of a validator call (ORVVALMethod::VerdictReport) into the call's
// method object as the validation goes: the search and the driver say when a call starts, when
// a complete path goes to validation and how it ended, where the search found no issuer and
// which bound ended it; the revocation step says what it asked and why nothing answered; an
// OCSP responder validation hands its own report over as a section of the call's. Each hook is
// one call at the place the event happens, so that the report follows the checks wherever
// they live. Recording never changes a result: a failure to record is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asnx509.h"
#include "orvexception.h"
#include "orvvalmethod.h"

class ORVValCert;

class ORVVerdictRecorder {
public:
    using Report = ORVVALMethod::VerdictReport;
    using Problem = Report::RevocationProblem;

    // --- the call and its search ---
    // A host call starts: the report is emptied.
    static void callStarted(ORVVALMethod::OBJECT& method) noexcept;
    // The call's search ended, early on bound or (NONE) having tried everything.
    static void searchEnded(ORVVALMethod::OBJECT& method, ORVVALMethod::SearchBound bound) noexcept;
    // A complete path, trust anchor first, goes to validation: it becomes the path reported.
    static void pathStarted(ORVVALMethod::OBJECT& method,
                            const std::vector<ORVValCert*>& chain) noexcept;
    // That path's validation ended: status 0, or the status of the check of the certificate
    // at position (1 = the anchor) that failed.
    static void pathEnded(ORVVALMethod::OBJECT& method, size_t position, int32_t status) noexcept;
    // Nothing (further) answered cert's issuer name; only the first dead end is kept.
    static void deadEnd(ORVVALMethod::OBJECT& method, const ORVASNx509Certificate& cert) noexcept;
    // A data source raised e; database and directory failures are kept, each once.
    static void sourceFailed(ORVVALMethod::OBJECT& method, const ORVException& e) noexcept;
    // The report of an OCSP responder certificate's validation made for this call.
    static void responderValidated(ORVVALMethod::OBJECT& method,
                                   const ORVVALMethod::OBJECT& nested) noexcept;

    // --- the revocation check of one certificate of the path ---
    // The check of cert at position starts; the hooks below describe it until it ends.
    static void revocationStarted(ORVVALMethod::OBJECT& method, size_t position,
                                  const ORVASNx509Certificate& cert) noexcept;
    // The check ended with status.
    static void revocationEnded(ORVVALMethod::OBJECT& method, int32_t status) noexcept;
    // OCSP judged the certificate (the exchanges' combined result).
    static void ocspJudged(ORVVALMethod::OBJECT& method, int32_t result) noexcept;
    // The CRLs were searched, or (remembered) an outcome kept from an earlier search answered.
    static void crlSearched(ORVVALMethod::OBJECT& method, bool remembered) noexcept;
    // A distribution point or responder was asked ("CRL distribution point URL").
    static void revocationTried(ORVVALMethod::OBJECT& method, const std::string& what) noexcept;
    // One reason why a source gave no answer.
    static void revocationIssue(ORVVALMethod::OBJECT& method, Problem problem, int32_t status,
                                const std::string& text) noexcept;
    // A CRL of the issuer was not used, for status (a scope status, or another reason).
    static void crlRejected(ORVVALMethod::OBJECT& method, const ORVASNCertificateList& crl,
                            int32_t status) noexcept;
    // One OCSP exchange with url judged the response as result.
    static void ocspAnswered(ORVVALMethod::OBJECT& method, const std::string& url,
                             int32_t result) noexcept;
    // The status stayed undetermined; uncovered names the revocation reasons no usable CRL
    // covered ("" when none was partly covered).
    static void revocationUndetermined(ORVVALMethod::OBJECT& method,
                                       const std::string& uncovered) noexcept;

    // The report's form of a certificate (position 0).
    static Report::Certificate describe(const ORVASNx509Certificate& cert);
    // The same, written over out's bytes (its position is left as it was).
    static void describeInto(Report::Certificate& out, const ORVASNx509Certificate& cert);

private:
    // The revocation check under way, or null outside one.
    static Report::Revocation* current(ORVVALMethod::OBJECT& method);
};
