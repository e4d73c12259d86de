// Revocation checking against a CRL of 1,000,000 entries: the plug-in's native validator,
// loaded by path through the library manager as a host loads it, against OpenSSL's
// X509_verify_cert with X509_V_FLAG_CRL_CHECK, on the same path and the same CRL in the same
// run.
//
// The path is a root, an intermediate CA and an end entity (ECDSA P-256, SHA-256). The
// intermediate publishes the large CRL (orvtest::makeLargeCrl with its key and name: 16-octet
// serials, 35 MB); the root publishes a small one without entries.
//
// Per case ("notListed": the end entity's serial is not on the list; "listed": it is):
//   <case>/orv            validateCertificateChain on the decoded path, with one CRL data source
//                         (in memory) holding both CRLs. The source hands out a decoded copy of
//                         the CRL for every lookup; the validator then checks the CRL's signature
//                         and looks the serial up, which indexes the copy's entries. Ours also
//                         checks the intermediate against the root's CRL (a few microseconds).
//   <case>/openssl        X509_verify_cert with X509_V_FLAG_CRL_CHECK: a store holding the root
//                         and the large CRL, parsed from DER with d2i_X509_CRL in every iteration
//                         and added with X509_STORE_add_crl; the certificates parsed once.
//   <case>/opensslParsed  the same with the CRL parsed once, beforehand, and kept in the store
//                         (for comparison: a server that keeps its CRLs decoded); one
//                         verification before measuring has sorted its entries.
// The steady state of a server that holds its CA's CRL (notListed):
//   steady/orvNoCrl       the same validation without CRL checking (no CRL source): the floor
//                         the steady state is held to (target: within 1.2x of it)
//   steady/orvNoSigCache  notListed/orv with the factory's signature cache turned off
// The first sight of the large CRL:
//   firstLoad/orv         a new validator over a new CRL source and a new factory, then one
//                         validation: the CRL is checked, indexed, hashed (on a second thread
//                         while its entries are checked) and its signature verified from that
//                         digest, once; wall time
//   firstLoad/openssl     d2i_X509_CRL of the CRL alone (target: ours at least 10x faster)
// And, to show where our time goes (notListed only):
//   parts/lookup          the data source's lookupCRLs: a copy sharing the stored decoding
//   parts/lookupFind      lookupCRLs and findRevokedCertificate on the copy (the shared index)
//   parts/signature       EVP_DigestVerify of the CRL's signature over its 35 MB, the key parsed
//                         beforehand (the bare cost of a verification that hashes the list)
// The summary prints OpenSSL's time over ours; the targets are at least 3 against
// <case>/openssl and at least 10 against <case>/opensslParsed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "asncrl.h"
#include "asnutility.h"
#include "asnx509.h"
#include "benchsupport.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using orvtest::Bytes;

constexpr size_t kEntries = 1000000;
// Inside the certificates' validity and the CRLs' period (thisUpdate 2020-01-01, 30 days).
constexpr int64_t kNow = orvtest::kDefaultNotBefore + 14 * 86400;
constexpr double kTarget = 3.0;

using orvbench::Plugin;

std::unique_ptr<ORVASNx509Certificate> decodeCert(const Bytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    if (ORVASNUtility::setDEREncoding(ORVASNCBuffer(der), *cert) != 0)
        throw orvtest::FixtureError("the toolkit cannot decode a fixture certificate");
    return cert;
}

X509* parseCert(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

X509_CRL* parseCrl(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
}

// The PKI both sides share: the certificates and CRLs as DER, and the parts of the large CRL's
// signature for the bare verification.
struct Pki {
    Bytes rootDer, interDer, notListedDer, listedDer;
    Bytes rootCrlDer;
    ORVASNSharedBytes largeCrl; // kept by the data source without a copy
    Bytes largeTbs, largeSignature;
    EVP_PKEY* interKey = nullptr; // owned; the intermediate's public key

    Pki() = default;
    Pki(const Pki&) = delete;
    Pki& operator=(const Pki&) = delete;
    ~Pki() { EVP_PKEY_free(interKey); }
};

std::unique_ptr<Pki> makePki() {
    auto pki = std::make_unique<Pki>();
    const auto& rootKey = orvtest::pooledEc(0);
    const auto& interKey = orvtest::pooledEc(1);
    const auto rootName = orvtest::dn({{"C", "ZZ"}, {"O", "Bench PKI"}, {"CN", "Bench Root"}});
    const auto interName =
        orvtest::dn({{"C", "ZZ"}, {"O", "Bench PKI"}, {"CN", "Bench Revocation CA"}});
    pki->rootDer = orvtest::makeCert(orvtest::caCert(rootName, rootKey));
    pki->interDer = orvtest::makeCert(orvtest::caCert(interName, interKey, &rootKey, rootName, 0));

    orvtest::LargeCrlOptions options;
    options.issuer = interName;
    const orvtest::LargeCrl crl = orvtest::makeLargeCrl(kEntries, interKey, options);
    auto leaf = [&](const char* cn, Bytes serial) {
        auto tmpl =
            orvtest::endEntityCert(orvtest::dn({{"C", "ZZ"}, {"O", "Bench PKI"}, {"CN", cn}}),
                                   orvtest::pooledEc(2), interKey, interName);
        tmpl.serial = std::move(serial);
        return orvtest::makeCert(tmpl);
    };
    // An index past the list's end gives a serial of the same form that is not on it.
    pki->notListedDer = leaf("not-listed.bench.test", orvtest::largeCrlSerial(kEntries + 17));
    pki->listedDer = leaf("listed.bench.test", crl.serial(kEntries / 2));

    orvtest::CrlTemplate rootCrl;
    rootCrl.issuer = rootName;
    rootCrl.issuerKey = &rootKey;
    rootCrl.nextUpdate = options.nextUpdate;
    pki->rootCrlDer = orvtest::makeCrl(rootCrl);

    const std::vector<Bytes> parts = orvtest::splitSequence(crl.der);
    pki->largeTbs = parts.at(0);
    const Bytes bits = orvtest::tlvContent(parts.at(2));
    pki->largeSignature.assign(bits.begin() + 1, bits.end()); // after the unused-bits octet
    const Bytes spki = interKey.spki();
    const unsigned char* p = spki.data();
    pki->interKey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (!pki->interKey)
        throw orvtest::FixtureError("d2i_PUBKEY");
    pki->largeCrl = std::make_shared<const std::vector<unsigned char>>(crl.der);
    return pki;
}

// --- ours ---

struct OrvSide {
    std::unique_ptr<ORVValidator> validator;
    std::unique_ptr<ORVValidator> noCrl;          // the same without CRL sources
    std::unique_ptr<ORVValidator> noSigCache;     // the same with the signature cache off
    ORVASNCertificateContainer notListed, listed; // root, intermediate, end entity
    std::unique_ptr<ORVMemoryDataSource> crls;    // the same CRLs, for the parts
    std::unique_ptr<ORVASNx509Certificate> leaf;
};

std::unique_ptr<ORVMemoryDataSource> crlSource(const Pki& pki) {
    auto source = std::make_unique<ORVMemoryDataSource>();
    source->addCRL(pki.largeCrl);
    source->addCRL(ORVASNCBuffer(pki.rootCrlDer));
    return source;
}

// The method of our side: the root as trust point, the CRLs (unless without), distribution
// point URLs off.
std::unique_ptr<ORVVALMethod::X509> methodFor(const Pki& pki, bool withCrls) {
    auto method = std::make_unique<ORVVALMethod::X509>();
    auto trust = std::make_unique<ORVMemoryDataSource>();
    trust->addCertificate(ORVASNCBuffer(pki.rootDer));
    method->getTrustPointList().insert(std::move(trust));
    if (withCrls)
        method->getCrlDSList().insert(crlSource(pki));
    method->setCDPURLDisabled(true);
    return method;
}

std::unique_ptr<OrvSide> makeOrvSide(const Plugin& plugin, const Pki& pki) {
    auto side = std::make_unique<OrvSide>();
    side->validator = plugin.validator(*methodFor(pki, true));
    side->noCrl = plugin.validator(*methodFor(pki, false));
    auto uncached = methodFor(pki, true);
    uncached->getKryAlgFactory().setSignatureCacheEnabled(false);
    side->noSigCache = plugin.validator(*uncached);
    for (ORVASNCertificateContainer* chain : {&side->notListed, &side->listed}) {
        chain->push_back(decodeCert(pki.rootDer));
        chain->push_back(decodeCert(pki.interDer));
    }
    side->notListed.push_back(decodeCert(pki.notListedDer));
    side->listed.push_back(decodeCert(pki.listedDer));
    side->crls = crlSource(pki);
    side->leaf = decodeCert(pki.notListedDer);
    return side;
}

// The notListed validation through one of the side's validators.
void runValidator(benchmark::State& state, ORVValidator& validator,
                  const ORVASNCertificateContainer& chain) {
    for (auto _ : state) {
        const int32_t status = validator.validateCertificateChain(chain);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificateChain: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

// A new source, factory and validator for every validation: the CRL's first sight.
void runFirstLoad(benchmark::State& state, const Plugin& plugin, const Pki& pki,
                  const ORVASNCertificateContainer& chain) {
    for (auto _ : state) {
        std::unique_ptr<ORVValidator> validator = plugin.validator(*methodFor(pki, true));
        const int32_t status = validator->validateCertificateChain(chain);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificateChain: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

void runOpenSSLParse(benchmark::State& state, const Pki& pki) {
    for (auto _ : state) {
        X509_CRL* crl = parseCrl(*pki.largeCrl);
        if (crl == nullptr)
            return state.SkipWithError("d2i_X509_CRL");
        X509_CRL_free(crl);
    }
}

void runOrv(benchmark::State& state, OrvSide& side, bool listed) {
    const int32_t expected = listed ? orvval::CERTIFICATE_REVOKED : 0;
    ORVASNCertificateContainer& chain = listed ? side.listed : side.notListed;
    for (auto _ : state) {
        const int32_t status = side.validator->validateCertificateChain(chain);
        if (status != expected)
            return state.SkipWithError(
                ("validateCertificateChain: " + ORVUtility::getErrorName(status).str()).c_str());
    }
    if (side.validator->getValidationMethod().isRevocationUndetermined())
        state.SkipWithError("a revocation status was left undetermined");
}

void runLookup(benchmark::State& state, OrvSide& side, bool find) {
    const ORVASNx500Name& issuer = side.leaf->tbsCertificate.issuer;
    const ORVASNInteger& serial = side.leaf->tbsCertificate.serialNumber;
    for (auto _ : state) {
        std::unique_ptr<ORVASNCRLContainer> found = side.crls->lookupCRLs(issuer);
        if (found->size() != 1)
            return state.SkipWithError("lookupCRLs found no CRL");
        if (find) {
            std::unique_ptr<ORVASNRevokedCertificate> entry;
            if ((*found)[0]->tbsCertList.findRevokedCertificate(serial, entry) != 0 || entry)
                return state.SkipWithError("findRevokedCertificate");
        }
    }
}

// --- OpenSSL ---

struct OpenSSLSide {
    X509* root = nullptr;
    X509* inter = nullptr;
    X509* notListed = nullptr;
    X509* listed = nullptr;
    STACK_OF(X509) * untrusted = nullptr;
    X509_STORE* parsedStore = nullptr; // the root and the CRL parsed once

    OpenSSLSide() = default;
    OpenSSLSide(const OpenSSLSide&) = delete;
    OpenSSLSide& operator=(const OpenSSLSide&) = delete;
    ~OpenSSLSide() {
        X509_STORE_free(parsedStore);
        sk_X509_free(untrusted);
        X509_free(root);
        X509_free(inter);
        X509_free(notListed);
        X509_free(listed);
    }
};

std::unique_ptr<OpenSSLSide> makeOpenSSLSide(const Pki& pki) {
    auto side = std::make_unique<OpenSSLSide>();
    side->root = parseCert(pki.rootDer);
    side->inter = parseCert(pki.interDer);
    side->notListed = parseCert(pki.notListedDer);
    side->listed = parseCert(pki.listedDer);
    side->untrusted = sk_X509_new_null();
    side->parsedStore = X509_STORE_new();
    X509_CRL* crl = parseCrl(*pki.largeCrl);
    const bool ok = side->root && side->inter && side->notListed && side->listed &&
                    side->untrusted && side->parsedStore && crl &&
                    sk_X509_push(side->untrusted, side->inter) &&
                    X509_STORE_add_cert(side->parsedStore, side->root) == 1 &&
                    X509_STORE_add_crl(side->parsedStore, crl) == 1;
    X509_CRL_free(crl); // the store holds its own reference
    if (!ok)
        throw orvtest::FixtureError("OpenSSL setup");
    return side;
}

// X509_verify_cert with the CRL check; the error, or X509_V_OK.
int opensslVerify(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted);

// One verification against the kept CRL before measuring: OpenSSL sorts a CRL's entries on the
// first lookup, which a server that keeps its CRLs decoded pays once.
void warmUp(OpenSSLSide& side) {
    if (opensslVerify(side.parsedStore, side.notListed, side.untrusted) != X509_V_OK)
        throw orvtest::FixtureError("OpenSSL rejects the path");
}

// X509_verify_cert with the CRL check; the error, or X509_V_OK.
int opensslVerify(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, store, leaf, untrusted) != 1) {
        X509_STORE_CTX_free(ctx);
        return X509_V_ERR_UNSPECIFIED;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(kNow));
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK);
    const int ok = X509_verify_cert(ctx);
    const int error = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    return error;
}

bool expectedVerdict(benchmark::State& state, int error, bool listed) {
    const int expected = listed ? X509_V_ERR_CERT_REVOKED : X509_V_OK;
    if (error == expected)
        return true;
    state.SkipWithError(
        (std::string("X509_verify_cert: ") + X509_verify_cert_error_string(error)).c_str());
    return false;
}

void runOpenSSLFromDer(benchmark::State& state, const Pki& pki, OpenSSLSide& side, bool listed) {
    X509* leaf = listed ? side.listed : side.notListed;
    for (auto _ : state) {
        X509_STORE* store = X509_STORE_new();
        X509_CRL* crl = parseCrl(*pki.largeCrl);
        const bool ready = store && crl && X509_STORE_add_cert(store, side.root) == 1 &&
                           X509_STORE_add_crl(store, crl) == 1;
        const int error =
            ready ? opensslVerify(store, leaf, side.untrusted) : X509_V_ERR_UNSPECIFIED;
        X509_CRL_free(crl);
        X509_STORE_free(store);
        if (!expectedVerdict(state, error, listed))
            return;
    }
}

void runOpenSSLParsed(benchmark::State& state, OpenSSLSide& side, bool listed) {
    X509* leaf = listed ? side.listed : side.notListed;
    for (auto _ : state)
        if (!expectedVerdict(state, opensslVerify(side.parsedStore, leaf, side.untrusted), listed))
            return;
}

void runSignature(benchmark::State& state, const Pki& pki) {
    for (auto _ : state) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        const bool ok =
            md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pki.interKey) == 1 &&
            EVP_DigestVerify(md, pki.largeSignature.data(), pki.largeSignature.size(),
                             pki.largeTbs.data(), pki.largeTbs.size()) == 1;
        EVP_MD_CTX_free(md);
        if (!ok)
            return state.SkipWithError("EVP_DigestVerify");
    }
}

void printTime(const orvbench::RatioReporter& reporter, const char* label,
               const std::string& name) {
    const double t = reporter.perIteration(name);
    if (t > 0)
        std::printf("  %-34s %9.1f ms\n", label, t * 1e3);
    else
        std::printf("  %-34s not measured\n", label);
}

} // namespace

int main(int argc, char** argv) {
#ifndef ORV_PELTRIX_PATH
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_revocation was built without the validation plug-in\n");
    return 1;
#else
    Plugin plugin;
    if (!plugin.load(ORV_PELTRIX_PATH))
        return 1;
    ORVCMSGlobal::instance().pinClock(kNow);

    std::printf("making a CRL of %zu entries ...\n", kEntries);
    const std::unique_ptr<Pki> pki = makePki();
    std::printf("the CRL: %zu bytes\n", pki->largeCrl->size());
    std::unique_ptr<OrvSide> ours = makeOrvSide(plugin, *pki);
    std::unique_ptr<OpenSSLSide> theirs = makeOpenSSLSide(*pki);
    warmUp(*theirs);

    for (const bool listed : {false, true}) {
        const std::string name = listed ? "listed" : "notListed";
        orvbench::registerPair(
            name, [&, listed](benchmark::State& s) { runOrv(s, *ours, listed); },
            [&, listed](benchmark::State& s) { runOpenSSLFromDer(s, *pki, *theirs, listed); },
            benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/opensslParsed").c_str(), [&, listed](
                                                                            benchmark::State& s) {
            runOpenSSLParsed(s, *theirs, listed);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("steady/orvNoCrl", [&](benchmark::State& s) {
        runValidator(s, *ours->noCrl, ours->notListed);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("steady/orvNoSigCache", [&](benchmark::State& s) {
        runValidator(s, *ours->noSigCache, ours->notListed);
    })->Unit(benchmark::kMillisecond);
    orvbench::registerPair(
        "firstLoad", [&](benchmark::State& s) { runFirstLoad(s, plugin, *pki, ours->notListed); },
        [&](benchmark::State& s) { runOpenSSLParse(s, *pki); }, benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parts/lookup", [&](benchmark::State& s) {
        runLookup(s, *ours, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parts/lookupFind", [&](benchmark::State& s) {
        runLookup(s, *ours, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parts/signature", [&](benchmark::State& s) {
        runSignature(s, *pki);
    })->Unit(benchmark::kMillisecond);

    orvbench::BenchmarkArguments arguments(argc, argv);
    arguments.initialize();
    if (arguments.reportUnrecognized())
        return 1;
    orvbench::RatioFormat format;
    format.unit = benchmark::kMillisecond;
    format.timePrecision = 1;
    orvbench::RatioReporter reporter(format);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRevocation check against a CRL of %zu entries (OpenSSL parses the CRL from DER "
                "in each iteration):\n",
                kEntries);
    reporter.printRatio("notListed", kTarget);
    reporter.printRatio("listed", 0);
    std::printf("\nOpenSSL with the CRL parsed once, beforehand (for comparison):\n");
    for (const char* name : {"notListed", "listed"}) {
        const double o = reporter.perIteration(std::string(name) + orvbench::kOurs);
        const double p = reporter.perIteration(std::string(name) + "/opensslParsed");
        if (o > 0 && p > 0)
            std::printf("  %-10s ours %7.1f ms  OpenSSL parsed %7.1f ms  OpenSSL/ours %5.2fx\n",
                        name, o * 1e3, p * 1e3, p / o);
    }
    std::printf("\nSteady state (the CRL held by the source; targets: OpenSSL parsed/ours >= "
                "10x, ours within 1.2x of the same validation without CRL checking):\n");
    {
        const double o = reporter.perIteration("notListed/orv");
        const double p = reporter.perIteration("notListed/opensslParsed");
        const double n = reporter.perIteration("steady/orvNoCrl");
        const double u = reporter.perIteration("steady/orvNoSigCache");
        if (o > 0 && p > 0)
            std::printf("  OpenSSL parsed/ours %.0fx (%s)\n", p / o,
                        p / o >= 10 ? "met" : "missed");
        if (o > 0 && n > 0)
            std::printf("  ours %.2f us, without CRL checking %.2f us: %.2fx (%s)\n", o * 1e6,
                        n * 1e6, o / n, o / n <= 1.2 ? "met" : "missed");
        if (u > 0)
            std::printf("  with the signature cache off: %.1f ms\n", u * 1e3);
    }
    std::printf("\nFirst sight of the CRL (ours: load, check, index, hash and verify it; OpenSSL: "
                "d2i_X509_CRL alone):\n");
    reporter.printRatio("firstLoad", 10.0);
    std::printf("\nWhere our time goes (notListed):\n");
    printTime(reporter, "validateCertificateChain", "notListed/orv");
    printTime(reporter, "lookupCRLs (decoded copy)", "parts/lookup");
    printTime(reporter, "lookupCRLs + findRevokedCertificate", "parts/lookupFind");
    printTime(reporter, "CRL signature (EVP_DigestVerify)", "parts/signature");

    ours.reset(); // the validator before the library
    plugin.unload();
    return 0;
#endif
}
