/*
 * Derives the PKIX kind of validator from the native one by replacing the two factories the issuer
 * search calls. makeVertex has makeCert build the certificate object first, so both are PKIX
 * objects, while search and driver stay the base's.
 */
#include "orvpkixvalidator.h"

#include <memory>

#include "orvtrace.h"
#include "orvvalpkixcert.h"
#include "orvvalpkixvertex.h"

ORVPKIXValidator::ORVPKIXValidator(const ORVVALMethod::OBJECT& methodObject)
    : ORVNativeValidator(methodObject) {
    ORV_TRACE_SCOPE("ORVPKIXValidator::ctor");
}

ORVPKIXValidator::ORVPKIXValidator(const ORVPKIXValidator& other) : ORVNativeValidator(other) {
    ORV_TRACE_SCOPE("ORVPKIXValidator::ctor");
}

ORVPKIXValidator::~ORVPKIXValidator() {
    ORV_TRACE_SCOPE("ORVPKIXValidator::dtor");
}

ORVValidator* ORVPKIXValidator::duplicate() const {
    ORV_TRACE_SCOPE("duplicate");
    return new ORVPKIXValidator(*this);
}

bool ORVPKIXValidator::isKindOf(const ORVString& name) const {
    return name.compare(className()) == 0 || ORVNativeValidator::isKindOf(name);
}

ORVString ORVPKIXValidator::getClassName() const {
    return className();
}

ORVValVertex* ORVPKIXValidator::makeVertex(ORVValCertRef cert, DNIter* iter) {
    ORV_TRACE_SCOPE("makeVertex");
    // iter is owned here before makeCert runs, so an exception there still frees it; release()
    // gives it up only once the certificate object exists.
    std::unique_ptr<DNIter> ownedIter(iter);
    ORVValCert* certObject = makeCert(std::move(cert));
    // The vertex owns both from here on, also when its constructor fails.
    return new ORVValPKIXVertex(certObject, ownedIter.release());
}

ORVValCert* ORVPKIXValidator::makeCert(ORVValCertRef cert) {
    ORV_TRACE_SCOPE("makeCert");
    return new ORVValPKIXCert(std::move(cert), *this);
}
