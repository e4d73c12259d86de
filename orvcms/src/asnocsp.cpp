/*
 * Holds an OCSP version to 0, in setting and in reading, and tells whether two certificate
 * identifiers match. A refused version leaves the stored value, or the caller's variable,
 * untouched.
 */
#include "asnocsp.h"

#include <memory>

#include "asnoid.h"
#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"

using namespace orverr;

// --- version ---

int ORVASNOcspVersion::set_value(long v) {
    if (v != 0)
        return ASN_UNSUPPORTED_VALUE;
    ORVASNVersion::set_value(0);
    return 0;
}

int ORVASNOcspVersion::get_value(long& v) const {
    long stored = 0;
    if (int rc = ORVASNVersion::get_value(stored))
        return rc;
    if (stored != 0)
        return ASN_UNSUPPORTED_VALUE;
    v = 0;
    return 0;
}

// --- CertID ---

bool ORVASNOcspRequestCertID::matches(const ORVASNOcspRequestCertID& other) const {
    // Of the hash algorithm only the identifier counts, not its parameters: absent and NULL
    // parameters still match.
    return ORVASNObject::compare(serialNumber, other.serialNumber) == 0 &&
           ORVASNObject::compare(issuerNameHash, other.issuerNameHash) == 0 &&
           ORVASNObject::compare(issuerKeyHash, other.issuerKeyHash) == 0 &&
           ORVASNObjectID::compare(hashAlgorithm.algorithm, other.hashAlgorithm.algorithm) == 0;
}
