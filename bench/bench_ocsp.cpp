// OCSP: judging one signed basic response for a certificate, and generating a request; the
// toolkit and plug-in against OpenSSL's OCSP API, in the same run.
//
// The response (made with OpenSSL's OCSP API) answers "good" for one certificate of a CA
// (EC P-256). Two cases: signed by the CA itself, and by a delegated responder (OCSP signing,
// nocheck) whose certificate travels in the response. One iteration, from the response bytes:
//   ours     ORVASNOcspResponse::read + ORVValOCSP::validateNotRevoked (response status,
//            version, responder authority with the nested validation of a delegated responder,
//            signature, nonce, status and staleness of the matching single response)
//   OpenSSL  d2i_OCSP_RESPONSE + OCSP_response_status + OCSP_response_get1_basic +
//            OCSP_basic_verify (the CA in the store) + OCSP_resp_find_status +
//            OCSP_check_validity, then the frees
// Target: at least as fast as OpenSSL (OpenSSL/ours >= 1).
//
// Request generation, one iteration: a request for the certificate with a nonce, DER-encoded:
//   ours     ORVASNOcspRequest::generateSingleUnsignedRequest + getDEREncoding
//   OpenSSL  OCSP_REQUEST_new + OCSP_cert_to_id + OCSP_request_add0_id +
//            OCSP_request_add1_nonce + i2d_OCSP_REQUEST
//
//   build/bench/bench_ocsp [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <openssl/ocsp.h>

#include "asnocsp.h"
#include "asnutility.h"
#include "benchsupport.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"
#include "orvmemds.h"
#include "orvnativevalidator.h"
#include "orvvalmethod.h"
#include "orvvalocsp.h"

namespace {

using orvtest::Bytes;

struct Pki {
    Bytes ca, ee, responder;
    Pki() {
        const orvtest::Name caName = orvtest::dn({{"CN", "Bench OCSP CA"}});
        ca = orvtest::makeCert(orvtest::caCert(caName, orvtest::pooledEc(40)));
        auto eeT = orvtest::endEntityCert(orvtest::dn({{"CN", "bench.test"}}),
                                          orvtest::pooledEc(41), orvtest::pooledEc(40), caName);
        eeT.serial = {0x42};
        ee = orvtest::makeCert(eeT);
        auto rT = orvtest::endEntityCert(orvtest::dn({{"CN", "Bench OCSP Responder"}}),
                                         orvtest::pooledEc(42), orvtest::pooledEc(40), caName);
        rT.serial = {0x43};
        rT.add(orvtest::ext::extendedKeyUsage({"OCSPSigning"})).add(orvtest::ext::ocspNoCheck());
        responder = orvtest::makeCert(rT);
    }
};

const Pki& pki() {
    static const Pki p;
    return p;
}

Bytes response(bool delegated) {
    orvtest::OcspResponseTemplate t;
    t.issuerCert = &pki().ca;
    t.signerCert = delegated ? &pki().responder : &pki().ca;
    t.signerKey = delegated ? &orvtest::pooledEc(42) : &orvtest::pooledEc(40);
    orvtest::OcspSingle s;
    s.serial = {0x42};
    t.responses = {s};
    return orvtest::makeOcspResponse(t);
}

std::unique_ptr<ORVASNx509Certificate> decode(const Bytes& der) {
    auto c = std::make_unique<ORVASNx509Certificate>();
    if (c->read(ORVASNCBuffer(der)) != 0)
        throw orvtest::FixtureError("bench certificate does not decode");
    return c;
}

ORVASNAlgorithmID& sha1() {
    static ORVASNAlgorithmID id;
    static const bool set = id.algorithm.set_value("1.3.14.3.2.26") == 0;
    (void)set;
    return id;
}

// What our side keeps between iterations: the validator, the request and the certificates.
struct Ours {
    ORVVALMethod::X509 method;
    std::unique_ptr<ORVNativeValidator> validator;
    std::unique_ptr<ORVASNx509Certificate> ca = decode(pki().ca), ee = decode(pki().ee);
    ORVASNOcspRequest request;
    Ours() {
        auto anchors = std::make_unique<ORVMemoryDataSource>();
        (void)anchors->addCertificate(ORVASNCBuffer(pki().ca));
        method.getTrustPointList().insert(std::move(anchors));
        validator = std::make_unique<ORVNativeValidator>(method);
        request.generateSingleUnsignedRequest(*ee, *ca, sha1(), *validator->kryFactory);
    }
};

void orvJudge(benchmark::State& state, bool delegated) {
    Ours ours;
    const Bytes der = response(delegated);
    for (auto _ : state) {
        ORVASNOcspResponse r;
        if (r.read(ORVASNCBuffer(der)) != 0) {
            state.SkipWithError("response does not decode");
            break;
        }
        const int status = ORVValOCSP(r).validateNotRevoked(
            ours.request, *ours.ee, *ours.ca, *ours.validator, *ours.validator->kryFactory);
        if (status != 0) {
            state.SkipWithError(("status " + std::to_string(status)).c_str());
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}

struct OpenSsl {
    orvtest::X509Ptr ca = orvtest::parseCert(pki().ca), ee = orvtest::parseCert(pki().ee);
    X509_STORE* store = X509_STORE_new();
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), ee.get(), ca.get());
    OpenSsl() { X509_STORE_add_cert(store, ca.get()); }
    ~OpenSsl() {
        OCSP_CERTID_free(id);
        X509_STORE_free(store);
    }
};

void opensslJudge(benchmark::State& state, bool delegated) {
    OpenSsl ssl;
    const Bytes der = response(delegated);
    for (auto _ : state) {
        const unsigned char* p = der.data();
        OCSP_RESPONSE* r = d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size()));
        OCSP_BASICRESP* basic = nullptr;
        int status = -1, reason = 0;
        ASN1_GENERALIZEDTIME *revtime = nullptr, *thisupd = nullptr, *nextupd = nullptr;
        bool ok = r && OCSP_response_status(r) == OCSP_RESPONSE_STATUS_SUCCESSFUL &&
                  (basic = OCSP_response_get1_basic(r)) != nullptr &&
                  OCSP_basic_verify(basic, nullptr, ssl.store, 0) == 1 &&
                  OCSP_resp_find_status(basic, ssl.id, &status, &reason, &revtime, &thisupd,
                                        &nextupd) == 1 &&
                  OCSP_check_validity(thisupd, nextupd, 300, -1) == 1 &&
                  status == V_OCSP_CERTSTATUS_GOOD;
        OCSP_BASICRESP_free(basic);
        OCSP_RESPONSE_free(r);
        if (!ok) {
            state.SkipWithError("OpenSSL does not accept the response");
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}

void orvRequest(benchmark::State& state) {
    auto ca = decode(pki().ca), ee = decode(pki().ee);
    ORVKRYAlgorithmFactory factory;
    for (auto _ : state) {
        ORVASNOcspRequest request;
        request.nonceEnabled = true;
        request.generateSingleUnsignedRequest(*ee, *ca, sha1(), factory);
        ORVBuffer der;
        if (ORVASNUtility::getDEREncoding(request, der) != 0) {
            state.SkipWithError("request does not encode");
            break;
        }
        benchmark::DoNotOptimize(der.data());
    }
}

void opensslRequest(benchmark::State& state) {
    OpenSsl ssl;
    for (auto _ : state) {
        OCSP_REQUEST* req = OCSP_REQUEST_new();
        OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), ssl.ee.get(), ssl.ca.get());
        unsigned char* out = nullptr;
        const bool ok = req && id && OCSP_request_add0_id(req, id) != nullptr &&
                        OCSP_request_add1_nonce(req, nullptr, 8) == 1 &&
                        i2d_OCSP_REQUEST(req, &out) > 0;
        OPENSSL_free(out);
        OCSP_REQUEST_free(req);
        if (!ok) {
            state.SkipWithError("OpenSSL does not make the request");
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Inside the certificates' validity; the responses carry no nextUpdate.
    ORVCMSGlobal::instance().pinClock(1893456000);
    orvbench::BenchmarkArguments args(argc, argv);
    args.initialize();
    if (args.reportUnrecognized())
        return 1;
    const auto micro = benchmark::kMicrosecond;
    orvbench::registerPair(
        "judge/ca-signed", [](benchmark::State& s) { orvJudge(s, false); },
        [](benchmark::State& s) { opensslJudge(s, false); }, micro);
    orvbench::registerPair(
        "judge/delegated", [](benchmark::State& s) { orvJudge(s, true); },
        [](benchmark::State& s) { opensslJudge(s, true); }, micro);
    orvbench::registerPair("request", orvRequest, opensslRequest, micro);

    orvbench::RatioFormat format;
    format.nameWidth = 16;
    format.unit = micro;
    format.timeWidth = 8;
    format.timePrecision = 2;
    orvbench::RatioReporter reporter(format);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("judge/ca-signed", 1.0);
    reporter.printRatio("judge/delegated", 1.0);
    reporter.printRatio("request", 0);
    benchmark::Shutdown();
    return 0;
}
