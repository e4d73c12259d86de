// What the validator's trace tells about a refused certificate: how many complete paths it
// validated, which certificate of the last one failed and under which issuer, where the
// search found no issuer, whether a bound cut the search short, and which data sources failed.
// The host learns this from the plug-in's own progress and failure records (the chain dump
// before each path, "CertN failed because: ...", the dead-end records and the traced
// exceptions of data sources), so the plug-in's interface stays as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "orvtrace.h"

// A certificate as a trace dump shows it.
struct ORVTracedCertificate {
    std::string subject;               // RFC 2253 text, as the plug-in rendered it
    std::vector<unsigned char> serial; // the serial number's content octets
};

// The certificate on which the last validated path failed.
struct ORVTracedFailure {
    size_t position = 0;   // 1 = the trust anchor
    size_t pathLength = 0; // certificates on that path
    ORVTracedCertificate certificate;
    // The certificate above it on the path; the anchor is its own issuer.
    ORVTracedCertificate issuer;
    std::string statusText; // the validator's text for the status
};

// The first vertex of a search for which no (further) issuer was found.
struct ORVTracedDeadEnd {
    ORVTracedCertificate certificate;
    std::string issuerName; // the name that was looked up
};

// What the trace told about one certificate whose revocation status stayed undetermined: the
// sources the validator reached for while checking it and what went wrong with each. Taken
// from the records between the certificate's " Validating: " record and the validator's
// "Failed to determined revocation status" record.
struct ORVTracedRevocation {
    std::string subject;               // as the " Validating: " record names it
    std::vector<std::string> tried;    // "CRL distribution point URL", "OCSP responder URL"
    std::vector<std::string> problems; // one per failed fetch, rejected CRL, OCSP failure
};

class ORVFailureCollector {
public:
    // Forgets everything, before the next validation.
    void reset();
    // Reads one record of the trace; records of other components and levels are ignored.
    void consume(const ORVTraceRecord& record);

    size_t pathsTried() const { return m_pathsTried; }
    const std::optional<ORVTracedFailure>& lastFailure() const { return m_lastFailure; }
    const std::optional<ORVTracedDeadEnd>& firstDeadEnd() const { return m_firstDeadEnd; }
    // The texts of the search-bound records, in order.
    const std::vector<std::string>& searchBounds() const { return m_searchBounds; }
    // One entry per distinct data-source failure, as the exception described it.
    const std::vector<std::string>& dataSourceProblems() const { return m_dataSourceProblems; }
    // One entry per undetermined revocation status, in the order the validator recorded them
    // (the order of the method's details).
    const std::vector<ORVTracedRevocation>& undetermined() const { return m_undetermined; }

    // The certificates of a chain dump ("...:\n Cert1\n  DN: ...\n  S#: ...\n"), in the order
    // the dump lists them.
    static std::vector<ORVTracedCertificate> parseDump(const std::string& text);

private:
    size_t m_pathsTried = 0;
    std::vector<ORVTracedCertificate> m_path;      // the last path handed to validation
    std::vector<ORVTracedCertificate> m_lastBuilt; // the last search dump, newest vertex first
    std::optional<ORVTracedFailure> m_lastFailure;
    std::optional<ORVTracedDeadEnd> m_firstDeadEnd;
    bool m_awaitingDeadEndName = false;
    std::vector<std::string> m_searchBounds;
    std::vector<std::string> m_dataSourceProblems;
    ORVTracedRevocation m_checking; // the certificate being validated now
    std::vector<ORVTracedRevocation> m_undetermined;

    void consumeRevocation(const ORVTraceRecord& record);
};
