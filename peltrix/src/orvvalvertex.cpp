#include "orvvalvertex.h"

#include <string>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"
#include "orvvalcert.h"
#include "orvvalsupport.h"

namespace {

// A name for a trace text; a name that cannot be rendered must not stop the decision.
std::string traceName(const ORVASNx500Name& name) {
    try {
        return nameText(name);
    } catch (...) {
        return "(Undecipherable name)";
    }
}

} // namespace

ORVValVertex::ORVValVertex(ORVValCert* certObject, ORVNativeValidator::DNIter* iter)
    : cert(certObject), issuerIter(iter) {
    ORV_TRACE_SCOPE("ORVValVertex::ctor");
    // Ownership passed in with the call, so a vertex that cannot be made frees both.
    try {
        if (!cert)
            ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "");
        setAKIDEncoding();
    } catch (...) {
        delete cert;
        delete issuerIter;
        throw;
    }
}

ORVValVertex::~ORVValVertex() {
    ORV_TRACE_SCOPE("ORVValVertex::dtor");
    delete cert;
    delete issuerIter;
}

void ORVValVertex::setAKIDEncoding() {
    ORV_TRACE_SCOPE("setAKIDEncoding");
    // An undecodable extension raises out of the lookup; everything else leaves the key
    // identifier empty, so that any candidate passes the key-identifier rule.
    ORVValWrapper::ExtensionLookup lookup = cert->getExtension(ORVValWrapper::EXT_AUTHORITY_KEY_ID);
    const auto* akid = dynamic_cast<const ORVASNXAuthorityKeyID*>(lookup.value);
    if (!akid || !akid->keyIdentifier.is_present())
        return;
    ORVASNCBuffer keyId;
    if (akid->keyIdentifier.get_value(keyId) == 0)
        akidEncoding.assign(keyId);
}

bool ORVValVertex::couldBeMyIssuer(const ORVASNx509Certificate& candidate,
                                   bool /*fromTrustPoint*/) {
    ORV_TRACE_SCOPE("couldBeMyIssuer");
    const ORVASNx509Certificate& mine = *cert->certificate;
    bool answer = true;

    // Key-identifier rule: the first subjectKeyIdentifier of the candidate must name the key
    // our authority key identifier names.
    if (akidEncoding.getLength() != 0) {
        const int rc = withFirstSubjectKeyId(candidate, [&](ORVASNCBuffer keyId) {
            answer = keyId.compare(akidEncoding.get()) == 0;
        });
        if (rc != 0 && rc != NO_KEY_ID) {
            ORVASNException(__FILE__, __LINE__, rc, "").trace();
            answer = false;
        }
    }

    if (!answer)
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Found a matching certificate, but "
                 << traceName(candidate.tbsCertificate.subject) << " subjectKeyID, doesn't match "
                 << traceName(mine.tbsCertificate.subject) << " AuthorityKeyID.";
        });

    if (isOwnSignature(candidate))
        answer = false;
    return answer;
}

bool ORVValVertex::isOwnSignature(const ORVASNx509Certificate& candidate) const {
    // Self rule: a self-issued certificate is never its own issuer.
    const ORVASNx509Certificate& mine = *cert->certificate;
    return ORVASNx500Name::compare(mine.tbsCertificate.subject, mine.tbsCertificate.issuer) == 0 &&
           ORVASNObject::compare(candidate.signatureValue, mine.signatureValue) == 0;
}
