// Fuzz target: X.509 certificates.
//
// A certificate that decodes must write back exactly the bytes it came from; with its
// remembered encodings forgotten it must write a canonical encoding that decodes again, to a
// value that writes the same canonical bytes. Every recognised extension value it carries must
// decode and write back the same way. Names are rendered and compared, and comparison must
// behave as a total order on whatever names the input holds. Anything else (a crash, a leak,
// a broken property) is a finding: a broken property aborts with a line naming it.
#include <cstdint>

#include "asnutility.h"
#include "asnx509ext.h"
#include "fuzzsupport.h"
#include "orvkry.h"

namespace {

constexpr orvfuzz::Properties require("fuzz_cert");

// One name on its own: it renders, and it compares equal to itself (as do its RDNs).
void checkName(const ORVASNx500Name& n) {
    (void)ORVASNUtility::getRFC2253String(n, false, 5);
    (void)ORVASNUtility::getRFC2253String(n, true, 0);
    require(ORVASNx500Name::compare(n, n) == 0, "a name does not compare equal to itself");
    for (int i = 0; i < n.get_child_count(); ++i) {
        const ORVASNRDN& rdn = *n.get_child(i);
        require(ORVASNRDN::compare(rdn, rdn) == 0, "an RDN does not compare equal to itself");
    }
}

void checkGeneralName(const ORVASNGeneralName& g) {
    (void)g.toString();
    require(ORVASNGeneralName::compare(g, g) == 0,
            "a general name does not compare equal to itself");
    if (g.selected() == ORVASNGeneralName::DIRECTORY_NAME)
        checkName(g.directoryName.get());
}

void checkGeneralNames(const ORVASNGeneralNames& names) {
    for (int i = 0; i < names.get_child_count(); ++i)
        checkGeneralName(*names.get_child(i));
}

// Type-specific reading of decoded extension values: every accessor must cope with what
// the decoder accepted.
void inspect(const ORVASNObject&) {}
void inspect(const ORVASNGeneralNames& names) {
    checkGeneralNames(names);
}
void inspect(const ORVASNXAuthorityKeyID& aki) {
    checkGeneralNames(aki.authorityCertIssuer);
    ORVASNCBuffer serial;
    (void)aki.authorityCertSerialNumber.get_bytes(serial);
}
void inspect(const ORVASNXKeyUsage& ku) {
    for (size_t bit = 0; bit <= ORVASNXKeyUsage::decipherOnly; ++bit)
        (void)ku.is_set(bit);
}
void inspect(const ORVASNXBasicConstraints& bc) {
    bool ca = false;
    long pathLen = 0;
    (void)bc.cA.get_value(ca);
    (void)bc.pathLenConstraint.get_value(pathLen);
}
void inspect(const ORVASNXPrivateKeyUsagePeriod& p) {
    int64_t t = 0;
    (void)p.notBefore.get_value(t);
    (void)p.notAfter.get_value(t);
}
void inspect(const ORVASNDistributionPointName& dpn) {
    if (dpn.selected() == ORVASNDistributionPointName::FULL_NAME)
        checkGeneralNames(dpn.fullName);
}
void inspect(const ORVASNCRLDistributionPoints& points) {
    for (int i = 0; i < points.get_child_count(); ++i) {
        const ORVASNDistributionPoint& dp = *points.get_child(i);
        inspect(dp.distributionPoint.get());
        for (size_t bit = 0; bit <= 8; ++bit)
            (void)dp.reasons.is_set(bit);
        checkGeneralNames(dp.cRLIssuer);
    }
}
void inspect(const ORVASNSequenceOf<ORVASNPolicyInformation>& policies) {
    for (int i = 0; i < policies.get_child_count(); ++i) {
        const ORVASNPolicyInformation& p = *policies.get_child(i);
        (void)p.policyIdentifier.toString();
        for (int k = 0; k < p.policyQualifiers.get_child_count(); ++k)
            (void)p.policyQualifiers.get_child(k)->policyQualifierId.toString();
    }
}
void inspect(const ORVASNSequenceOf<ORVASNPolicyMapping>& maps) {
    for (int i = 0; i < maps.get_child_count(); ++i) {
        (void)maps.get_child(i)->issuerDomainPolicy.toString();
        (void)maps.get_child(i)->subjectDomainPolicy.toString();
    }
}
void inspect(const ORVASNGeneralSubtrees& trees) {
    for (int i = 0; i < trees.get_child_count(); ++i) {
        const ORVASNGeneralSubtree& t = *trees.get_child(i);
        checkGeneralName(t.base);
        long v = 0;
        (void)t.minimum.get_value(v);
        (void)t.maximum.get_value(v);
    }
}
void inspect(const ORVASNXNameConstraints& nc) {
    inspect(nc.permittedSubtrees);
    inspect(nc.excludedSubtrees);
}
void inspect(const ORVASNXPolicyConstraints& pc) {
    long v = 0;
    (void)pc.requireExplicitPolicy.get_value(v);
    (void)pc.inhibitPolicyMapping.get_value(v);
}
void inspect(const ORVASNSequenceOf<ORVASNObjectID>& oids) {
    for (int i = 0; i < oids.get_child_count(); ++i)
        (void)oids.get_child(i)->toString();
}
void inspect(const ORVASNXinhibitAnyPolicy& skip) {
    long v = 0;
    (void)skip.get_value(v);
}
void inspect(const ORVASNAuthorityInfoAccess& aia) {
    for (int i = 0; i < aia.get_child_count(); ++i) {
        (void)aia.get_child(i)->accessMethod.toString();
        checkGeneralName(aia.get_child(i)->accessLocation);
    }
}

// Decodes T from der. When it decodes: writing it back gives der; a second copy with its
// encodings forgotten writes canonical bytes, which decode again and write themselves.
template <class T> bool roundTrip(const ORVASNCBuffer& der, T& value) {
    if (!require.decodesBack(der, value))
        return false;
    const ORVBuffer canonical = require.canonicalEncoding<T>(der);
    T again;
    require.canonicalStable(canonical.get(), again, "a canonical encoding does not decode",
                            "a canonical encoding does not write back unchanged");
    return true;
}

template <class T> void checkExtensionValue(const ORVASNCBuffer& der) {
    T value;
    if (roundTrip(der, value))
        inspect(value);
}

struct ExtensionType {
    const unsigned long* oid;
    int arcs;
    void (*check)(const ORVASNCBuffer& extnValue);
};
#define ORV_EXT(name, type)                                                                        \
    ExtensionType {                                                                                \
        ORVASNOID::VALUE_##name, orvOidArcs(ORVASNOID::VALUE_##name), &checkExtensionValue<type>   \
    }
// Every extension whose value type the toolkit knows, certificate and CRL alike (a
// certificate may carry any of them).
const ExtensionType kExtensionTypes[] = {
    ORV_EXT(SubjectKeyIdentifier, ORVASNOctetString),
    ORV_EXT(KeyUsage, ORVASNXKeyUsage),
    ORV_EXT(PrivateKeyUsagePeriod, ORVASNXPrivateKeyUsagePeriod),
    ORV_EXT(SubjectAlternativeName, ORVASNGeneralNames),
    ORV_EXT(IssuerAlternativeName, ORVASNGeneralNames),
    ORV_EXT(BasicConstraints, ORVASNXBasicConstraints),
    ORV_EXT(CRLNumber, ORVASNInteger),
    ORV_EXT(ReasonCode, ORVASNCRLReason),
    ORV_EXT(InvalidityDate, ORVASNGeneralizedTime),
    ORV_EXT(DeltaCRLIndicator, ORVASNInteger),
    ORV_EXT(IssuingDistributionPoint, ORVASNXIssuingDistributionPoint),
    ORV_EXT(CertificateIssuer, ORVASNGeneralNames),
    ORV_EXT(NameConstraints, ORVASNXNameConstraints),
    ORV_EXT(CRLDistributionPoints, ORVASNCRLDistributionPoints),
    ORV_EXT(CertificatePolicies, ORVASNSequenceOf<ORVASNPolicyInformation>),
    ORV_EXT(PolicyMappings, ORVASNSequenceOf<ORVASNPolicyMapping>),
    ORV_EXT(AuthorityKeyIdentifier, ORVASNXAuthorityKeyID),
    ORV_EXT(PolicyConstraints, ORVASNXPolicyConstraints),
    ORV_EXT(ExtendedKeyUsage, ORVASNSequenceOf<ORVASNObjectID>),
    ORV_EXT(FreshestCRL, ORVASNCRLDistributionPoints),
    ORV_EXT(inhibitAnyPolicy, ORVASNXinhibitAnyPolicy),
    ORV_EXT(AuthorityInfoAccess, ORVASNAuthorityInfoAccess),
    ORV_EXT(SubjectInfoAccess, ORVASNAuthorityInfoAccess),
};
#undef ORV_EXT

void checkExtensions(const ORVASNx509Extensions& exts) {
    orvfuzz::forEachExtensionValue(
        exts, [&exts](const ORVASNx509Extension& ext, const ORVASNCBuffer& value) {
            bool critical = false;
            (void)ext.critical.get_value(critical);
            for (const ExtensionType& t : kExtensionTypes) {
                if (!ext.extnID.is_equal(t.oid, t.arcs))
                    continue;
                t.check(value);
                const ORVASNx509Extension* first = exts.find(t.oid, t.arcs);
                require(first != nullptr && first->extnID.is_equal(t.oid, t.arcs),
                        "Extensions::find misses an extension that is present");
                break;
            }
        });
}

// Reading the rest of the certificate: times, serial, key and signature algorithm (the
// last two through the crypto layer, which reports what it cannot use by exception).
void checkFields(const ORVASNx509Certificate& cert) {
    const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
    long version = 0;
    (void)tbs.version.get_value(version);
    ORVASNCBuffer serial;
    (void)tbs.serialNumber.get_bytes(serial);
    int64_t t = 0;
    (void)tbs.validity.notBefore.get_value(t);
    (void)tbs.validity.notAfter.get_value(t);
    try {
        (void)cert.publicKey().keyType();
    } catch (const ORVException&) {
    }
    try {
        (void)ORVKRYUtility::decodeSignatureAlgorithm(cert.signatureAlgorithm);
    } catch (const ORVException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ORVASNCBuffer input(data, size);
    ORVASNx509Certificate cert;
    if (!roundTrip(input, cert))
        return 0;

    const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
    checkName(tbs.issuer);
    checkName(tbs.subject);
    require.namePair(tbs.issuer, tbs.subject);

    // The canonical form holds the same names.
    const ORVBuffer der = require.canonicalEncoding<ORVASNx509Certificate>(input);
    ORVASNx509Certificate back;
    require(back.read(der.get()) == 0, "a canonical certificate does not decode");
    require(ORVASNx500Name::compare(tbs.subject, back.tbsCertificate.subject) == 0,
            "the canonical encoding changed the subject");
    require(ORVASNx500Name::compare(tbs.issuer, back.tbsCertificate.issuer) == 0,
            "the canonical encoding changed the issuer");
    require.namePair(tbs.subject, back.tbsCertificate.issuer);

    if (tbs.extensions.is_present())
        checkExtensions(tbs.extensions.get());
    checkFields(cert);
    return 0;
}
