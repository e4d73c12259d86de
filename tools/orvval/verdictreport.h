// The result of a validation command, and its two forms: text for people, JSON for programs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "asncontainer.h"
#include "orvvalmethod.h"
#include "report.h"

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

    // Takes the revocation and search results from the validator's method object.
    void readRevocation(const ORVVALMethod::OBJECT& method);
};

class ORVVerdictReport {
public:
    // "status: <code> <SYMBOLIC_NAME>: <text>".
    static std::string statusLine(int32_t status);
    // status, name, text, pluginStatus (the plug-in's own status), revocationRequired, chain
    // (when there is a path; with each certificate's PEM when withPem), revocationUndetermined
    // and revocationUndeterminedDetails; searchBoundReached (the bound's name, or null when the
    // search was not cut short) and searchWork.
    static ORVReportNode describe(const std::string& command, const ORVVerdict& verdict,
                                  bool withPem);
    // The status line; the plug-in's own status when the host's policy changed it; then
    // "path:" and one numbered entry per certificate, anchor first; then the bound that cut
    // the search short, if one did; then the undetermined revocation details when there are
    // any.
    static void writeText(const ORVVerdict& verdict, std::ostream& out);
    // Every certificate of the path as a PEM block, anchor first.
    static std::string pem(const ORVASNCertificateContainer& path);
    // The DER of a certificate as PEM; throws ORVException when it cannot be encoded.
    static std::string pem(const ORVASNx509Certificate& certificate);
};
