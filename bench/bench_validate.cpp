// Validating a three-certificate path (root, intermediate, end entity): the plug-in's native
// validator, loaded by path through the library manager as a host loads it, against OpenSSL's
// X509_verify_cert and against the bare cost of the path's two signature verifications, in the
// same run. One chain of RSA-2048 keys and one of ECDSA P-256 keys, both signed with SHA-256.
//
// Per chain ("rsa2048", "p256"):
//   chain/orv        validateCertificateChain on the decoded path (the validator copies each
//                    certificate through DER, as it must, and validates from the anchor down)
//   verify/orv       validateCertificate on the end entity: the issuer comes from a certificate
//                    data source, the anchor from a trust-point data source; the factory's
//                    signature cache on (so both signatures are remembered after the first run)
//   firstSight/orv   verify/orv with the signature cache emptied before each validation
//   firstSightNewLeaf/orv firstSight/orv where each validation gets an end entity object it has
//                    never seen (decoded from the same DER before the timed loop): nothing the
//                    kept objects remember about the end entity helps, as with a new peer
//   repeat/orv       verify/orv with the cache holding only the intermediate's signature: a new
//                    end entity under a known intermediate, one signature verified
//   repeatNewLeaf/orv repeat/orv with an end entity object never seen, as firstSightNewLeaf
//   noSigCache/orv   verify/orv with the signature cache turned off
//   openssl          X509_verify_cert: X509_STORE holding the root, the intermediate untrusted,
//                    X509_V_FLAG_PARTIAL_CHAIN off, the time fixed by X509_VERIFY_PARAM_set_time;
//                    the X509 objects are parsed once, as a server keeps them
//   opensslDER       the same, with the end entity and the intermediate parsed from DER in the
//                    iteration (for comparison only: what OpenSSL pays when it, like the
//                    validator, starts from encoded certificates; the root stays in the store)
//   bare             EVP_DigestVerify of the intermediate's and the end entity's signatures,
//                    the issuer keys parsed beforehand
//   keyparse         d2i_PUBKEY of the two issuer keys (root and intermediate), which the
//                    validator parses once per call because it works on its own copies of the
//                    certificates; shows where the time above the bare cost goes
//   verify100k/orv   verify/orv with 100,000 unrelated certificates beside the intermediate in
//                    the certificate data source
//   verifyNoScopes/orv verify/orv with the plug-in built without its trace scopes
//                    (liborv7peltrix_notrace, loaded beside the other): the cost of the disabled
//                    trace is verify/orv over this one
//   verifyMasked/orv verify/orv with the trace enabled but every level masked out: the cost of
//                    an enabled trace that writes nothing
// Each benchmark runs 5 times (--benchmark_repetitions changes it) and counts its fastest run.
// The summary prints the ratios and the targets: at least as fast as OpenSSL, at most 15% above
// the bare signature cost, the 100k case within 10% of the plain one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "asnutility.h"
#include "asnx509.h"
#include "benchsupport.h"
#include "orvcmsglobal.h"
#include "orvfixtures.h"
#include "orvkry.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

constexpr int kMaxThreads = 8;

using orvtest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int64_t kNow = 1780272000; // 2026-06-01T00:00:00Z, inside every fixture's validity
constexpr size_t kDefaultUnrelated = 100000; // --unrelated=N changes it

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Collects the time per iteration of every run and prints the ratios of the summary. Each
// benchmark is repeated; its figure is the fastest repetition, the one least disturbed by
// whatever else the machine runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            const double perIteration = r.real_accumulated_time / static_cast<double>(r.iterations);
            auto [it, added] = m_fastest.emplace(r.run_name.function_name, perIteration);
            if (!added && perIteration < it->second)
                it->second = perIteration;
        }
    }
    // Seconds per iteration, or a negative value when not measured.
    double perIteration(const std::string& name) const {
        auto it = m_fastest.find(name);
        return it == m_fastest.end() ? -1.0 : it->second;
    }
    // Prints numerator/denominator against an upper bound (lower: a lower bound); a bound of 0
    // prints the ratio alone.
    void printRatio(const std::string& label, const std::string& numerator,
                    const std::string& denominator, double bound, bool lower) const {
        const double a = perIteration(numerator), b = perIteration(denominator);
        if (a <= 0 || b <= 0) {
            std::printf("  %-44s not measured (filtered out or failed)\n", label.c_str());
            return;
        }
        const double ratio = a / b;
        if (bound <= 0) {
            std::printf("  %-44s %9.2f us / %9.2f us = %5.3f\n", label.c_str(), a * 1e6, b * 1e6,
                        ratio);
            return;
        }
        const bool met = lower ? ratio >= bound : ratio <= bound;
        std::printf("  %-44s %9.2f us / %9.2f us = %5.3f  (target %s %.2f: %s)\n", label.c_str(),
                    a * 1e6, b * 1e6, ratio, lower ? ">=" : "<=", bound, met ? "met" : "MISSED");
    }

private:
    std::map<std::string, double> m_fastest;
};

// Adds the given flag unless a flag with the same name is on the command line already.
void addDefault(std::vector<char*>& args, char* flag) {
    const char* eq = std::strchr(flag, '=');
    const size_t length = eq ? static_cast<size_t>(eq - flag) : std::strlen(flag);
    for (size_t i = 1; i < args.size(); ++i)
        if (std::strncmp(args[i], flag, length) == 0)
            return;
    args.push_back(flag);
}

using orvbench::Plugin;

// One signature of the path as the bare verification sees it.
struct Signed {
    Bytes issuerSpki;
    Bytes tbs;
    Bytes signature;
    EVP_PKEY* issuerKey = nullptr; // owned
};

struct ChainFixture {
    std::string label;
    Bytes rootDer, interDer, leafDer;

    // ours
    std::unique_ptr<ORVASNx509Certificate> leaf;
    ORVASNCertificateContainer chain;       // root, intermediate, leaf
    std::unique_ptr<ORVValidator> plain;    // cert source: the intermediate
    std::unique_ptr<ORVValidator> crowded;  // cert source: the intermediate and the unrelated
    std::unique_ptr<ORVValidator> noScopes; // as plain, from the build without trace scopes
    std::unique_ptr<ORVValidator> uncached; // as plain, the signature cache off
    std::vector<std::unique_ptr<ORVValidator>> perThread; // duplicates of uncached, one a thread
    // A factory sharing plain's signature cache, and the cache entry of the intermediate's
    // signature under the root's key.
    std::unique_ptr<ORVKRYAlgorithmFactory> plainCache;
    ORVKRYSHA256 interEntry{};
    double crowdedLoadSeconds = 0;

    // OpenSSL
    X509* xroot = nullptr;
    X509* xinter = nullptr;
    X509* xleaf = nullptr;
    X509_STORE* store = nullptr;
    STACK_OF(X509) * untrusted = nullptr;

    // bare
    std::vector<Signed> signatures;

    ChainFixture() = default;
    ChainFixture(const ChainFixture&) = delete;
    ChainFixture& operator=(const ChainFixture&) = delete;
    ~ChainFixture() {
        // Validators first: their code lives in the plug-in.
        plain.reset();
        perThread.clear();
        uncached.reset();
        crowded.reset();
        noScopes.reset();
        sk_X509_free(untrusted);
        X509_STORE_free(store);
        X509_free(xroot);
        X509_free(xinter);
        X509_free(xleaf);
        for (Signed& s : signatures)
            EVP_PKEY_free(s.issuerKey);
    }
};

std::unique_ptr<ORVASNx509Certificate> decode(const Bytes& der) {
    auto cert = std::make_unique<ORVASNx509Certificate>();
    if (ORVASNUtility::setDEREncoding(ORVASNCBuffer(der), *cert) != 0)
        throw orvtest::FixtureError("the toolkit cannot decode a fixture certificate");
    return cert;
}

X509* parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

Signed signedPart(const Bytes& certDer, const Bytes& issuerSpki) {
    const std::vector<Bytes> parts = orvtest::splitSequence(certDer);
    Signed s;
    s.issuerSpki = issuerSpki;
    s.tbs = parts.at(0);
    const Bytes bits = orvtest::tlvContent(parts.at(2));
    s.signature.assign(bits.begin() + 1, bits.end()); // after the unused-bits octet
    const unsigned char* p = issuerSpki.data();
    s.issuerKey = d2i_PUBKEY(nullptr, &p, static_cast<long>(issuerSpki.size()));
    if (!s.issuerKey)
        throw orvtest::FixtureError("d2i_PUBKEY");
    return s;
}

std::unique_ptr<ORVValidator>
makeValidator(const Plugin& plugin, const ChainFixture& f,
              std::unique_ptr<ORVMemoryDataSource> certSource, bool signatureCache = true,
              std::unique_ptr<ORVKRYAlgorithmFactory>* cache = nullptr) {
    ORVVALMethod::X509 method;
    method.getKryAlgFactory().setSignatureCacheEnabled(signatureCache);
    if (cache)
        *cache = method.getKryAlgFactory().copy(); // copies share the cache
    auto trust = std::make_unique<ORVMemoryDataSource>();
    trust->addCertificate(ORVASNCBuffer(f.rootDer));
    method.getTrustPointList().insert(std::move(trust));
    certSource->addCertificate(ORVASNCBuffer(f.interDer));
    method.getCertDSList().insert(std::move(certSource));
    return plugin.validator(method);
}

std::unique_ptr<ChainFixture> buildChain(const std::string& label, const orvtest::Key& rootKey,
                                         const orvtest::Key& interKey, const orvtest::Key& leafKey,
                                         const Plugin& plugin, const Plugin* noScopes,
                                         const std::vector<ORVASNSharedBytes>& unrelated) {
    auto f = std::make_unique<ChainFixture>();
    f->label = label;
    const auto rootName = orvtest::dn({{"C", "ZZ"}, {"O", "Bench PKI"}, {"CN", "Bench Root"}});
    const auto interName =
        orvtest::dn({{"C", "ZZ"}, {"O", "Bench PKI"}, {"CN", "Bench Intermediate"}});
    f->rootDer = orvtest::makeCert(orvtest::caCert(rootName, rootKey));
    f->interDer = orvtest::makeCert(orvtest::caCert(interName, interKey, &rootKey, rootName, 0));
    auto leafTemplate = orvtest::endEntityCert(
        orvtest::dn({{"C", "ZZ"}, {"O", "Bench PKI"}, {"CN", "server.bench.test"}}), leafKey,
        interKey, interName);
    leafTemplate.add(orvtest::ext::basicConstraints(false))
        .add(orvtest::ext::subjectAltName({orvtest::GeneralName::dns("server.bench.test")}))
        .add(orvtest::ext::extendedKeyUsage({"1.3.6.1.5.5.7.3.1"}));
    f->leafDer = orvtest::makeCert(leafTemplate);

    f->leaf = decode(f->leafDer);
    f->chain.push_back(decode(f->rootDer));
    f->chain.push_back(decode(f->interDer));
    f->chain.push_back(decode(f->leafDer));
    f->plain =
        makeValidator(plugin, *f, std::make_unique<ORVMemoryDataSource>(), true, &f->plainCache);
    f->uncached = makeValidator(plugin, *f, std::make_unique<ORVMemoryDataSource>(), false);
    for (int i = 0; i < kMaxThreads; ++i)
        f->perThread.emplace_back(f->uncached->duplicate());
    if (noScopes)
        f->noScopes = makeValidator(*noScopes, *f, std::make_unique<ORVMemoryDataSource>());
    const auto t = Clock::now();
    auto crowd = std::make_unique<ORVMemoryDataSource>();
    for (const ORVASNSharedBytes& der : unrelated)
        crowd->addCertificate(der);
    f->crowdedLoadSeconds = secondsSince(t);
    f->crowded = makeValidator(plugin, *f, std::move(crowd));

    f->xroot = parse(f->rootDer);
    f->xinter = parse(f->interDer);
    f->xleaf = parse(f->leafDer);
    f->store = X509_STORE_new();
    f->untrusted = sk_X509_new_null();
    if (!f->xroot || !f->xinter || !f->xleaf || !f->store || !f->untrusted ||
        X509_STORE_add_cert(f->store, f->xroot) != 1 || !sk_X509_push(f->untrusted, f->xinter))
        throw orvtest::FixtureError("OpenSSL setup");

    f->signatures.push_back(signedPart(f->interDer, rootKey.spki()));
    f->signatures.push_back(signedPart(f->leafDer, interKey.spki()));
    const Signed& inter = f->signatures.front();
    const ORVASNx509Certificate& interCert = *f->chain[1];
    f->interEntry = ORVKRYSignatureCache::keyOf(
        orvkrySHA256(ORVASNCBuffer(inter.issuerSpki)),
        ORVKRYUtility::decodeSignatureAlgorithm(interCert.signatureAlgorithm),
        orvkrySHA256(ORVASNCBuffer(inter.tbs)), ORVASNCBuffer(inter.signature));
    return f;
}

// --- the measured operations ---

void runChain(benchmark::State& state, ChainFixture& f) {
    for (auto _ : state) {
        const int32_t status = f.plain->validateCertificateChain(f.chain);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificateChain: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

void runVerify(benchmark::State& state, ORVValidator& validator,
               const ORVASNx509Certificate& leaf) {
    for (auto _ : state) {
        const int32_t status = validator.validateCertificate(leaf, nullptr);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificate: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

// verify/orv with the signature cache holding nothing (first sight) or only the
// intermediate's signature (a repeat: the end entity is new, its issuers are not). The cache is
// set up inside the measured time, which only counts against us.
void runVerifyCached(benchmark::State& state, ChainFixture& f, bool intermediateCached) {
    ORVKRYSignatureCache& cache = f.plainCache->signatureCache();
    for (auto _ : state) {
        cache.clear();
        if (intermediateCached)
            cache.insert(f.interEntry);
        const int32_t status = f.plain->validateCertificate(*f.leaf, nullptr);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificate: " + ORVUtility::getErrorName(status).str()).c_str());
    }
    if (cache.size() != 2)
        state.SkipWithError("the signature cache did not take the path's two signatures");
}

// firstSight/orv or repeat/orv with a fresh end entity object in every iteration: a fixed
// number of iterations, each on its own copy decoded before the timed loop.
constexpr int kNewLeaves = 2000;
void runNewLeaf(benchmark::State& state, ChainFixture& f, bool intermediateCached) {
    std::vector<std::unique_ptr<ORVASNx509Certificate>> leaves;
    leaves.reserve(kNewLeaves);
    for (int i = 0; i < kNewLeaves; ++i)
        leaves.push_back(decode(f.leafDer));
    ORVKRYSignatureCache& cache = f.plainCache->signatureCache();
    size_t next = 0;
    for (auto _ : state) {
        cache.clear();
        if (intermediateCached)
            cache.insert(f.interEntry);
        const int32_t status = f.plain->validateCertificate(*leaves.at(next++), nullptr);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificate: " + ORVUtility::getErrorName(status).str()).c_str());
    }
}

// noSigCache/orv on several threads at once: through one validator, or through a duplicate
// of it on each thread. Every validation verifies both signatures.
void runThreads(benchmark::State& state, ChainFixture& f, bool shared) {
    ORVValidator& validator =
        shared ? *f.uncached : *f.perThread.at(static_cast<size_t>(state.thread_index()));
    for (auto _ : state) {
        const int32_t status = validator.validateCertificate(*f.leaf, nullptr);
        if (status != 0)
            return state.SkipWithError(
                ("validateCertificate: " + ORVUtility::getErrorName(status).str()).c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

void runVerifyMasked(benchmark::State& state, ChainFixture& f) {
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    size_t written = 0;
    trace->setCallbackSink([&written](const ORVTraceRecord&) { ++written; });
    const uint32_t levels = trace->getLevelMask();
    trace->setLevelMask(0);
    trace->setEnabled(true);
    runVerify(state, *f.plain, *f.leaf);
    trace->setEnabled(false);
    trace->setLevelMask(levels);
    trace->setStderrSink();
    if (written != 0)
        state.SkipWithError("records were written through a mask of 0");
}

void runOpenSSL(benchmark::State& state, ChainFixture& f) {
    for (auto _ : state) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        if (!ctx || X509_STORE_CTX_init(ctx, f.store, f.xleaf, f.untrusted) != 1) {
            X509_STORE_CTX_free(ctx);
            return state.SkipWithError("X509_STORE_CTX_init");
        }
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), static_cast<time_t>(kNow));
        const int ok = X509_verify_cert(ctx);
        const int error = X509_STORE_CTX_get_error(ctx);
        X509_STORE_CTX_free(ctx);
        if (ok != 1)
            return state.SkipWithError(X509_verify_cert_error_string(error));
    }
}

void runOpenSSLFromDer(benchmark::State& state, ChainFixture& f) {
    for (auto _ : state) {
        X509* leaf = parse(f.leafDer);
        X509* inter = parse(f.interDer);
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        bool ok = leaf && inter && untrusted && ctx && sk_X509_push(untrusted, inter) &&
                  X509_STORE_CTX_init(ctx, f.store, leaf, untrusted) == 1;
        if (ok) {
            X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), static_cast<time_t>(kNow));
            ok = X509_verify_cert(ctx) == 1;
        }
        X509_STORE_CTX_free(ctx);
        sk_X509_free(untrusted);
        X509_free(inter);
        X509_free(leaf);
        if (!ok)
            return state.SkipWithError("X509_verify_cert from DER");
    }
}

void runBare(benchmark::State& state, ChainFixture& f) {
    for (auto _ : state) {
        for (const Signed& s : f.signatures) {
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            const bool ok =
                md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, s.issuerKey) == 1 &&
                EVP_DigestVerify(md, s.signature.data(), s.signature.size(), s.tbs.data(),
                                 s.tbs.size()) == 1;
            EVP_MD_CTX_free(md);
            if (!ok)
                return state.SkipWithError("EVP_DigestVerify");
        }
    }
}

void runKeyParse(benchmark::State& state, ChainFixture& f) {
    for (auto _ : state) {
        for (const Signed& s : f.signatures) {
            const unsigned char* p = s.issuerSpki.data();
            EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(s.issuerSpki.size()));
            if (!key)
                return state.SkipWithError("d2i_PUBKEY");
            EVP_PKEY_free(key);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
#ifndef ORV_PELTRIX_PATH
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_validate was built without the validation plug-in\n");
    return 1;
#else
    size_t unrelatedCount = kDefaultUnrelated;
    std::string pluginPath = ORV_PELTRIX_PATH;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--unrelated=", 12) == 0)
            unrelatedCount = std::stoul(argv[i] + 12);
        else if (std::strncmp(argv[i], "--plugin=", 9) == 0)
            pluginPath = argv[i] + 9;
        else
            rest.push_back(argv[i]);
    }

    Plugin plugin;
    if (!plugin.load(pluginPath))
        return 1;
    Plugin noScopes;
#ifdef ORV_PELTRIX_NOTRACE_PATH
    if (!noScopes.load(ORV_PELTRIX_NOTRACE_PATH))
        return 1;
#endif
    const Plugin* noScopesPlugin = noScopes.loaded() ? &noScopes : nullptr;
    ORVCMSGlobal::instance().pinClock(kNow);

    const auto total = Clock::now();
    const std::vector<ORVASNSharedBytes> unrelated =
        orvbench::unrelatedCertificates(unrelatedCount);
    const double unrelatedSeconds = secondsSince(total);
    std::vector<std::unique_ptr<ChainFixture>> chains;
    chains.push_back(buildChain("rsa2048", orvtest::pooledRsa(0, 2048), orvtest::pooledRsa(1, 2048),
                                orvtest::pooledRsa(2, 2048), plugin, noScopesPlugin, unrelated));
    chains.push_back(buildChain("p256", orvtest::pooledEc(0, "P-256"),
                                orvtest::pooledEc(1, "P-256"), orvtest::pooledEc(2, "P-256"),
                                plugin, noScopesPlugin, unrelated));
    std::printf("setup: %zu unrelated certificates made in %.2f s, loaded in %.2f s (rsa2048) "
                "and %.2f s (p256); total %.2f s\n",
                unrelated.size(), unrelatedSeconds, chains[0]->crowdedLoadSeconds,
                chains[1]->crowdedLoadSeconds, secondsSince(total));

    for (auto& c : chains) {
        ChainFixture& f = *c;
        const std::string p = f.label + "/";
        benchmark::RegisterBenchmark((p + "chain/orv").c_str(),
                                     [&f](benchmark::State& s) { runChain(s, f); });
        benchmark::RegisterBenchmark((p + "verify/orv").c_str(), [&f](benchmark::State& s) {
            runVerify(s, *f.plain, *f.leaf);
        });
        benchmark::RegisterBenchmark((p + "firstSight/orv").c_str(),
                                     [&f](benchmark::State& s) { runVerifyCached(s, f, false); });
        benchmark::RegisterBenchmark((p + "firstSightNewLeaf/orv").c_str(),
                                     [&f](benchmark::State& s) { runNewLeaf(s, f, false); })
            ->Iterations(kNewLeaves);
        benchmark::RegisterBenchmark((p + "repeatNewLeaf/orv").c_str(), [&f](benchmark::State& s) {
            runNewLeaf(s, f, true);
        })->Iterations(kNewLeaves);
        benchmark::RegisterBenchmark((p + "repeat/orv").c_str(),
                                     [&f](benchmark::State& s) { runVerifyCached(s, f, true); });
        benchmark::RegisterBenchmark((p + "noSigCache/orv").c_str(), [&f](benchmark::State& s) {
            runVerify(s, *f.uncached, *f.leaf);
        });
        for (const bool shared : {false, true})
            benchmark::RegisterBenchmark(
                (p + (shared ? "threadsShared" : "threadsOwn")).c_str(),
                [&f, shared](benchmark::State& s) { runThreads(s, f, shared); })
                ->ThreadRange(1, kMaxThreads)
                ->UseRealTime();
        benchmark::RegisterBenchmark((p + "openssl").c_str(),
                                     [&f](benchmark::State& s) { runOpenSSL(s, f); });
        benchmark::RegisterBenchmark((p + "opensslDER").c_str(),
                                     [&f](benchmark::State& s) { runOpenSSLFromDer(s, f); });
        benchmark::RegisterBenchmark((p + "bare").c_str(),
                                     [&f](benchmark::State& s) { runBare(s, f); });
        benchmark::RegisterBenchmark((p + "keyparse").c_str(),
                                     [&f](benchmark::State& s) { runKeyParse(s, f); });
        benchmark::RegisterBenchmark((p + "verify100k/orv").c_str(), [&f](benchmark::State& s) {
            runVerify(s, *f.crowded, *f.leaf);
        });
        if (f.noScopes)
            benchmark::RegisterBenchmark(
                (p + "verifyNoScopes/orv").c_str(),
                [&f](benchmark::State& s) { runVerify(s, *f.noScopes, *f.leaf); });
        benchmark::RegisterBenchmark((p + "verifyMasked/orv").c_str(),
                                     [&f](benchmark::State& s) { runVerifyMasked(s, f); });
    }

    char minTime[] = "--benchmark_min_time=0.3";
    char repetitions[] = "--benchmark_repetitions=5";
    std::vector<char*> args = rest;
    addDefault(args, minTime);
    addDefault(args, repetitions);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (auto& c : chains) {
        const std::string p = c->label + "/";
        std::printf("\n%s (three certificates, SHA-256):\n", c->label.c_str());
        reporter.printRatio("OpenSSL / chain", p + "openssl", p + "chain/orv", 1.0, true);
        reporter.printRatio("OpenSSL / verify", p + "openssl", p + "verify/orv", 1.0, true);
        reporter.printRatio("chain / bare signatures", p + "chain/orv", p + "bare", 1.15, false);
        reporter.printRatio("verify / bare signatures", p + "verify/orv", p + "bare", 1.15, false);
        reporter.printRatio("verify, first sight / bare signatures", p + "firstSight/orv",
                            p + "bare", 1.10, false);
        reporter.printRatio("OpenSSL / verify, first sight", p + "openssl", p + "firstSight/orv",
                            1.0, true);
        reporter.printRatio("first sight, new end entity object / bare",
                            p + "firstSightNewLeaf/orv", p + "bare", 1.10, false);
        reporter.printRatio("OpenSSL / first sight, new end entity object", p + "openssl",
                            p + "firstSightNewLeaf/orv", 1.0, true);
        reporter.printRatio("OpenSSL / verify, intermediate cached", p + "openssl",
                            p + "repeat/orv", 1.8, true);
        reporter.printRatio("OpenSSL / intermediate cached, new end entity object", p + "openssl",
                            p + "repeatNewLeaf/orv", 1.8, true);
        reporter.printRatio("verify, signature cache off / bare signatures", p + "noSigCache/orv",
                            p + "bare", 1.10, false);
        reporter.printRatio("OpenSSL / verify, signature cache off", p + "openssl",
                            p + "noSigCache/orv", 1.0, true);
        reporter.printRatio("verify with 100k unrelated / verify", p + "verify100k/orv",
                            p + "verify/orv", 1.10, false);
        reporter.printRatio("key parsing (2x d2i_PUBKEY) / chain", p + "keyparse", p + "chain/orv",
                            0, false);
        const double rest = reporter.perIteration(p + "chain/orv") -
                            reporter.perIteration(p + "keyparse"),
                     bare = reporter.perIteration(p + "bare");
        if (rest > 0 && bare > 0)
            std::printf("  %-44s %9.2f us / %9.2f us = %5.3f\n", "(chain - key parsing) / bare",
                        rest * 1e6, bare * 1e6, rest / bare);
        reporter.printRatio("OpenSSL from DER / verify (for comparison)", p + "opensslDER",
                            p + "verify/orv", 0, false);
        reporter.printRatio("verify, trace disabled / no trace scopes", p + "verify/orv",
                            p + "verifyNoScopes/orv", 0, false);
        reporter.printRatio("verify, trace enabled but masked / disabled", p + "verifyMasked/orv",
                            p + "verify/orv", 0, false);
    }

    chains.clear(); // the validators before the libraries
    noScopes.unload();
    plugin.unload();
    return 0;
#endif
}
