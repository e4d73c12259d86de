// What a validator call found, as the validator states it: the path it reports (the returned
// path, or the last path validated, whose status the call returns) with the certificate and the
// check that failed, the revocation outcome of each certificate of that path, how the search
// went (paths tried, the first issuer name nothing answered, the bound that ended it), the data
// sources that failed, and for each OCSP responder certificate validated on the way its own
// report. The validator writes it into the method object (getVerdictReport), afresh for every
// call; hosts read it instead of the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orvbuffer.h"

namespace ORVVALMethod {

// Defined in orvvalmethod.h; NONE is its first value.
enum class SearchBound;

struct VerdictReport {
    // One certificate as the report names it. Recording keeps only the certificate's bytes
    // (shared with the object validated where they can be), so a call pays nothing for a report
    // nobody reads; the names are rendered when asked for.
    struct Certificate {
        size_t position = 0; // on the path, 1 = the trust anchor; 0 off a path
        ORVASNSharedBytes der;

        // The subject and issuer names, RFC 2253 (UTF-8); "(Undecipherable)" when they cannot
        // be shown.
        std::string subject() const;
        std::string issuer() const;
        // The serial number's content octets; empty when it cannot be read.
        std::vector<unsigned char> serial() const;
    };

    // What settled a certificate's revocation status.
    enum class RevocationSource {
        NONE, // nothing: no source was asked, or none answered
        OCSP,
        CRL,
    };

    // Why a revocation source gave no answer for a certificate.
    enum class RevocationProblem {
        NO_CRL_FOUND,             // no CRL of the issuer in the sources or distribution points
        CRL_STALE,                // only CRLs past their nextUpdate were found
        CRL_REJECTED,             // a CRL of the issuer was found and not used (status says why)
        SCOPE_NOT_COVERING,       // a CRL's scope does not take in the certificate
        REASONS_NOT_COVERED,      // the usable CRLs cover only some revocation reasons
        FETCH_FAILED,             // a distribution point or CRL file gave nothing usable
        NETWORK_BUDGET_SPENT,     // the call's fetch limit or network time was spent
        RESPONDER_NOT_AUTHORISED, // an OCSP response signed by no authorised responder
        OCSP_FAILED,              // an OCSP exchange failed or gave no usable answer
    };

    struct RevocationIssue {
        RevocationProblem problem = RevocationProblem::NO_CRL_FOUND;
        int32_t status = 0; // the validator status that goes with it, 0 when none
        std::string text;   // for people: what failed, with the URL or the reason
    };

    // The revocation check of one certificate of the path.
    struct Revocation {
        // Each member from its initializer, without zero-filling the whole entry first (an entry
        // is made for every certificate checked, in every call).
        Revocation() noexcept {}

        Certificate certificate;
        bool checked = false;    // a revocation source was asked at all
        bool determined = false; // its status was settled
        RevocationSource source = RevocationSource::NONE;
        bool remembered = false; // settled by an outcome kept from an earlier check
        int32_t status = 0;      // the outcome (0 not revoked, 575032 revoked, ...)
        // The distribution points and OCSP responders asked ("CRL distribution point URL",
        // "OCSP responder URL").
        std::vector<std::string> sourcesTried;
        std::vector<RevocationIssue> issues;
    };

    // The path reported, trust anchor first (empty when no path was validated).
    std::vector<Certificate> path;
    // The position of the certificate whose check failed, 0 when none failed, and its status.
    size_t failedPosition = 0;
    int32_t failedStatus = 0;
    // One entry per certificate of the path whose revocation was checked, in path order.
    std::vector<Revocation> revocation;

    // Complete paths validated by the call.
    uint64_t pathsTried = 0;
    // The first certificate for whose issuer name no (further) issuer was found.
    bool deadEnd = false;
    Certificate deadEndCertificate; // its issuer member is the name looked for
    // The bound or budget that ended the search early; NONE when none did.
    SearchBound boundReached{};
    // Data sources that failed during the call, each once ("ORVDIRException: ...").
    std::vector<std::string> dataSourceFailures;

    // The reports of the OCSP responder certificates validated for this call, each in its own
    // section (never over the path above).
    std::vector<VerdictReport> responders;

    // Empties the report for the next call, keeping what its lists hold allocated.
    void clear() {
        path.clear();
        failedPosition = 0;
        failedStatus = 0;
        revocation.clear();
        pathsTried = 0;
        deadEnd = false;
        deadEndCertificate = Certificate();
        boundReached = {};
        dataSourceFailures.clear();
        responders.clear();
    }

    // The failed certificate of the path, or null when none failed.
    const Certificate* failedCertificate() const {
        return failedPosition >= 1 && failedPosition <= path.size() ? &path[failedPosition - 1]
                                                                    : nullptr;
    }
};

} // namespace ORVVALMethod
