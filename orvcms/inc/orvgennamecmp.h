// The strict weak ordering of general names that keys sets of them: by form, then by DER
// encoding (ORVASNGeneralName::compare). Names that compare equal are one element.
#pragma once

#include "asnx509.h"

struct ORVGenNameCmp {
    bool operator()(const ORVASNGeneralName* a, const ORVASNGeneralName* b) const {
        return ORVASNGeneralName::compare(*a, *b) < 0;
    }
};
