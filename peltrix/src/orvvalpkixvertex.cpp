/*
 * Narrows the base vertex's choice of issuer candidates to a single test, leaving construction to
 * the base.
 */
#include "orvvalpkixvertex.h"

#include "orvtrace.h"

ORVValPKIXVertex::ORVValPKIXVertex(ORVValCert* certObject, ORVNativeValidator::DNIter* iter)
    : ORVValVertex(certObject, iter) {
    ORV_TRACE_SCOPE("ORVValPKIXVertex::ctor");
}

ORVValPKIXVertex::~ORVValPKIXVertex() {
    ORV_TRACE_SCOPE("ORVValPKIXVertex::dtor");
}

// A candidate from a trust point gets no exemption: isOwnSignature alone rules it out.
bool ORVValPKIXVertex::couldBeMyIssuer(const ORVASNx509Certificate& candidate,
                                       bool /*fromTrustPoint*/) {
    ORV_TRACE_SCOPE("couldBeMyIssuer");
    return !isOwnSignature(candidate);
}
