/*
 * Builds the report of one certificate field by field. describe adds the fields to one object,
 * mostly through orvAddGuarded, so that a value that cannot be read does not cost the report its
 * other fields. The helpers signal failure by throwing, mainly through ORVAsnText::check, and rely
 * on being called inside such a guard.
 */
#include "certreport.h"

#include <openssl/evp.h>

#include <string>

#include "asntext.h"
#include "asnutility.h"
#include "extreport.h"
#include "fieldguard.h"
#include "orverrors.h"
#include "orvkry.h"

// An encoded 0 gives "v1" and 2 gives "v3"; -1 wraps around to "v0".
std::string ORVCertificateReport::versionText(long encodedVersion) {
    // The encoded version counts from 0; computed unsigned so that the largest value a
    // certificate can carry still prints (as v9223372036854775808) without overflow.
    std::string text("v");
    text += std::to_string(static_cast<unsigned long>(encodedVersion) + 1UL);
    return text;
}

namespace {

ORVReportNode algorithm(const ORVASNAlgorithmID& id) {
    return ORVAsnText::oid(id.algorithm);
}

ORVReportNode publicKeyInfo(const ORVASNx509Certificate& cert) {
    const ORVASNSubjectPublicKeyInfo& spki = cert.tbsCertificate.subjectPublicKeyInfo;
    ORVReportNode n = ORVReportNode::object();
    n.add("algorithm", algorithm(spki.algorithm));
    // An EC key names its curve in the parameters.
    ORVASNCBuffer tlv;
    // The tag test picks out parameters that are an OBJECT IDENTIFIER. The NULL that goes with an
    // RSA key fails it, so such a key gets no "parameters" field; neither does a curve identifier
    // that does not decode.
    if (spki.algorithm.parameters.is_present() &&
        spki.algorithm.parameters.valueTag() == ORVASNTag{ORVASN_UNIVERSAL, false, 6} &&
        spki.algorithm.parameters.get_value(tlv) == 0) {
        ORVASNObjectID curve;
        if (curve.read(tlv) == 0)
            n.add("parameters", ORVAsnText::oid(curve));
    }
    // Has a guard of its own because publicKey must make a usable key of the data; if that throws,
    // the algorithm and curve added above are still reported.
    orvAddGuarded(n, "bits", [&] { return ORVReportNode::integer(cert.publicKey().bits()); });
    return n;
}

// "AB:CD:..." of the digest of the certificate's DER, as `openssl x509 -fingerprint` prints it.
std::string fingerprint(const ORVASNx509Certificate& cert, const EVP_MD* digest) {
    ORVBuffer der;
    ORVAsnText::check(ORVASNUtility::getDEREncoding(cert, der), "the certificate");
    // EVP_MAX_MD_SIZE is enough for any digest EVP offers; length receives the number of bytes
    // actually written.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.get().data(), der.get().size(), md, &length, digest, nullptr) != 1)
        ORVAsnText::check(orverr::KRY_DIGEST_UNAVAILABLE, "a fingerprint");
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i)
            text += ':';
        // The high four bits come first, so the byte 3A prints as "3A".
        text += kHex[md[i] >> 4];
        text += kHex[md[i] & 15];
    }
    return text;
}

ORVReportNode uniqueId(const ORVASNBitString& id) {
    ORVASNCBuffer bits;
    size_t count = 0;
    // get_value also returns a bit count, which is not reported: the text shows whole octets.
    ORVAsnText::check(id.get_value(bits, count), "a unique identifier");
    return ORVReportNode::string(ORVAsnText::hex(bits));
}

} // namespace

ORVReportNode ORVCertificateReport::describe(const ORVASNx509Certificate& cert) {
    const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
    ORVReportNode n = ORVReportNode::object();
    orvAddGuarded(n, "version", [&] {
        long v = 0;
        ORVAsnText::check(tbs.version.get_value(v), "the version");
        return ORVReportNode::string(versionText(v));
    });
    orvAddGuarded(n, "serial",
                  [&] { return ORVReportNode::string(ORVAsnText::integerHex(tbs.serialNumber)); });
    orvAddGuarded(n, "signatureAlgorithm", [&] { return algorithm(cert.signatureAlgorithm); });
    // Only shown when it differs, which a validator refuses.
    if (ORVASNObject::compare(tbs.signature, cert.signatureAlgorithm) != 0)
        orvAddGuarded(n, "tbsSignatureAlgorithm", [&] { return algorithm(tbs.signature); });
    n.add("issuer", ORVAsnText::name(tbs.issuer));
    n.add("subject", ORVAsnText::name(tbs.subject));
    // The inner guards keep the two times apart: if notBefore cannot be read, notAfter is still
    // shown.
    orvAddGuarded(n, "validity", [&] {
        ORVReportNode v = ORVReportNode::object();
        orvAddGuarded(v, "notBefore", [&] { return ORVAsnText::time(tbs.validity.notBefore); });
        orvAddGuarded(v, "notAfter", [&] { return ORVAsnText::time(tbs.validity.notAfter); });
        return v;
    });
    orvAddGuarded(n, "subjectPublicKey", [&] { return publicKeyInfo(cert); });
    // The optional fields are left out when absent, so a missing key in the report means that the
    // certificate does not carry the field.
    if (tbs.issuerUniqueID.is_present())
        orvAddGuarded(n, "issuerUniqueID", [&] { return uniqueId(tbs.issuerUniqueID); });
    if (tbs.subjectUniqueID.is_present())
        orvAddGuarded(n, "subjectUniqueID", [&] { return uniqueId(tbs.subjectUniqueID); });
    if (tbs.extensions.is_present())
        n.add("extensions", ORVExtensionReport::describeAll(tbs.extensions.get()));
    orvAddGuarded(n, "sha256Fingerprint",
                  [&] { return ORVReportNode::string(fingerprint(cert, EVP_sha256())); });
    orvAddGuarded(n, "sha1Fingerprint",
                  [&] { return ORVReportNode::string(fingerprint(cert, EVP_sha1())); });
    return n;
}
