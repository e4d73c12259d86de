// The report of one certificate revocation list as the toolkit decodes it.
#pragma once

#include <cstddef>

#include "asncrl.h"
#include "report.h"

class ORVCRLReport {
public:
    // Entries beyond this many are counted, not listed.
    static constexpr size_t kMaxListedEntries = 20;

    // Every field of the list; a field whose value cannot be read is shown as
    // "(undecodable: ...)" and the others still are.
    static ORVReportNode describe(const ORVASNCertificateList& crl,
                                  size_t maxEntries = kMaxListedEntries);
};
