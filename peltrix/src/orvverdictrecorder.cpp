/*
 * Fills the verdict report held by a method object while a validation runs: the path tried, where
 * it failed, and what was learnt about revocation. callStarted clears the report, and pathStarted
 * then replaces the path and drops the revocation entries of the path before. revocationStarted
 * appends an entry for one certificate, and the OCSP and CRL events that follow write to the last
 * entry until revocationEnded settles its outcome. A revocation event that finds no entry is
 * ignored.
 */
#include "orvverdictrecorder.h"

#include <algorithm>
#include <utility>

#include "orvsys.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalsupport.h"

namespace {

// A CRL whose issuer name cannot be rendered still gets its rejection recorded, with the
// placeholder in place of the name.
std::string nameOrPlaceholder(const ORVASNx500Name& name) {
    try {
        return nameText(name);
    } catch (...) {
        return "(Undecipherable)";
    }
}

// An exception's text for people: without the source position.
std::string failureText(const ORVException& e) {
    // decimal(), not std::to_string: the plug-in keeps no GNU unique symbols. Built by appending:
    // g++ 12 at -O3 warns falsely (-Wrestrict) on a literal plus a temporary string.
    const int code = e.getError();
    // The finished text reads: class name, colon, code, error name, colon, error string, then the
    // message in parentheses if there is one.
    std::string text(e.className());
    text.append(": ");
    // decimal() takes an unsigned value, so the sign is written apart. The code is widened to 64
    // bits before it is negated, because the smallest int has no positive counterpart in 32 bits:
    // -2147483648 gives "-" and then 2147483648.
    if (code < 0)
        text.append("-").append(decimal(static_cast<uint64_t>(-static_cast<int64_t>(code))));
    else
        text.append(decimal(static_cast<uint64_t>(code)));
    text.append(" ").append(ORVUtility::getErrorName(code).str()).append(": ");
    text.append(ORVUtility::getErrorString(code).str());
    if (!e.getMessage().empty())
        text.append(" (").append(e.getMessage()).append(")");
    return text;
}

// Sorts rejections for crlRejected: these statuses are filed as SCOPE_NOT_COVERING, every other
// one as CRL_REJECTED.
bool isScopeStatus(int32_t status) {
    using namespace orvval;
    return status == CRL_ONLY_USER_CERTS || status == CRL_ONLY_CA_CERTS ||
           status == CRL_ONLY_ATTRIBUTE_CERTS || status == CRL_DISTRIBUTION_POINT_MISMATCH ||
           status == CRL_DISTRIBUTION_POINT_UNNAMED || status == CRL_INDIRECT ||
           status == CRL_DELTA;
}

// Keeps the order of first appearance; the match is on the exact text.
void addOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

ORVVerdictRecorder::Report::Certificate
ORVVerdictRecorder::describe(const ORVASNx509Certificate& cert) {
    Report::Certificate out;
    describeInto(out, cert);
    return out;
}

// Sets only der, replacing what a reused entry held; position is left to the caller. If the
// certificate holds no bytes and cannot be written either, der stays null and nothing is raised.
void ORVVerdictRecorder::describeInto(Report::Certificate& out, const ORVASNx509Certificate& cert) {
    // The bytes it was read from, shared, where it holds them alone; else a copy (made with
    // new rather than std::make_shared, whose type tag would be a GNU unique symbol that keeps
    // the plug-in from ever being unloaded).
    out.der = cert.sharedEncoding();
    if (!out.der) [[unlikely]] {
        ORVASNBuffer written;
        ORVASNCBuffer bytes = cert.encoding();
        // The certificate is encoded only when it has no bytes to offer. bytes is a mere view, so
        // written must outlive the copy made below.
        if (bytes.empty() && cert.write(written) == 0)
            bytes = ORVASNCBuffer(written.data(), written.getLength());
        if (!bytes.empty())
            out.der = ORVASNSharedBytes(
                new std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.length()));
    }
}

// The pointer leads into the vector, so it must not be kept across another revocationStarted or
// pathStarted.
ORVVerdictRecorder::Report::Revocation* ORVVerdictRecorder::current(ORVVALMethod::OBJECT& method) {
    Report& report = method.verdictReport();
    return report.revocation.empty() ? nullptr : &report.revocation.back();
}

// Has to come before the other events of a call, because pathsTried only counts up and the source
// failures, responders and first dead end carry over from path to path.
void ORVVerdictRecorder::callStarted(ORVVALMethod::OBJECT& method) noexcept {
    method.verdictReport().clear();
}

void ORVVerdictRecorder::searchEnded(ORVVALMethod::OBJECT& method,
                                     ORVVALMethod::SearchBound bound) noexcept {
    method.verdictReport().boundReached = bound;
}

// Resets only what belongs to a single path, so after a search the path, failure and revocation
// entries are those of the last path started.
void ORVVerdictRecorder::pathStarted(ORVVALMethod::OBJECT& method,
                                     const std::vector<ORVValCert*>& chain) noexcept {
    Report& report = method.verdictReport();
    ++report.pathsTried;
    report.failedPosition = 0;
    report.failedStatus = 0;
    report.revocation.clear();
    // Written in place: the entries of the path before (a search tries several) are reused.
    try {
        report.path.resize(chain.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            describeInto(report.path[i], *chain[i]->certificate);
            // Positions count from 1: chain index 0 is reported as 1, which leaves 0 free to mean
            // that no certificate failed.
            report.path[i].position = i + 1;
        }
    } catch (...) {
        // A partly described path is dropped whole; revocationStarted then finds no entry for its
        // position and describes the certificate itself.
        report.path.clear();
    }
}

void ORVVerdictRecorder::pathEnded(ORVVALMethod::OBJECT& method, size_t position,
                                   int32_t status) noexcept {
    Report& report = method.verdictReport();
    // Success overrides the position passed in: position 3 with status 0 is recorded as 0.
    report.failedPosition = status == 0 ? 0 : position;
    report.failedStatus = status;
}

void ORVVerdictRecorder::deadEnd(ORVVALMethod::OBJECT& method,
                                 const ORVASNx509Certificate& cert) noexcept {
    Report& report = method.verdictReport();
    // The first dead end recorded in a call is kept, whichever path it came from.
    if (report.deadEnd)
        return;
    try {
        report.deadEndCertificate = describe(cert);
        // Set last, so an exception from describe leaves the flag false.
        report.deadEnd = true;
    } catch (...) {
        // Not recorded: the next dead end may be.
    }
}

void ORVVerdictRecorder::sourceFailed(ORVVALMethod::OBJECT& method,
                                      const ORVException& e) noexcept {
    // Exceptions of other kinds are not counted as data source failures and leave no trace in the
    // report.
    if (!e.isKindOf(ORVDBException::getClassName()) && !e.isKindOf(ORVDIRException::getClassName()))
        return;
    try {
        addOnce(method.verdictReport().dataSourceFailures, failureText(e));
    } catch (...) {
        // Dropped.
    }
}

void ORVVerdictRecorder::responderValidated(ORVVALMethod::OBJECT& method,
                                            const ORVVALMethod::OBJECT& nested) noexcept {
    // When the responder was validated with the same method object, there is no separate report,
    // and adding it would put a copy of the report inside itself.
    if (&method == &nested)
        return;
    try {
        method.verdictReport().responders.push_back(nested.getVerdictReport());
    } catch (...) {
        // Dropped.
    }
}

void ORVVerdictRecorder::revocationStarted(ORVVALMethod::OBJECT& method, size_t position,
                                           const ORVASNx509Certificate& cert) noexcept {
    try {
        Report& report = method.verdictReport();
        // Made in place (the list keeps its allocation from call to call); a certificate of
        // the reported path shares the bytes recorded for it there.
        Report::Revocation& entry = report.revocation.emplace_back();
        try {
            if (position >= 1 && position <= report.path.size())
                entry.certificate.der = report.path[position - 1].der;
            else
                describeInto(entry.certificate, cert);
        } catch (...) {
            // Takes the half-made entry out again before the outer handler swallows the exception,
            // so the list holds only entries whose certificate was filled in.
            report.revocation.pop_back();
            throw;
        }
        entry.certificate.position = position;
        entry.determined = true; // until something says otherwise
    } catch (...) {
        // Dropped.
    }
}

// Without an OCSP or CRL event the entry becomes undetermined even if status is 0, so an unchecked
// certificate does not look confirmed. A check that settled nothing loses its source.
// revocationUndetermined must run before this, since it still needs to see CRL as the source.
void ORVVerdictRecorder::revocationEnded(ORVVALMethod::OBJECT& method, int32_t status) noexcept {
    Report::Revocation* entry = current(method);
    if (!entry)
        return;
    entry->status = status;
    if (!entry->checked) {
        entry->determined = false;
        entry->source = Report::RevocationSource::NONE;
    } else if (!entry->determined) {
        entry->source = Report::RevocationSource::NONE;
    }
}

void ORVVerdictRecorder::ocspJudged(ORVVALMethod::OBJECT& method, int32_t result) noexcept {
    Report::Revocation* entry = current(method);
    if (!entry)
        return;
    // Set for a failed response too: it records that a check was made, not that it gave an answer.
    entry->checked = true;
    // A revoked answer counts as settled by OCSP even when stale, whereas a stale good one leaves
    // the source open.
    if (result == 0 || result == orvval::CERTIFICATE_REVOKED ||
        result == orvval::OCSP_STALE_REVOKED) {
        entry->source = Report::RevocationSource::OCSP;
        return;
    }
    if (result == orvval::OCSP_STALE_GOOD)
        return; // the CRLs are asked next
    revocationIssue(method, Problem::OCSP_FAILED, result,
                    "OCSP: " + ORVUtility::getErrorString(result).str());
}

void ORVVerdictRecorder::crlSearched(ORVVALMethod::OBJECT& method, bool remembered) noexcept {
    Report::Revocation* entry = current(method);
    if (!entry)
        return;
    entry->checked = true;
    // A source already credited to OCSP is kept when CRLs are searched as well; after a stale good
    // answer none was credited, so CRL is entered here.
    if (entry->source != Report::RevocationSource::OCSP)
        entry->source = Report::RevocationSource::CRL;
    entry->remembered = remembered;
}

// revocationUndetermined looks for entries that begin with "CRL distribution point ", so callers'
// wording for such points must keep that prefix.
void ORVVerdictRecorder::revocationTried(ORVVALMethod::OBJECT& method,
                                         const std::string& what) noexcept {
    if (Report::Revocation* entry = current(method)) {
        try {
            addOnce(entry->sourcesTried, what);
        } catch (...) {
            // Dropped.
        }
    }
}

void ORVVerdictRecorder::revocationIssue(ORVVALMethod::OBJECT& method, Problem problem,
                                         int32_t status, const std::string& text) noexcept {
    Report::Revocation* entry = current(method);
    if (!entry)
        return;
    // status is not compared: a repeat with the same problem and text but another status is
    // dropped, and the first status stays.
    for (const auto& issue : entry->issues)
        if (issue.problem == problem && issue.text == text)
            return;
    try {
        entry->issues.push_back({problem, status, text});
    } catch (...) {
        // Dropped.
    }
}

void ORVVerdictRecorder::crlRejected(ORVVALMethod::OBJECT& method, const ORVASNCertificateList& crl,
                                     int32_t status) noexcept {
    try {
        std::string text = "a CRL of " + nameOrPlaceholder(crl.tbsCertList.issuer);
        int64_t seconds = 0;
        // An issue time that cannot be read only leaves out the "issued" part of the sentence.
        if (crl.tbsCertList.thisUpdate.get_value(seconds) == 0) {
            std::string issued = orv_ctime(seconds).str();
            // A ctime-style text ends in a newline, which would split the sentence in two.
            while (!issued.empty() && issued.back() == '\n')
                issued.pop_back();
            text += " issued " + issued;
        }
        text += " was rejected: " + ORVUtility::getErrorString(status).str();
        revocationIssue(method,
                        isScopeStatus(status) ? Problem::SCOPE_NOT_COVERING : Problem::CRL_REJECTED,
                        status, text);
    } catch (...) {
        // Dropped.
    }
}

void ORVVerdictRecorder::ocspAnswered(ORVVALMethod::OBJECT& method, const std::string& url,
                                      int32_t result) noexcept {
    // These results are usable answers, stale ones included, and are left to ocspJudged; only a
    // responder that gave none of them is noted here, with its URL.
    if (result == 0 || result == orvval::CERTIFICATE_REVOKED || result == orvval::OCSP_STALE_GOOD ||
        result == orvval::OCSP_STALE_REVOKED)
        return;
    try {
        if (result == orvval::SIGNATURE_MISMATCH)
            revocationIssue(method, Problem::RESPONDER_NOT_AUTHORISED, result,
                            "the OCSP response from " + url +
                                " is not signed by a responder authorised for the certificate");
        else
            revocationIssue(method, Problem::OCSP_FAILED, result,
                            "OCSP responder " + url + ": " +
                                ORVUtility::getErrorString(result).str());
    } catch (...) {
        // Dropped.
    }
}

void ORVVerdictRecorder::revocationUndetermined(ORVVALMethod::OBJECT& method,
                                                const std::string& uncovered) noexcept {
    Report::Revocation* entry = current(method);
    if (!entry)
        return;
    // Set before any text is built, so it holds even if recording the reasons fails.
    entry->determined = false;
    try {
        if (!uncovered.empty())
            revocationIssue(method, Problem::REASONS_NOT_COVERED, 0,
                            "no usable CRL covers the revocation reasons " + uncovered);
        // Serves as the explanation of last resort: a rejected CRL, a failed responder or the
        // uncovered reasons just added already say why, and then no missing CRL is claimed.
        if (entry->issues.empty() && entry->source == Report::RevocationSource::CRL) {
            bool pointTried = false;
            // rfind with position 0 can match only at the start of the string, so this is a prefix
            // test.
            for (const auto& s : entry->sourcesTried)
                pointTried = pointTried || s.rfind("CRL distribution point ", 0) == 0;
            revocationIssue(method, Problem::NO_CRL_FOUND, orvval::NO_CRL_FOUND,
                            "no CRL issued by " + entry->certificate.issuer() +
                                " was found in the CRL sources" +
                                (pointTried ? " or at the distribution points" : ""));
        }
    } catch (...) {
        // Dropped.
    }
}
