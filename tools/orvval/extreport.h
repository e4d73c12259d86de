// Reports of X.509 certificate, CRL and CRL entry extensions, each value decoded by its
// type; unknown extensions are shown as hex.
#pragma once

#include "asnx509.h"
#include "report.h"

class ORVExtensionReport {
public:
    // {oid, name, critical, value}. A value that does not decode is shown as
    // "(undecodable: <SYMBOLIC_NAME>: <text>)"; the other fields are always there.
    static ORVReportNode describe(const ORVASNx509Extension& extension);
    // The list of every extension, in order (duplicates included).
    static ORVReportNode describeAll(const ORVASNx509Extensions& extensions);
    // The value alone, decoded for the identifier (dotted form). Throws ORVException when the
    // value does not decode as that extension.
    static ORVReportNode decodeValue(const std::string& oid, const ORVASNCBuffer& value);

    // The name of a CRLReason value ("keyCompromise"), or null for a value not assigned.
    static const char* crlReasonName(long reason);
};
