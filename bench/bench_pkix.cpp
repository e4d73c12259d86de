// The PKIX method, loaded by path through the library manager as a host loads it:
//
//   method/x509, method/pkix       validateCertificateChain on the same three-certificate
//                                  chain (ECDSA P-256, SHA-256) under the X509 and the PKIX
//                                  method; target: PKIX at most 10% slower
//   methodVerify/x509, .../pkix    the same with validateCertificate (path building)
//   nc1000/orv, nc1000/openssl     an intermediate permitting 1,000 DNS subtrees, an end entity
//                                  with 1,000 DNS names (each inside one subtree):
//                                  validateCertificateChain under the PKIX method against
//                                  X509_verify_cert (certificates parsed once, as a server
//                                  keeps them); target: ours at least as fast
//   nc1000/opensslDER              OpenSSL parsing the two certificates from DER in the
//                                  iteration, as the validator starts from its own copies
//                                  (for comparison only)
//   nc10000/orv, nc10000/openssl   the same with 10,000 subtrees and 10,000 names: both refuse
//                                  the certificate, ours after its bound of 1,048,576 name
//                                  comparisons; target: refused within 10x the 1,000 case
//   policies100/orv, .../openssl   every certificate of a three-certificate chain carrying the
//                                  same 100 critical certificate policies: the PKIX method
//                                  against X509_verify_cert with X509_V_FLAG_POLICY_CHECK (no
//                                  target; also shown against method/pkix)
// Each benchmark runs 10 times (--benchmark_repetitions changes it); the figure is its fastest
// repetition, the one least disturbed by whatever else the machine runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "asnutility.h"
#include "asnx509.h"
#include "benchsupport.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvmemds.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using orvtest::Bytes;
using orvtest::GeneralName;
using orvtest::GeneralNames;
namespace ext = orvtest::ext;

constexpr int64_t kNow = 1780272000; // 2026-06-01T00:00:00Z, inside every fixture's validity
constexpr uint64_t kComparisonBound = 1048576;

std::unique_ptr<ORVASNx509Certificate> decode(const Bytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    if (ORVASNUtility::setDEREncoding(ORVASNCBuffer(der), *cert) != 0)
        throw orvtest::FixtureError("the toolkit cannot decode a fixture certificate");
    return cert;
}

X509* parse(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x)
        throw orvtest::FixtureError("d2i_X509");
    return x;
}

// One three-certificate path: its encodings, its decoded form for the validators, X509 objects
// for OpenSSL, and a validator of each method whose trust point is the root and whose
// certificate source holds the intermediate.
struct Path {
    Bytes rootDer, interDer, leafDer;
    std::unique_ptr<ORVASNx509Certificate> leaf;
    ORVASNCertificateContainer chain;
    std::unique_ptr<ORVValidator> x509, pkix;
    X509* xroot = nullptr;
    X509* xinter = nullptr;
    X509* xleaf = nullptr;
    X509_STORE* store = nullptr;
    STACK_OF(X509) * untrusted = nullptr;

    Path() = default;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path() {
        x509.reset();
        pkix.reset();
        sk_X509_free(untrusted);
        X509_STORE_free(store);
        X509_free(xroot);
        X509_free(xinter);
        X509_free(xleaf);
    }
};

const orvtest::Name kRootName = orvtest::dn({{"O", "Bench PKI"}, {"CN", "Bench Root"}});
const orvtest::Name kInterName = orvtest::dn({{"O", "Bench PKI"}, {"CN", "Bench Intermediate"}});

template <class Method>
std::unique_ptr<ORVValidator> makeValidator(const orvbench::Plugin& plugin, const Path& p) {
    Method method;
    auto trust = std::make_unique<ORVMemoryDataSource>();
    (void)trust->addCertificate(ORVASNCBuffer(p.rootDer));
    method.getTrustPointList().insert(std::move(trust));
    auto certs = std::make_unique<ORVMemoryDataSource>();
    (void)certs->addCertificate(ORVASNCBuffer(p.interDer));
    method.getCertDSList().insert(std::move(certs));
    return plugin.validator(method);
}

// rootExtensions, interExtensions and leafExtensions are added to the usual CA and end-entity
// templates.
std::unique_ptr<Path> makePath(const orvbench::Plugin& plugin,
                               const std::vector<orvtest::Extension>& rootExtensions,
                               const std::vector<orvtest::Extension>& interExtensions,
                               const std::vector<orvtest::Extension>& leafExtensions) {
    const auto& rootKey = orvtest::pooledEc(0);
    const auto& interKey = orvtest::pooledEc(1);
    auto p = std::make_unique<Path>();
    auto root = orvtest::caCert(kRootName, rootKey);
    for (const auto& e : rootExtensions)
        root.add(e);
    auto inter = orvtest::caCert(kInterName, interKey, &rootKey, kRootName, 0);
    for (const auto& e : interExtensions)
        inter.add(e);
    auto leaf = orvtest::endEntityCert(orvtest::dn({{"O", "Bench PKI"}, {"CN", "Bench Leaf"}}),
                                       orvtest::pooledEc(2), interKey, kInterName);
    leaf.add(ext::extendedKeyUsage({"1.3.6.1.5.5.7.3.1"}));
    for (const auto& e : leafExtensions)
        leaf.add(e);
    p->rootDer = orvtest::makeCert(root);
    p->interDer = orvtest::makeCert(inter);
    p->leafDer = orvtest::makeCert(leaf);

    p->leaf = decode(p->leafDer);
    p->chain.push_back(decode(p->rootDer));
    p->chain.push_back(decode(p->interDer));
    p->chain.push_back(decode(p->leafDer));
    p->x509 = makeValidator<ORVVALMethod::X509>(plugin, *p);
    p->pkix = makeValidator<ORVVALMethod::PKIX>(plugin, *p);

    p->xroot = parse(p->rootDer);
    p->xinter = parse(p->interDer);
    p->xleaf = parse(p->leafDer);
    p->store = X509_STORE_new();
    p->untrusted = sk_X509_new_null();
    if (!p->store || !p->untrusted || X509_STORE_add_cert(p->store, p->xroot) != 1 ||
        !sk_X509_push(p->untrusted, p->xinter))
        throw orvtest::FixtureError("OpenSSL setup");
    return p;
}

// An intermediate permitting subtrees DNS subtrees and an end entity with as many names, name
// i inside subtree i.
std::unique_ptr<Path> makeConstrainedPath(const orvbench::Plugin& plugin, size_t count) {
    GeneralNames permitted, names;
    for (size_t i = 0; i < count; ++i) {
        const std::string zone = "zone" + std::to_string(i) + ".bench.test";
        permitted.push_back(GeneralName::dns(zone));
        names.push_back(GeneralName::dns("host." + zone));
    }
    return makePath(plugin, {}, {ext::nameConstraints(permitted, {})},
                    {ext::subjectAltName(names)});
}

std::unique_ptr<Path> makePolicyPath(const orvbench::Plugin& plugin, size_t count) {
    std::vector<std::string> policies;
    for (size_t i = 0; i < count; ++i)
        policies.push_back("2.999.42." + std::to_string(i + 1));
    const auto cp = ext::certificatePolicies(policies, true);
    return makePath(plugin, {cp}, {cp}, {cp});
}

// --- the measured operations ---

void runChain(benchmark::State& state, ORVValidator& validator, const Path& p, int32_t expected) {
    for (auto _ : state) {
        const int32_t status = validator.validateCertificateChain(p.chain);
        if (status != expected)
            return state.SkipWithError(
                ("validateCertificateChain: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

void runVerify(benchmark::State& state, ORVValidator& validator, const Path& p) {
    for (auto _ : state) {
        const int32_t status = validator.validateCertificate(*p.leaf, nullptr);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificate: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

// X509_verify_cert on leaf with the path's store; expectOk tells which verdict is expected.
bool openSSLVerify(const Path& p, X509* leaf, STACK_OF(X509) * untrusted, unsigned long flags,
                   bool expectOk, std::string& why) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, p.store, leaf, untrusted) != 1) {
        X509_STORE_CTX_free(ctx);
        why = "X509_STORE_CTX_init";
        return false;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(kNow));
    if (flags)
        X509_VERIFY_PARAM_set_flags(param, flags);
    const bool ok = X509_verify_cert(ctx) == 1;
    why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    return ok == expectOk;
}

void runOpenSSL(benchmark::State& state, const Path& p, unsigned long flags, bool expectOk) {
    std::string why;
    for (auto _ : state)
        if (!openSSLVerify(p, p.xleaf, p.untrusted, flags, expectOk, why))
            return state.SkipWithError(("X509_verify_cert: " + why).c_str());
}

void runOpenSSLFromDer(benchmark::State& state, const Path& p) {
    std::string why;
    for (auto _ : state) {
        X509* leaf = parse(p.leafDer);
        X509* inter = parse(p.interDer);
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        const bool ok = untrusted && sk_X509_push(untrusted, inter) &&
                        openSSLVerify(p, leaf, untrusted, 0, true, why);
        sk_X509_free(untrusted);
        X509_free(inter);
        X509_free(leaf);
        if (!ok)
            return state.SkipWithError(("X509_verify_cert from DER: " + why).c_str());
    }
}

// Seconds per iteration of a's fastest repetition over b's, with an upper bound on the ratio.
void printUpperBound(const orvbench::IterationTimeReporter& r, const char* label,
                     const std::string& a, const std::string& b, double bound) {
    const double ta = r.fastestPerIteration(a), tb = r.fastestPerIteration(b);
    if (ta <= 0 || tb <= 0) {
        std::printf("%-28s not measured (filtered out or failed)\n", label);
        return;
    }
    std::printf("%-28s %10.1f us / %10.1f us = %5.3f", label, ta * 1e6, tb * 1e6, ta / tb);
    if (bound > 0)
        std::printf("  (target <= %.2f: %s)", bound, ta / tb <= bound ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
#ifndef ORV_PELTRIX_PATH
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_pkix was built without the validation plug-in\n");
    return 1;
#else
    orvbench::Plugin plugin;
    if (!plugin.load(ORV_PELTRIX_PATH))
        return 1;
    ORVCMSGlobal::instance().pinClock(kNow);

    std::vector<std::unique_ptr<Path>> paths;
    const Path& plain = *paths.emplace_back(makePath(plugin, {}, {}, {}));
    const Path& nc1000 = *paths.emplace_back(makeConstrainedPath(plugin, 1000));
    const Path& nc10000 = *paths.emplace_back(makeConstrainedPath(plugin, 10000));
    const Path& policies = *paths.emplace_back(makePolicyPath(plugin, 100));
    std::printf("certificates: end entity with 1,000 names %zu bytes, with 10,000 names %zu "
                "bytes; intermediate with 10,000 subtrees %zu bytes\n",
                nc1000.leafDer.size(), nc10000.leafDer.size(), nc10000.interDer.size());

    using benchmark::kMicrosecond;
    auto reg = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(kMicrosecond);
    };
    reg("method/x509", [&](benchmark::State& s) { runChain(s, *plain.x509, plain, 0); });
    reg("method/pkix", [&](benchmark::State& s) { runChain(s, *plain.pkix, plain, 0); });
    reg("methodVerify/x509", [&](benchmark::State& s) { runVerify(s, *plain.x509, plain); });
    reg("methodVerify/pkix", [&](benchmark::State& s) { runVerify(s, *plain.pkix, plain); });
    orvbench::registerPair(
        "nc1000", [&](benchmark::State& s) { runChain(s, *nc1000.pkix, nc1000, 0); },
        [&](benchmark::State& s) { runOpenSSL(s, nc1000, 0, true); }, kMicrosecond);
    reg("nc1000/opensslDER", [&](benchmark::State& s) { runOpenSSLFromDer(s, nc1000); });
    orvbench::registerPair(
        "nc10000",
        [&](benchmark::State& s) {
            runChain(s, *nc10000.pkix, nc10000, orvval::NAME_NOT_PERMITTED);
        },
        [&](benchmark::State& s) { runOpenSSL(s, nc10000, 0, false); }, kMicrosecond);
    orvbench::registerPair(
        "policies100", [&](benchmark::State& s) { runChain(s, *policies.pkix, policies, 0); },
        [&](benchmark::State& s) { runOpenSSL(s, policies, X509_V_FLAG_POLICY_CHECK, true); },
        kMicrosecond);

    char repetitions[] = "--benchmark_repetitions=10";
    std::vector<char*> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i)
        repetitionsGiven =
            repetitionsGiven || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!repetitionsGiven)
        args.push_back(repetitions);
    orvbench::BenchmarkArguments arguments(static_cast<int>(args.size()), args.data());
    arguments.initialize();
    if (arguments.reportUnrecognized())
        return 1;
    orvbench::RatioReporter reporter({14, benchmark::kMicrosecond, 10, 1, 6, true});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nPKIX against X509 on the same three-certificate chain:\n");
    printUpperBound(reporter, "chain: pkix / x509", "method/pkix", "method/x509", 1.10);
    printUpperBound(reporter, "verify: pkix / x509", "methodVerify/pkix", "methodVerify/x509",
                    1.10);
    std::printf("\nName constraints and policies against OpenSSL (OpenSSL's time over ours):\n");
    reporter.printRatio("nc1000", 1.0);
    reporter.printRatio("nc10000", 0);
    printUpperBound(reporter, "nc10000 / nc1000 (ours)", "nc10000/orv", "nc1000/orv", 10.0);
    printUpperBound(reporter, "nc1000: opensslDER / ours", "nc1000/opensslDER", "nc1000/orv", 0);
    reporter.printRatio("policies100", 0);
    printUpperBound(reporter, "policies100 / plain (pkix)", "policies100/orv", "method/pkix", 0);
    std::printf("(the comparison bound of ours: %llu per certificate)\n",
                static_cast<unsigned long long>(kComparisonBound));

    paths.clear(); // the validators before the library
    plugin.unload();
    return 0;
#endif
}
