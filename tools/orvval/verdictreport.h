// The result of a validation command, and its two forms: text for people, JSON for programs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <vector>

#include "asncontainer.h"
#include "ekucheck.h"
#include "identitycheck.h"
#include "orvvalmethod.h"
#include "report.h"

// One certificate whose revocation status nothing settled, with what was asked and why it
// gave no answer.
struct ORVUndeterminedCertificate {
    std::string subject; // RFC 2253, as the validator rendered it
    std::string serial;  // hex
    std::string issuer;
    // The sources asked for it: the configured CRL sources and OCSP responder, and the
    // distribution points and responders the validator reached for.
    std::vector<std::string> sourcesTried;
    // Why none gave an answer: the validator's reasons from its report, else what the host
    // can tell from the configuration.
    std::vector<std::string> reasons;
};

// The certificate on which the reported path failed, as the validator's report names it.
struct ORVFailedCertificate {
    size_t position = 0;   // 1 = the trust anchor
    size_t pathLength = 0; // certificates on that path
    ORVVALMethod::VerdictReport::Certificate certificate;
    // The certificate above it on the path; the anchor is its own issuer.
    ORVVALMethod::VerdictReport::Certificate issuer;
    int32_t status = 0; // the status of the check that failed
};

struct ORVVerdict {
    // The verdict: the plug-in's status, unless the host's policy changed it.
    int32_t status = 0;
    // The plug-in's own status, set when the host's policy changed it (--revocation-required).
    std::optional<int32_t> pluginStatus;
    // Whether the host refuses an undetermined revocation status (--revocation-required).
    bool revocationRequired = false;
    // The validated path, trust anchor first; null when there is none.
    std::unique_ptr<ORVASNCertificateContainer> path;
    // The method object's revocation results after the call.
    bool revocationUndetermined = false;
    std::string revocationUndeterminedDetails;
    // The bound that ended the path search early, if one did, and the search's work.
    ORVVALMethod::SearchBound searchBoundReached = ORVVALMethod::SearchBound::NONE;
    ORVVALMethod::SearchWork searchWork;
    // The method's last OCSP status after the call, when a responder may have been asked
    // (575062 when none answered).
    std::optional<int32_t> ocspStatus;
    // Entries of certificates off the returned path, left out of the details.
    size_t revocationEntriesDropped = 0;

    // The validator's report of the call, and what the verdict takes from it: paths
    // validated, the certificate that failed on the path reported, or where the search found
    // no issuer (deadEnd; its issuer member is the name looked for); data sources that failed.
    ORVVALMethod::VerdictReport report;
    size_t pathsTried = 0;
    std::optional<ORVFailedCertificate> failure;
    std::optional<ORVVALMethod::VerdictReport::Certificate> deadEnd;
    std::vector<std::string> dataSourceProblems;

    // The reference identity asked for (--dns-name, --ip, --email) and the answer.
    std::optional<ORVIdentityResult> identity;
    // The extended key usage the host checked (--check-eku under the X509 method).
    std::optional<ORVExtKeyUsageResult> extKeyUsage;
    // For a refused chain given in the wrong order (chain), what to do about it.
    std::string orderHint;

    // The undetermined certificates of the path reported, explained (see explainRevocation),
    // and what that explanation draws on besides the report: the configured revocation sources.
    std::vector<ORVUndeterminedCertificate> undeterminedCertificates;
    std::vector<std::string> revocationSources;
    bool cdpURLsDisabled = false;

    // Takes the revocation, search and OCSP results and the report from the validator's method
    // object; the failure or dead end only for a refused certificate.
    void readRevocation(const ORVVALMethod::OBJECT& method);
    // Keeps only the undetermined-revocation entries of certificates on the path reported, so
    // that abandoned paths of a long search do not flood the verdict (the trace keeps them all).
    void keepPathRevocationEntries();
    // Builds undeterminedCertificates from the report's revocation outcomes of the path: each
    // with its subject, serial and issuer, the sources tried and the reasons.
    void explainRevocation();
};

class ORVVerdictReport {
public:
    // "status: <code> <SYMBOLIC_NAME>: <text>".
    static std::string statusLine(int32_t status);
    // status, name, text, pluginStatus (the plug-in's own status), revocationRequired, chain
    // (when there is a path; with each certificate's PEM when withPem), revocationUndetermined
    // and revocationUndeterminedDetails; ocspStatus ({code, name, text}) when OCSP was asked;
    // pathsTried; for a refusal, failure (which certificate, which check, under which issuer);
    // searchBoundReached (the name of the bound that cut the search short, or null) and
    // searchWork; dataSourceProblems when there are any; revocation (each certificate of the
    // path reported: source, determined, status) and ocspResponders (the responder
    // certificates validated, each with its own path and failure) when there are any;
    // identity when a name was asked for.
    static ORVReportNode describe(const std::string& command, const ORVVerdict& verdict,
                                  bool withPem);
    // The status line; the plug-in's own status when the host's policy changed it; then
    // "path:" and one numbered entry per certificate, anchor first; the last OCSP status
    // ("ocsp: ...") when OCSP was asked; for a refusal, which certificate failed which check
    // under which issuer and how many paths were tried; the bound that cut the search short,
    // the undetermined revocation details and data-source failures when there are any; the
    // identity asked for and the names the certificate presents.
    static void writeText(const ORVVerdict& verdict, std::ostream& out);
    // Every certificate of the path as a PEM block, anchor first.
    static std::string pem(const ORVASNCertificateContainer& path);
    // The DER of a certificate as PEM; throws ORVException when it cannot be encoded.
    static std::string pem(const ORVASNx509Certificate& certificate);
    // The check a status belongs to ("signature", "validity period", ...).
    static std::string checkName(int32_t status);
};
