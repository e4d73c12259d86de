// OCSP requests built with the crypto layer: the CertID's hashes, the nonce's random bytes and
// the request's signature. Kept apart from the DER model of OCSP, which knows no cryptography.
#include "asnocsp.h"

#include <memory>

#include "asnoid.h"
#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvkry.h"
#include "orvtrace.h"

using namespace orverr;

namespace {

constexpr size_t kNonceLength = 8;

// Zero counts as success and any other code becomes an ORVASNException carrying it. Call it
// through ORV_ASN_CHECK, so that the file and line reported are those of the failing step and not
// of this helper.
void check(int rc, const char* file, int line) {
    if (rc != 0)
        throw ORVASNException(file, line, rc, "");
}
#define ORV_ASN_CHECK(expr) check((expr), __FILE__, __LINE__)

// Copies src into dst by a DER round trip (a change of what holds dst, as every read of a
// field is).
void copyByDER(const ORVASNObject& src, ORVASNObject& dst) {
    ORVBuffer der;
    // Encoding comes first and throws on error, so dst is not touched unless src could be encoded
    // completely.
    ORV_ASN_CHECK(ORVASNUtility::getDEREncoding(src, der));
    ORV_ASN_CHECK(dst.read(der.get()));
}

} // namespace

// --- CertID ---

void ORVASNOcspRequestCertID::generateCertID(const ORVASNx509Certificate& subject,
                                             const ORVASNx509Certificate& issuer,
                                             const ORVASNAlgorithmID& hashAlg,
                                             ORVKRYAlgorithmFactory& factory) {
    ORV_TRACE_SCOPE("ORVASNOcspRequestCertID::generateCertID");
    // Both fields are filled before the algorithm is checked, so an exception from a later step
    // leaves this CertID half built and not fit to send.
    copyByDER(hashAlg, hashAlgorithm);
    copyByDER(subject.tbsCertificate.serialNumber, serialNumber);

    std::unique_ptr<ORVKRYDigest> digest;
    // The copied OID picks the digest, and SHA-1 and MD5 are the two accepted choices: asking for
    // SHA-256, for instance, ends in ASN_UNSUPPORTED_VALUE. Another algorithm needs a branch of
    // its own here.
    if (hashAlgorithm.algorithm.is_equal(ORVASNOID::VALUE_sha1, orvOidArcs(ORVASNOID::VALUE_sha1)))
        digest = factory.createSHA1Digest();
    else if (hashAlgorithm.algorithm.is_equal(ORVASNOID::VALUE_md5,
                                              orvOidArcs(ORVASNOID::VALUE_md5)))
        digest = factory.createMD5Digest();
    else
        throw ORVASNException(__FILE__, __LINE__, ASN_UNSUPPORTED_VALUE, "");
    if (!digest)
        throw ORVKRYException(__FILE__, __LINE__, KRY_DIGEST_UNAVAILABLE, "");

    ORVBuffer nameDer;
    // The name hashed is the issuer field of the subject's certificate, not the subject field of
    // the issuer's. Both should name the same CA, but nothing here compares them.
    ORV_ASN_CHECK(ORVASNUtility::getDEREncoding(subject.tbsCertificate.issuer, nameDer));
    ORVBuffer value;
    if (digest->digestInit() || digest->digestUpdate(nameDer.get()) || digest->digestFinal(value))
        throw ORVKRYException(__FILE__, __LINE__, KRY_OPERATION_FAILED, "");
    issuerNameHash.set_value(value.get());

    ORVASNCBuffer bits;
    size_t bitCount = 0;
    ORV_ASN_CHECK(
        issuer.tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.get_value(bits, bitCount));
    // One digest object serves both hashes, hence the second digestInit. The key hash covers the
    // content of the BIT STRING without its tag, length and unused-bits octet, as OCSP defines it.
    // The bit count is rounded up to octets, so 2160 bits give 270 bytes.
    if (digest->digestInit() || digest->digestUpdate(bits.sub(0, (bitCount + 7) / 8)) ||
        digest->digestFinal(value))
        throw ORVKRYException(__FILE__, __LINE__, KRY_OPERATION_FAILED, "");
    issuerKeyHash.set_value(value.get());
}

// --- requests ---

void ORVASNOcspRequest::generateSingleUnsignedRequest(const ORVASNx509Certificate& subject,
                                                      const ORVASNx509Certificate& issuer,
                                                      const ORVASNAlgorithmID& hashAlgorithm,
                                                      ORVKRYAlgorithmFactory& factory) {
    ORV_TRACE_SCOPE("ORVASNOcspRequest::generateSingleUnsignedRequest");
    ORV_ASN_CHECK(tbsRequest.version.set_value(0));
    ORVASNOcspRequestItem* item = tbsRequest.requestList.add_child();
    item->reqCert.generateCertID(subject, issuer, hashAlgorithm, factory);

    ORVBuffer random;
    // The random bytes are drawn and kept in nonce even when nonceEnabled is false, so a filled
    // nonce does not show that the request carries one.
    ORVKRYUtility::generateRandomData(random, kNonceLength, factory);
    nonce.set_value(random.get());

    if (nonceEnabled) {
        ORVASNx509Extension* ext = tbsRequest.requestExtensions->add_child();
        ORV_ASN_CHECK(ext->extnID.set_value(ORVASNOID::VALUE_OCSP_Nonce,
                                            orvOidArcs(ORVASNOID::VALUE_OCSP_Nonce)));
        ext->critical.set_value(false);
        // The extension value is itself DER: the eight random bytes are wrapped in an inner OCTET
        // STRING, giving ten bytes, 04 08 and then the nonce. The nonce member keeps the eight
        // bytes without that wrapping.
        ORVASNOctetString inner;
        inner.set_value(random.get());
        ORVBuffer innerDer;
        ORV_ASN_CHECK(ORVASNUtility::getDEREncoding(inner, innerDer));
        ext->extnValue.set_value(innerDer.get());
    }
}

void ORVASNOcspRequest::generateSingleSignedRequest(const ORVASNx509Certificate& subject,
                                                    const ORVASNx509Certificate& issuer,
                                                    const ORVKRYKey& signingKey,
                                                    const ORVASNAlgorithmID& signatureAlgorithm,
                                                    const ORVASNx509Certificate& requestor,
                                                    const ORVASNAlgorithmID& hashAlgorithm,
                                                    ORVKRYAlgorithmFactory& factory) {
    ORV_TRACE_SCOPE("ORVASNOcspRequest::generateSingleSignedRequest");
    // This has to run first, because the version, the CertID and the nonce extension are all part
    // of the bytes signed below.
    generateSingleUnsignedRequest(subject, issuer, hashAlgorithm, factory);

    ORV_ASN_CHECK(tbsRequest.requestorName->select(ORVASNGeneralName::DIRECTORY_NAME));
    copyByDER(requestor.tbsCertificate.subject, tbsRequest.requestorName->directoryName.get());

    ORVBuffer tbs;
    // The signature covers exactly this encoding, so the requestor name must be set by now and
    // tbsRequest must not change afterwards.
    ORV_ASN_CHECK(ORVASNUtility::getDEREncoding(tbsRequest, tbs));
    ORVKRYUtility::signData(signingKey, signatureAlgorithm, tbs.get(), optionalSignature->signature,
                            factory);
    // The algorithm identifier sits beside the signature and outside the signed bytes, so filling
    // it in after signing does not invalidate anything.
    copyByDER(signatureAlgorithm, optionalSignature->signatureAlgorithm);
    // No certificates are sent along, so the responder has to know or find the requestor's
    // certificate by other means.
    optionalSignature->certs.set_present(false);
}
