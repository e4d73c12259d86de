/*
 * Turns toolkit return codes into exceptions, writes text to the validator's trace component, and
 * renders, tests or copies decoded ASN.1 objects for the rest of the plug-in. A toolkit status of
 * 0 means success, so any other value is raised with the caller's file and line or with those of
 * the helper itself. The functions keep no state between calls; the trace calls go through the
 * shared default trace object.
 */
#include "orvvalsupport.h"

#include <utility>

#include "asnutility.h"
#include "orvexception.h"
#include "orvvalwrapper.h"

void raiseToolkitError(const char* file, int line, int rc) {
    throw ORVASNException(file, line, rc, "");
}

bool traceOn(uint32_t level) {
    return ORVTrace::s_defaultTracePtr->isEnabled(ORVTrace::COMPONENT_VALIDATOR, level);
}

void traceText(const char* file, int line, uint32_t level, const char* text) {
    (void)ORVTrace::s_defaultTracePtr->write(file, line, ORVTrace::COMPONENT_VALIDATOR, level,
                                             text);
}

void traceText(const char* file, int line, uint32_t level, const std::string& text) {
    traceText(file, line, level, text.c_str());
}

std::string decimal(uint64_t value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

ORVASNSharedBytes shareBytes(std::vector<unsigned char>&& bytes) {
    // Moving the vector hands over its buffer, so the octets are not copied.
    return ORVASNSharedBytes(new std::vector<unsigned char>(std::move(bytes)));
}

std::string nameText(const ORVASNx500Name& name) {
    return ORVASNUtility::getRFC2253String(name, false, 5).str();
}

bool isCA(const ORVASNXBasicConstraints& constraints) {
    bool ca = false;
    // A flag that cannot be read raises rather than counting as false, so a decode failure is not
    // mistaken for a non-CA certificate.
    if (int rc = constraints.cA.get_value(ca))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return ca;
}

bool unsupportedCriticalAltName(ORVValWrapper& object, int index) {
    bool critical = false;
    auto* names = object.getExtensionAs<ORVASNSequenceOf<ORVASNGeneralName>>(index, critical);
    // An absent or non-critical extension gives false without a look at its names; a critical one
    // with an empty list gives true.
    return names != nullptr && critical && !object.recogniseGeneralNameForm(*names);
}

std::unique_ptr<ORVASNx509Certificate> copyCertificate(const ORVASNx509Certificate& cert) {
    auto copy = std::make_unique<ORVASNx509Certificate>();
    if (ORVASNSharedBytes bytes = cert.sharedEncoding()) {
        if (int rc = copy->read(std::move(bytes)))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        copy->tbsCertificate.subject.adoptKey(cert.tbsCertificate.subject);
        copy->tbsCertificate.issuer.adoptKey(cert.tbsCertificate.issuer);
        return copy;
    }
    ORVBuffer der;
    int rc = ORVASNUtility::getDEREncoding(cert, der);
    if (rc != 0)
        throw ORVASNException(__FILE__, __LINE__, rc, "");
    rc = ORVASNUtility::setDEREncoding(der.get(), *copy);
    if (rc != 0)
        throw ORVASNException(__FILE__, __LINE__, rc, "");
    return copy;
}
