/*
 * Creates default-constructed ASN.1 value objects on the heap through one template and returns
 * them as base-class pointers, which the caller must release.
 */
#include "asnvaluefactory.h"

template <class T> ORVASNObject* orvNewExtensionValue() {
    return new T();
}

// With the template's body kept in a source file, other files can link only to the instantiations
// made explicitly; a new value type needs its own line here, or its use elsewhere fails at link
// time.
template ORVASNObject* orvNewExtensionValue<ORVASNOctetString>();
template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNAccessDescription>>();
template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNDistributionPoint>>();
template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>();
template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNObjectID>>();
template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNPolicyInformation>>();
template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNPolicyMapping>>();
template ORVASNObject* orvNewExtensionValue<ORVASNXAuthorityKeyID>();
template ORVASNObject* orvNewExtensionValue<ORVASNXBasicConstraints>();
template ORVASNObject* orvNewExtensionValue<ORVASNXIssuingDistributionPoint>();
template ORVASNObject* orvNewExtensionValue<ORVASNXKeyUsage>();
template ORVASNObject* orvNewExtensionValue<ORVASNXNameConstraints>();
template ORVASNObject* orvNewExtensionValue<ORVASNXPolicyConstraints>();
template ORVASNObject* orvNewExtensionValue<ORVASNXPrivateKeyUsagePeriod>();
template ORVASNObject* orvNewExtensionValue<ORVASNXinhibitAnyPolicy>();
