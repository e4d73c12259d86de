// Fuzz target: OCSP responses as they arrive from a responder, and OCSP requests.
//
// The input is decoded as an OCSPResponse; when it carries a basic response, that is decoded
// too and every field the validator reads is read: the responder ID, each single response's
// CertID, status and times, the nonce and the certificates sent along. Every value that decodes
// must write back the bytes it came from, and its canonical encoding must decode and write
// itself unchanged. The same input is also decoded as an OCSPRequest. A broken property aborts
// with a line naming it.
#include <cstdint>
#include <memory>
#include <vector>

#include "asnocsp.h"
#include "asnutility.h"
#include "fuzzsupport.h"

namespace {

constexpr orvfuzz::Properties require("fuzz_ocsp");

void readSingle(const ORVASNOcspSingleResponse& single) {
    long v = 0;
    int64_t t = 0;
    (void)single.certID.serialNumber.get_value(v);
    ORVASNCBuffer bytes;
    (void)single.certID.issuerNameHash.get_value(bytes);
    (void)single.certID.issuerKeyHash.get_value(bytes);
    (void)single.certID.hashAlgorithm.algorithm.toString();
    (void)single.thisUpdate.get_value(t);
    if (single.nextUpdate.is_present())
        (void)single.nextUpdate->get_value(t);
    const int status = single.certStatus.selected();
    require(status >= -1 && status <= 2, "a certificate status outside the CHOICE");
    if (status == ORVASNOcspCertStatusDetail::REVOKED) {
        const auto& info = single.certStatus.revoked;
        (void)info.revocationTime.get_value(t);
        if (info.revocationReason.is_present())
            (void)info.revocationReason->get_value(v);
    }
    require(single.certID.matches(single.certID) || !single.certID.serialNumber.has_value(),
            "a CertID does not match itself");
}

void readBasic(const ORVASNCBuffer& der) {
    ORVASNOcspBasicResponse basic;
    if (!require.decodesBack(der, basic))
        return;
    ORVASNOcspBasicResponse again;
    const ORVBuffer canonical = require.canonicalEncoding<ORVASNOcspBasicResponse>(der);
    require.canonicalStable(canonical.get(), again, "the canonical basic response does not decode",
                            "the canonical basic response does not write itself unchanged");
    const auto& data = basic.tbsResponseData;
    long version = 0;
    (void)data.version.get_value(version);
    if (data.responderID.selected() == ORVASNOcspResponderID::BY_NAME) {
        (void)ORVASNUtility::getRFC2253String(data.responderID.byName.get(), false, 5);
    } else if (data.responderID.selected() == ORVASNOcspResponderID::BY_KEY) {
        ORVASNCBuffer hash;
        (void)data.responderID.byKey->get_value(hash);
    }
    int64_t produced = 0;
    (void)data.producedAt.get_value(produced);
    for (int i = 0; i < data.responses.get_child_count(); ++i)
        readSingle(*data.responses.get_child(i));
    if (data.responseExtensions.is_present()) {
        orvfuzz::forEachExtensionValue(
            data.responseExtensions.get(),
            [](const ORVASNx509Extension& ext, const ORVASNCBuffer& v) {
                if (!orvfuzz::isOid(ext.extnID, ORVASNOID::VALUE_OCSP_Nonce))
                    return;
                ORVASNOctetString nonce;
                ORVASNCBuffer bytes;
                if (nonce.read(v) == 0)
                    (void)nonce.get_value(bytes);
            });
    }
    if (basic.certs.is_present()) {
        for (int i = 0; i < basic.certs->get_child_count(); ++i)
            (void)ORVASNUtility::getRFC2253String(basic.certs->get_child(i)->tbsCertificate.subject,
                                                  false, 5);
    }
    ORVBuffer tbs;
    require(ORVASNUtility::getDEREncoding(data, tbs) == 0 && !tbs.get().empty(),
            "a decoded response's signed data does not write");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ORVASNCBuffer input(data, size);
    ORVASNOcspResponse response;
    if (require.decodesBack(input, response)) {
        long status = 0;
        (void)response.responseStatus.get_value(status);
        if (response.responseBytes.is_present() &&
            orvfuzz::isOid(response.responseBytes->responseType, ORVASNOID::VALUE_OCSP_Basic)) {
            ORVASNCBuffer inner;
            if (response.responseBytes->response.get_value(inner) == 0)
                readBasic(inner);
        }
    }
    ORVASNOcspRequest request;
    if (require.decodesBack(input, request)) {
        for (int i = 0; i < request.tbsRequest.requestList.get_child_count(); ++i)
            require(request.tbsRequest.requestList.get_child(i)->reqCert.matches(
                        request.tbsRequest.requestList.get_child(i)->reqCert),
                    "a request's CertID does not match itself");
    }
    return 0;
}
