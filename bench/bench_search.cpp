// Path searches over certificate sets built to make a search expensive (tests/support's search
// shapes): the plug-in's native validator, loaded by path as a host loads it, against OpenSSL's
// X509_verify_cert over the same certificates, in the same run.
//
// Per shape:
//   <shape>/orv      buildCertificateChain of the shape's target: the anchor in a trust-point
//                    data source, the shape's certificates in a certificate data source (the
//                    ladder and the 99 decoys also once as certificates passed with the call,
//                    "-extra")
//   <shape>/openssl  X509_verify_cert: X509_STORE holding the anchor, the shape's certificates
//                    untrusted, the time fixed; the X509 objects parsed once. OpenSSL's builder
//                    takes the first matching issuer and does not backtrack, so its answers
//                    differ where only a later candidate leads on (printed beside the times)
// The summary prints our time per search, the target (every shape under 50 ms, the full mesh of
// 20 authorities too), each side's status and the work the search made.
#include <benchmark/benchmark.h>

#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asnx509.h"
#include "benchsupport.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvmemds.h"
#include "orvsearchshapes.h"
#include "orvutility.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvbench;
using orvtest::Bytes;
using orvtest::SearchShape;

constexpr int64_t kNow = 1893456000; // 2030-01-01, inside the fixtures' validity
constexpr double kTargetSeconds = 0.050;

std::unique_ptr<ORVMemoryDataSource> store(const std::vector<Bytes>& certs) {
    auto ds = std::make_unique<ORVMemoryDataSource>();
    for (const Bytes& c : certs)
        (void)ds->addCertificate(ORVASNCBuffer(c));
    return ds;
}

struct Fixture {
    std::string label;
    SearchShape shape;
    bool byCaller = false;
    std::unique_ptr<ORVValidator> validator;
    std::unique_ptr<ORVASNx509Certificate> target;
    ORVASNCertificateContainer extra;
    int32_t status = 0;
    ORVVALMethod::SearchBound bound = ORVVALMethod::SearchBound::NONE;
    ORVVALMethod::SearchWork work;

    X509_STORE* xstore = nullptr;
    STACK_OF(X509) * untrusted = nullptr;
    X509* xtarget = nullptr;
    int opensslError = 0;

    Fixture() = default;
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;
    ~Fixture() {
        X509_free(xtarget);
        sk_X509_pop_free(untrusted, X509_free);
        X509_STORE_free(xstore);
    }

    int32_t search() {
        auto [chain, st] = validator->buildCertificateChain(*target, byCaller ? &extra : nullptr);
        delete chain;
        return st;
    }
};

X509* parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

std::unique_ptr<Fixture> makeFixture(const std::string& label, SearchShape shape, bool byCaller,
                                     const Plugin& plugin) {
    auto f = std::make_unique<Fixture>();
    f->label = label;
    f->shape = std::move(shape);
    f->byCaller = byCaller;
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(store(f->shape.anchors));
    if (byCaller) {
        for (const Bytes& c : f->shape.certificates) {
            auto cert = std::make_unique<ORVASNx509Certificate>();
            if (cert->read(ORVASNCBuffer(c)) == 0)
                f->extra.push_back(std::move(cert));
        }
    } else {
        method.getCertDSList().insert(store(f->shape.certificates));
    }
    f->validator = plugin.validator(method);
    f->target = std::make_unique<ORVASNx509Certificate>();
    (void)f->target->read(ORVASNCBuffer(f->shape.target));
    f->status = f->search();
    f->bound = f->validator->getValidationMethod().getSearchBoundReached();
    f->work = f->validator->getValidationMethod().getSearchWork();

    f->xstore = X509_STORE_new();
    f->untrusted = sk_X509_new_null();
    for (const Bytes& a : f->shape.anchors) {
        X509* x = parse(a);
        X509_STORE_add_cert(f->xstore, x);
        X509_free(x);
    }
    for (const Bytes& c : f->shape.certificates)
        sk_X509_push(f->untrusted, parse(c));
    f->xtarget = parse(f->shape.target);
    return f;
}

int opensslVerify(Fixture& f) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, f.xstore, f.xtarget, f.untrusted);
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), static_cast<time_t>(kNow));
    (void)X509_verify_cert(ctx);
    const int error = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    return error;
}

} // namespace

int main(int argc, char** argv) {
#ifndef ORV_PELTRIX_PATH
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_search was built without the validation plug-in\n");
    return 1;
#else
    Plugin plugin;
    if (!plugin.load(ORV_PELTRIX_PATH))
        return 1;
    ORVCMSGlobal::instance().pinClock(kNow);

    std::vector<std::unique_ptr<Fixture>> fixtures;
    fixtures.push_back(makeFixture("ladder13", orvtest::ladderShape(13), false, plugin));
    fixtures.push_back(makeFixture("ladder13-extra", orvtest::ladderShape(13), true, plugin));
    for (int size : {8, 10, 12, 20})
        fixtures.push_back(
            makeFixture("mesh" + std::to_string(size), orvtest::meshShape(size), false, plugin));
    fixtures.push_back(makeFixture("mesh7-exit", orvtest::meshShape(7, true), false, plugin));
    fixtures.push_back(makeFixture("samename8", orvtest::sameNameChainShape(8), false, plugin));
    fixtures.push_back(makeFixture("samename20", orvtest::sameNameChainShape(20), false, plugin));
    fixtures.push_back(makeFixture("badcopies800", orvtest::badCopiesShape(800), false, plugin));
    for (int decoys : {99, 10000})
        fixtures.push_back(makeFixture("decoys" + std::to_string(decoys),
                                       orvtest::decoyShape(decoys), false, plugin));
    fixtures.push_back(makeFixture("decoys99-extra", orvtest::decoyShape(99), true, plugin));
    for (int size : {8, 12, 20})
        fixtures.push_back(makeFixture("mesh" + std::to_string(size) + "-exit",
                                       orvtest::meshShape(size, true), false, plugin));
    fixtures.push_back(
        makeFixture("samename100-shut", orvtest::sameNameChainShape(100, false), false, plugin));

    for (auto& fp : fixtures) {
        Fixture& f = *fp;
        f.opensslError = opensslVerify(f);
        registerPair(
            f.label,
            [&f](benchmark::State& s) {
                for (auto _ : s)
                    benchmark::DoNotOptimize(f.search());
            },
            [&f](benchmark::State& s) {
                for (auto _ : s)
                    benchmark::DoNotOptimize(opensslVerify(f));
            },
            benchmark::kMillisecond);
    }

    BenchmarkArguments args(argc, argv);
    args.initialize();
    if (args.reportUnrecognized())
        return 1;
    IterationTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nshape           ours ms  target  OpenSSL ms  our status (bound; signatures, "
                "candidates, vertices)  OpenSSL's answer\n");
    for (auto& fp : fixtures) {
        const Fixture& f = *fp;
        const double ours = reporter.perIteration(f.label + kOurs);
        const double theirs = reporter.perIteration(f.label + kTheirs);
        if (ours <= 0) {
            std::printf("%-15s not measured\n", f.label.c_str());
            continue;
        }
        std::printf(
            "%-15s %7.2f  %-6s  %10.3f  %d %s (%s; %lu, %lu, %lu)  %s\n", f.label.c_str(),
            ours * 1e3, ours < kTargetSeconds ? "met" : "MISSED", theirs * 1e3, f.status,
            ORVUtility::getErrorName(f.status).c_str(),
            f.bound == ORVVALMethod::SearchBound::NONE ? "ran to its end"
                                                       : ORVVALMethod::searchBoundName(f.bound),
            static_cast<unsigned long>(f.work.signatureVerifications),
            static_cast<unsigned long>(f.work.candidatesExamined),
            static_cast<unsigned long>(f.work.verticesCreated),
            f.opensslError == X509_V_OK ? "ok" : X509_verify_cert_error_string(f.opensslError));
    }
    fixtures.clear(); // the validators before the library
    plugin.unload();
    return 0;
#endif
}
