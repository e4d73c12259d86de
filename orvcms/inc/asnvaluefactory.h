// Extension value objects made by the toolkit's own code. A value kept in a toolkit object (a
// certificate's or a CRL's memo, which its owner may keep after a plug-in that read it is
// unloaded) must not depend on that plug-in's code, such as its own copies of these classes'
// virtual tables.
#pragma once

#include "asnx509.h"
#include "asnx509ext.h"

// An empty T, owned by the caller.
template <class T> ORVASNObject* orvNewExtensionValue();

extern template ORVASNObject* orvNewExtensionValue<ORVASNOctetString>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNAccessDescription>>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNDistributionPoint>>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNObjectID>>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNPolicyInformation>>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNSequenceOf<ORVASNPolicyMapping>>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXAuthorityKeyID>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXBasicConstraints>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXIssuingDistributionPoint>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXKeyUsage>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXNameConstraints>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXPolicyConstraints>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXPrivateKeyUsagePeriod>();
extern template ORVASNObject* orvNewExtensionValue<ORVASNXinhibitAnyPolicy>();
