/*
 * Answers the base validator's name and matches it by exact comparison.
 */
#include "orvvalidator.h"

ORVValidator::~ORVValidator() = default;

bool ORVValidator::isKindOf(const ORVString& name) const {
    return name.compare(CLASS_NAME) == 0;
}

ORVString ORVValidator::getClassName() const {
    return CLASS_NAME;
}
