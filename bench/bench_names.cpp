// Host-name matching against a certificate with 1,000 dNSName entries: the toolkit's
// ORVIdentityMatcher against OpenSSL's X509_check_host, in the same run, on the same
// certificate.
//
// Both sides start from a certificate decoded beforehand (ORVASNx509Certificate::read,
// d2i_X509) and take the reference name as text in every iteration, so each iteration parses
// the name and reads the subjectAltName extension again (OpenSSL decodes it in X509_check_host,
// ours walks its DER in place). Three cases:
//   last      the name is the last of the 1,000 entries
//   none      no entry matches (every entry is compared)
//   wildcard  the last entry is a wildcard covering the name (the public suffix list is asked)
// Target: ours under 50 us per match in every case; the summary also prints OpenSSL's time over
// ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <openssl/x509v3.h>

#include "asnx509.h"
#include "benchsupport.h"
#include "orvfixtures.h"
#include "orvidentity.h"
#include "orvpublicsuffix.h"

namespace {

constexpr size_t kEntries = 1000;
constexpr double kTargetMicroseconds = 50.0;

struct Fixture {
    orvtest::Bytes der;
    ORVASNx509Certificate ours;
    orvtest::X509Ptr theirs;
    ORVPublicSuffixList suffixes;
};

// host0.example.com ... and, last, the wildcard *.shop.example.com.
std::unique_ptr<Fixture> buildFixture() {
    auto f = std::make_unique<Fixture>();
    orvtest::GeneralNames names;
    for (size_t i = 0; i + 1 < kEntries; ++i)
        names.push_back(orvtest::GeneralName::dns("host" + std::to_string(i) + ".example.com"));
    names.push_back(orvtest::GeneralName::dns("*.shop.example.com"));
    const auto issuer = orvtest::dn({{"CN", "Bench Names CA"}});
    auto tmpl = orvtest::endEntityCert(orvtest::dn({{"CN", "host0.example.com"}}),
                                       orvtest::pooledEc(1), orvtest::pooledEc(0), issuer);
    tmpl.add(orvtest::ext::subjectAltName(names));
    f->der = orvtest::makeCert(tmpl);
    if (f->ours.read(ORVASNCBuffer(f->der)) != 0)
        return nullptr;
    f->theirs = orvtest::parseCert(f->der);
    return f;
}

struct Case {
    const char* name;
    std::string reference;
    bool matches;
};

void matchOurs(benchmark::State& state, const Fixture& f, const Case& c) {
    const ORVIdentityMatcher matcher(f.suffixes);
    for (auto _ : state) {
        const bool matched = matcher.matches(f.ours, ORVReferenceIdentity::dnsName(c.reference));
        if (matched != c.matches) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(matched);
    }
}

void matchOpenSSL(benchmark::State& state, const Fixture& f, const Case& c) {
    for (auto _ : state) {
        const bool matched = X509_check_host(f.theirs.get(), c.reference.data(), c.reference.size(),
                                             0, nullptr) == 1;
        if (matched != c.matches) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(matched);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::unique_ptr<Fixture> f;
    try {
        f = buildFixture();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setup failed: %s\n", e.what());
        return 1;
    }
    if (!f) {
        std::fprintf(stderr, "setup failed: the certificate does not decode\n");
        return 1;
    }
    std::printf("certificate: %zu bytes, %zu dNSName entries\n", f->der.size(), kEntries);

    static const Case cases[] = {
        {"last", "host998.example.com", true},
        {"none", "bank.example.net", false},
        {"wildcard", "cart.shop.example.com", true},
    };
    for (const Case& c : cases) {
        const Fixture& fx = *f;
        orvbench::registerPair(
            c.name, [&fx, &c](benchmark::State& s) { matchOurs(s, fx, c); },
            [&fx, &c](benchmark::State& s) { matchOpenSSL(s, fx, c); }, benchmark::kMicrosecond);
    }

    orvbench::BenchmarkArguments args(argc, argv);
    args.initialize();
    if (args.reportUnrecognized())
        return 2;
    orvbench::RatioReporter reporter({.nameWidth = 9,
                                      .unit = benchmark::kMicrosecond,
                                      .timeWidth = 8,
                                      .timePrecision = 2,
                                      .ratioWidth = 5});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nHost-name matching against %zu dNSName entries:\n", kEntries);
    for (const Case& c : cases) {
        reporter.printRatio(c.name, 0);
        const double ours = reporter.perIteration(std::string(c.name) + orvbench::kOurs);
        if (ours > 0)
            std::printf("%-9s ours %.2f us (target < %.0f us: %s)\n", c.name, ours * 1e6,
                        kTargetMicroseconds, ours * 1e6 < kTargetMicroseconds ? "met" : "MISSED");
    }
    return 0;
}
