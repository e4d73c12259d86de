// The host's answer to an undetermined revocation status. The validator accepts a certificate
// that no CRL settles and only records it in the method object; with --revocation-required the
// host refuses such a verdict itself, leaving the plug-in's own status on record.
#pragma once

#include "verdictreport.h"

class ORVRevocationPolicy {
public:
    // With required, a verdict of 0 whose revocation is undetermined becomes 575062
    // (ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED): the plug-in's status moves to pluginStatus
    // and the path is dropped, since only a valid path is shown or written. Any other verdict
    // is left as it is. True when the verdict changed.
    static bool apply(bool required, ORVVerdict& verdict);
};
