// The report of one certificate as the toolkit decodes it.
#pragma once

#include "asnx509.h"
#include "report.h"

class ORVCertificateReport {
public:
    // Every field of the certificate; a field whose value cannot be read is shown as
    // "(undecodable: ...)" and the others still are.
    static ORVReportNode describe(const ORVASNx509Certificate& certificate);
    // "v1", "v2", "v3" (or "v<n>" for a number no standard assigns).
    static std::string versionText(long encodedVersion);
};
