/*
 * Turns an accepted verdict with undetermined revocation into a refusal when required, saving the
 * old status before overwriting it.
 */
#include "revocationpolicy.h"

#include "orvvalerrors.h"

bool ORVRevocationPolicy::apply(bool required, ORVVerdict& verdict) {
    verdict.revocationRequired = required;
    if (!required || verdict.status != 0 || !verdict.revocationUndetermined)
        return false;
    verdict.pluginStatus = verdict.status;
    verdict.status = orvval::REVOCATIONSTATUS_UNDETERMINED;
    verdict.path.reset();
    return true;
}
