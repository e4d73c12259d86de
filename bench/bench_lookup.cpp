// Looking certificates up by subject in a store of 100,000: the toolkit's in-memory data source
// against OpenSSL's X509_STORE, in the same run.
//
// The certificates share one Ed25519 issuer key and differ in subject and serial; they are made
// once from a template by rewriting its subject and re-signing (orvtest::resign). Both stores
// hold the same certificates. One iteration looks up the subject of one stored certificate,
// chosen in a fixed pseudo-random order, and checks that exactly one certificate is returned:
//   ours     ORVMemoryDataSource::lookupBySubject (the caller gets its own decoded copy)
//   OpenSSL  X509_STORE_CTX_get1_certs (the caller gets references to the stored objects)
// Two cases: "fromDER" decodes the query name from DER in the iteration on both sides, as a name
// taken off a certificate being processed would be (ORVASNx500Name::read, d2i_X509_NAME);
// "decoded" reuses names decoded beforehand. The summary prints OpenSSL's time over ours
// (target: at least 1, as fast as OpenSSL) and the setup times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "asnx509.h"
#include "benchsupport.h"
#include "orvfixtures.h"
#include "orvmemds.h"

namespace {

using orvtest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr size_t kDefaultCertificates = 100000; // --certificates=N changes it
constexpr size_t kQueries = 4096;               // distinct query names, visited in turn

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// DER of the subject of certificate i: O=Bench Org, OU=Unit <i / 1000>, CN=Subscriber <i>.
Bytes subjectDer(size_t i) {
    using namespace orvtest;
    auto rdn = [](const char* oid, const std::string& value) {
        return setOf({seq({derOid(oid), derUtf8(value)})});
    };
    return seq({rdn("2.5.4.10", "Bench Org"), rdn("2.5.4.11", "Unit " + std::to_string(i / 1000)),
                rdn("2.5.4.3", "Subscriber " + std::to_string(i))});
}

struct Fixture {
    std::vector<ORVASNSharedBytes> certs;
    std::vector<Bytes> queryNames; // DER
    std::unique_ptr<ORVMemoryDataSource> ours;
    X509_STORE* store = nullptr;
    double makeSeconds = 0, oursSeconds = 0, opensslSeconds = 0;

    ~Fixture() { X509_STORE_free(store); }
};

// The template's subject (field 5 of the TBS) and serial (field 1) replaced for certificate i.
Bytes makeVariant(const Bytes& templ, size_t i, const orvtest::Key& issuerKey) {
    return orvtest::resign(
        templ,
        [i](Bytes& tbs) {
            std::vector<Bytes> fields = orvtest::splitSequence(tbs);
            fields[1] = orvtest::derInteger(static_cast<int64_t>(i) + 1);
            fields[5] = subjectDer(i);
            tbs = orvtest::seq(fields);
        },
        issuerKey, orvtest::Digest::None);
}

std::unique_ptr<Fixture> buildFixture(size_t count) {
    auto f = std::make_unique<Fixture>();
    const orvtest::Key& issuerKey = orvtest::pooledEd25519(0);
    const orvtest::Key& subjectKey = orvtest::pooledEd25519(1);
    orvtest::CertTemplate tmpl;
    tmpl.subject = orvtest::dn({{"CN", "template"}});
    tmpl.issuer = orvtest::dn({{"O", "Bench Org"}, {"CN", "Bench Issuing CA"}});
    tmpl.subjectKey = &subjectKey;
    tmpl.issuerKey = &issuerKey;
    tmpl.add(orvtest::ext::basicConstraints(false))
        .add(orvtest::ext::keyUsage(orvtest::kuDigitalSignature))
        .add(orvtest::ext::subjectKeyIdentifier(subjectKey))
        .add(orvtest::ext::authorityKeyIdentifier(issuerKey))
        .add(orvtest::ext::subjectAltName({orvtest::GeneralName::dns("host.example.com")}));
    const Bytes templ = orvtest::makeCert(tmpl);

    auto t = Clock::now();
    f->certs.reserve(count);
    for (size_t i = 0; i < count; ++i)
        f->certs.push_back(
            std::make_shared<const std::vector<unsigned char>>(makeVariant(templ, i, issuerKey)));
    f->makeSeconds = secondsSince(t);

    // Query order: a fixed stride through the store, so lookups do not walk memory in order.
    for (size_t q = 0; q < kQueries; ++q)
        f->queryNames.push_back(subjectDer((q * 7919) % count));

    t = Clock::now();
    f->ours = std::make_unique<ORVMemoryDataSource>();
    for (const ORVASNSharedBytes& der : f->certs)
        f->ours->addCertificate(der);
    f->oursSeconds = secondsSince(t);

    // X509_STORE_add_cert sorts the store's object list again on every call, which makes
    // loading quadratic (20,000 certificates take about 40 s here). The store is therefore
    // filled the way add_cert fills it, an X509_OBJECT per certificate on its object list,
    // and the list sorted once; lookups then see the same store.
    t = Clock::now();
    f->store = X509_STORE_new();
    STACK_OF(X509_OBJECT)* objects = f->store ? X509_STORE_get0_objects(f->store) : nullptr;
    if (!objects)
        return nullptr;
    for (const ORVASNSharedBytes& der : f->certs) {
        const unsigned char* p = der->data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
        X509_OBJECT* obj = X509_OBJECT_new();
        const bool ok =
            x && obj && X509_OBJECT_set1_X509(obj, x) == 1 && sk_X509_OBJECT_push(objects, obj) > 0;
        X509_free(x); // the object holds its own reference
        if (!ok) {
            X509_OBJECT_free(obj);
            return nullptr;
        }
    }
    sk_X509_OBJECT_sort(objects);
    f->opensslSeconds = secondsSince(t);
    return f;
}

// --- ours ---

void lookupOurs(benchmark::State& state, Fixture& f, bool decodeName) {
    std::vector<std::unique_ptr<ORVASNx500Name>> decoded;
    if (!decodeName) {
        for (const Bytes& der : f.queryNames) {
            decoded.push_back(std::make_unique<ORVASNx500Name>());
            if (decoded.back()->read(ORVASNCBuffer(der)) != 0)
                return state.SkipWithError("name");
        }
    }
    size_t q = 0;
    for (auto _ : state) {
        std::unique_ptr<ORVASNCertificateContainer> found;
        if (decodeName) {
            ORVASNx500Name name;
            if (name.read(ORVASNCBuffer(f.queryNames[q])) != 0)
                return state.SkipWithError("name");
            found = f.ours->lookupBySubject(name);
        } else {
            found = f.ours->lookupBySubject(*decoded[q]);
        }
        if (found->size() != 1)
            return state.SkipWithError("not exactly one certificate found");
        benchmark::DoNotOptimize(found->front());
        q = (q + 1) % f.queryNames.size();
    }
}

// --- OpenSSL ---

void lookupOpenSSL(benchmark::State& state, Fixture& f, bool decodeName) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, f.store, nullptr, nullptr) != 1) {
        X509_STORE_CTX_free(ctx);
        return state.SkipWithError("X509_STORE_CTX_init");
    }
    std::vector<X509_NAME*> decoded;
    if (!decodeName) {
        for (const Bytes& der : f.queryNames) {
            const unsigned char* p = der.data();
            decoded.push_back(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
        }
    }
    size_t q = 0;
    for (auto _ : state) {
        X509_NAME* name = nullptr;
        if (decodeName) {
            const unsigned char* p = f.queryNames[q].data();
            name = d2i_X509_NAME(nullptr, &p, static_cast<long>(f.queryNames[q].size()));
        } else {
            name = decoded[q];
        }
        STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(ctx, name);
        const int n = found ? sk_X509_num(found) : 0;
        if (decodeName)
            X509_NAME_free(name);
        if (n != 1) {
            sk_X509_pop_free(found, X509_free);
            state.SkipWithError("not exactly one certificate found");
            break;
        }
        benchmark::DoNotOptimize(sk_X509_value(found, 0));
        sk_X509_pop_free(found, X509_free);
        q = (q + 1) % f.queryNames.size();
    }
    for (X509_NAME* n : decoded)
        X509_NAME_free(n);
    X509_STORE_CTX_free(ctx);
}

} // namespace

int main(int argc, char** argv) {
    size_t count = kDefaultCertificates;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--certificates=", 15) == 0)
            count = std::stoul(argv[i] + 15);
        else
            rest.push_back(argv[i]);
    }
    if (count == 0) {
        std::fprintf(stderr, "--certificates must be at least 1\n");
        return 2;
    }
    const auto total = Clock::now();
    std::unique_ptr<Fixture> f = buildFixture(count);
    if (!f) {
        std::fprintf(stderr, "setup failed: OpenSSL refused a certificate\n");
        return 1;
    }
    std::printf("setup: %zu certificates made in %.2f s; loaded into ours in %.2f s, "
                "into X509_STORE in %.2f s; total %.2f s\n",
                f->certs.size(), f->makeSeconds, f->oursSeconds, f->opensslSeconds,
                secondsSince(total));

    for (bool fromDer : {true, false}) {
        Fixture& fx = *f;
        orvbench::registerPair(
            fromDer ? "fromDER" : "decoded",
            [&fx, fromDer](benchmark::State& s) { lookupOurs(s, fx, fromDer); },
            [&fx, fromDer](benchmark::State& s) { lookupOpenSSL(s, fx, fromDer); },
            benchmark::kMicrosecond);
    }

    orvbench::BenchmarkArguments args(static_cast<int>(rest.size()), rest.data());
    args.initialize();
    orvbench::RatioReporter reporter({.nameWidth = 8,
                                      .unit = benchmark::kMicrosecond,
                                      .timeWidth = 8,
                                      .timePrecision = 3,
                                      .ratioWidth = 5});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nLookup by subject among %zu certificates:\n", f->certs.size());
    reporter.printRatio("fromDER", 1.0);
    reporter.printRatio("decoded", 1.0);
    return 0;
}
