// A vertex of the path being built: the certificate object, the iterator over its candidate
// issuers, and the key identifier its authority key identifier names.
#pragma once

#include "asnoid.h"
#include "asnprim.h"
#include "orvnativevalidator.h"

// Reads the first subjectKeyIdentifier of cert and hands its octets to use (a view valid during
// the call). Returns NO_KEY_ID when the certificate has none, else the toolkit status of reading
// it (use is called only on 0).
inline constexpr int NO_KEY_ID = -1;
template <class Use> int withFirstSubjectKeyId(const ORVASNx509Certificate& cert, Use&& use) {
    const auto& extensions = cert.tbsCertificate.extensions;
    if (!extensions.is_present())
        return NO_KEY_ID;
    const ORVASNx509Extensions& list = extensions.get();
    for (int i = 0; i < list.get_child_count(); ++i) {
        const ORVASNx509Extension* ext = list.get_child(i);
        if (!ext->extnID.is_equal(ORVASNOID::VALUE_SubjectKeyIdentifier,
                                  orvOidArcs(ORVASNOID::VALUE_SubjectKeyIdentifier)))
            continue;
        ORVASNCBuffer wrapped;
        ORVASNOctetString skid;
        ORVASNCBuffer keyId;
        int rc = ext->extnValue.get_value(wrapped);
        if (rc == 0)
            rc = skid.read(wrapped);
        if (rc == 0)
            rc = skid.get_value(keyId);
        if (rc == 0)
            use(keyId);
        return rc;
    }
    return NO_KEY_ID;
}

class ORVValVertex {
public:
    // Takes ownership of cert (ORVException 571002 when null) and issuerIter (null for an
    // anchor), also when construction fails: both are then destroyed. An undecodable
    // authority key identifier raises ORVASNException.
    ORVValVertex(ORVValCert* cert, ORVNativeValidator::DNIter* issuerIter);
    virtual ~ORVValVertex();
    ORVValVertex(const ORVValVertex&) = delete;
    ORVValVertex& operator=(const ORVValVertex&) = delete;

    // Whether candidate, found under this certificate's issuer name, may be its issuer.
    virtual bool couldBeMyIssuer(const ORVASNx509Certificate& candidate, bool fromTrustPoint);

    ORVValCert* cert;                       // owned, never null
    ORVNativeValidator::DNIter* issuerIter; // owned, null for an anchor
    ORVBuffer akidEncoding;

protected:
    void setAKIDEncoding();
    // Whether this certificate is self-issued and candidate carries its very signature.
    bool isOwnSignature(const ORVASNx509Certificate& candidate) const;
};
