// Decoding a typical certificate: the toolkit against OpenSSL, in the same run.
//
// The certificate is made by the fixture builder: RSA-2048, v3, nine extensions of the kinds
// a server certificate carries. Each case is measured both ways; the summary prints
// OpenSSL's time over ours (above 1: ours is faster).
//   decode             ORVASNx509Certificate::read           vs d2i_X509 + X509_free
//   decode+subject     ... + getRFC2253String(subject)       vs ... + X509_NAME_print_ex (RFC 2253)
//   decode+extensions  ... + decoding every extension value  vs ... + X509_get_extension_flags
//   decode+publickey   ... + publicKey()                     vs ... + X509_get0_pubkey
//
// OpenSSL's d2i_X509 does more than parse the structure: it also turns the public key into a
// key object and parses the extension values it knows (and hashes the certificate for its
// extension cache). Ours parses the key on first use and extension values on request; the
// last two cases give ours the like work, so that the figures can be read both ways.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "asnutility.h"
#include "asnx509ext.h"
#include "orvfixtures.h"
#include "orvkry.h"

namespace {

using orvtest::Bytes;

// Collects the time per iteration of every benchmark, and prints ours against OpenSSL's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            Total& t = m_totals[r.benchmark_name()];
            t.seconds += r.real_accumulated_time;
            t.iterations += static_cast<double>(r.iterations);
        }
    }
    // Seconds per iteration, or a negative value when the benchmark did not run.
    double perIteration(const std::string& name) const {
        auto it = m_totals.find(name);
        return it == m_totals.end() ? -1.0 : it->second.seconds / it->second.iterations;
    }
    // One line per case: "<case>/orv" against "<case>/openssl", and whether OpenSSL's time
    // over ours reaches the target (none when target is 0).
    void printRatio(const std::string& cases, double target) const {
        const double ours = perIteration(cases + "/orv");
        const double theirs = perIteration(cases + "/openssl");
        if (ours <= 0 || theirs <= 0) {
            std::printf("%-22s not measured (filtered out or failed)\n", cases.c_str());
            return;
        }
        const double ratio = theirs / ours;
        std::printf("%-22s ours %10.0f ns  OpenSSL %10.0f ns  OpenSSL/ours %6.2fx", cases.c_str(),
                    ours * 1e9, theirs * 1e9, ratio);
        if (target > 0)
            std::printf("  (target >= %.1fx: %s)", target, ratio >= target ? "met" : "MISSED");
        std::printf("\n");
    }

private:
    struct Total {
        double seconds = 0;
        double iterations = 0;
    };
    std::map<std::string, Total> m_totals;
};

// Google Benchmark arguments, with a short default measuring time unless one is given.
std::vector<char*> withDefaultMinTime(int argc, char** argv, char* minTime) {
    std::vector<char*> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    if (!given) args.push_back(minTime);
    return args;
}

Bytes typicalCertificate() {
    using namespace orvtest;
    const Key& subject = pooledRsa(0);
    const Key& issuer = pooledRsa(1);
    CertSpec spec;
    spec.subject = dn({{"C", "DE"}, {"ST", "Bayern"}, {"L", "M\xc3\xbcnchen"},
                       {"O", "Example Services GmbH"}, {"CN", "www.example.com"}});
    spec.issuer = dn({{"C", "DE"}, {"O", "Example Trust"}, {"CN", "Example Issuing CA 2"}});
    spec.serial = fromHex("4f1e2d3c4b5a69788796a5b4c3d2e1f0");
    spec.subjectKey = &subject;
    spec.issuerKey = &issuer;
    spec.add(ext::basicConstraints(false, std::nullopt, true))
        .add(ext::keyUsage(kuDigitalSignature | kuKeyEncipherment))
        .add(ext::extendedKeyUsage({"serverAuth", "clientAuth"}))
        .add(ext::subjectAltName({GeneralName::dns("www.example.com"),
                                  GeneralName::dns("example.com"),
                                  GeneralName::dns("api.example.com")}))
        .add(ext::subjectKeyIdentifier(subject))
        .add(ext::authorityKeyIdentifier(issuer))
        .add(ext::crlDistributionPoints(
            {DistPoint{{GeneralName::uri("http://crl.example.com/issuing2.crl")}, {}, 0, {}}}))
        .add(ext::authorityInfoAccess({"http://ocsp.example.com"},
                                      {"http://ca.example.com/issuing2.cer"}))
        .add(ext::certificatePolicies(std::vector<std::string>{"2.23.140.1.2.2", "1.3.6.1.4.1.99999.1.1"}));
    return makeCert(spec);
}

template <class T> int decodeValue(const ORVASNCBuffer& der) {
    T value;
    return value.read(der);
}

// Decodes the value of every extension of the kinds the benchmark certificate carries.
int decodeExtensionValues(const ORVASNx509Certificate& cert) {
    struct Kind {
        const unsigned long* oid;
        int arcs;
        int (*decode)(const ORVASNCBuffer&);
    };
#define ORV_KIND(name, type) \
    Kind { ORVASNOID::VALUE_##name, orvOidArcs(ORVASNOID::VALUE_##name), &decodeValue<type> }
    static constexpr Kind kinds[] = {
        ORV_KIND(BasicConstraints, ORVASNXBasicConstraints),
        ORV_KIND(KeyUsage, ORVASNXKeyUsage),
        ORV_KIND(ExtendedKeyUsage, ORVASNSequenceOf<ORVASNObjectID>),
        ORV_KIND(SubjectAlternativeName, ORVASNGeneralNames),
        ORV_KIND(SubjectKeyIdentifier, ORVASNOctetString),
        ORV_KIND(AuthorityKeyIdentifier, ORVASNXAuthorityKeyID),
        ORV_KIND(CRLDistributionPoints, ORVASNCRLDistributionPoints),
        ORV_KIND(AuthorityInfoAccess, ORVASNAuthorityInfoAccess),
        ORV_KIND(CertificatePolicies, ORVASNSequenceOf<ORVASNPolicyInformation>),
    };
#undef ORV_KIND
    const ORVASNx509Extensions& exts = cert.tbsCertificate.extensions.get();
    for (int i = 0; i < exts.get_child_count(); ++i) {
        const ORVASNx509Extension& e = *exts.get_child(i);
        ORVASNCBuffer value;
        if (int rc = e.extnValue.get_value(value)) return rc;
        for (const Kind& k : kinds)
            if (e.extnID.is_equal(k.oid, k.arcs)) {
                if (int rc = k.decode(value)) return rc;
                break;
            }
    }
    return 0;
}

X509* opensslDecode(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

constexpr unsigned long kOpensslRfc2253Utf8 = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;

std::string opensslSubject(X509* x) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, kOpensslRfc2253Utf8);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

// The subject text both ways, to show that the "decode+subject" case does like work.
void printSubjects(const Bytes& der) {
    ORVASNx509Certificate cert;
    X509* x = opensslDecode(der);
    if (cert.read(ORVASNCBuffer(der)) == 0 && x)
        std::printf("subject, ours:    %s\nsubject, OpenSSL: %s\n",
                    ORVASNUtility::getRFC2253String(cert.tbsCertificate.subject, false, 5).c_str(),
                    opensslSubject(x).c_str());
    X509_free(x);
}

void registerBenchmarks(const Bytes& der) {
    const ORVASNCBuffer in(der);

    benchmark::RegisterBenchmark("decode/orv", [in](benchmark::State& state) {
        for (auto _ : state) {
            ORVASNx509Certificate cert;
            if (cert.read(in) != 0) return state.SkipWithError("certificate does not decode");
            benchmark::DoNotOptimize(cert.tbsCertificate.serialNumber.get_content().data());
        }
    });
    benchmark::RegisterBenchmark("decode/openssl", [&der](benchmark::State& state) {
        for (auto _ : state) {
            X509* x = opensslDecode(der);
            if (!x) return state.SkipWithError("d2i_X509 failed");
            benchmark::DoNotOptimize(x);
            X509_free(x);
        }
    });

    benchmark::RegisterBenchmark("decode+subject/orv", [in](benchmark::State& state) {
        for (auto _ : state) {
            ORVASNx509Certificate cert;
            if (cert.read(in) != 0) return state.SkipWithError("certificate does not decode");
            ORVString text = ORVASNUtility::getRFC2253String(cert.tbsCertificate.subject, false, 5);
            benchmark::DoNotOptimize(text.c_str());
        }
    });
    benchmark::RegisterBenchmark("decode+subject/openssl", [&der](benchmark::State& state) {
        for (auto _ : state) {
            X509* x = opensslDecode(der);
            if (!x) return state.SkipWithError("d2i_X509 failed");
            std::string text = opensslSubject(x);
            benchmark::DoNotOptimize(text.data());
            X509_free(x);
        }
    });

    benchmark::RegisterBenchmark("decode+extensions/orv", [in](benchmark::State& state) {
        for (auto _ : state) {
            ORVASNx509Certificate cert;
            if (cert.read(in) != 0 || decodeExtensionValues(cert) != 0)
                return state.SkipWithError("certificate or extension does not decode");
        }
    });
    benchmark::RegisterBenchmark("decode+extensions/openssl", [&der](benchmark::State& state) {
        for (auto _ : state) {
            X509* x = opensslDecode(der);
            if (!x) return state.SkipWithError("d2i_X509 failed");
            benchmark::DoNotOptimize(X509_get_extension_flags(x));
            X509_free(x);
        }
    });

    benchmark::RegisterBenchmark("decode+publickey/orv", [in](benchmark::State& state) {
        for (auto _ : state) {
            ORVASNx509Certificate cert;
            if (cert.read(in) != 0) return state.SkipWithError("certificate does not decode");
            benchmark::DoNotOptimize(cert.publicKey().get());
        }
    });
    benchmark::RegisterBenchmark("decode+publickey/openssl", [&der](benchmark::State& state) {
        for (auto _ : state) {
            X509* x = opensslDecode(der);
            if (!x) return state.SkipWithError("d2i_X509 failed");
            benchmark::DoNotOptimize(X509_get0_pubkey(x));
            X509_free(x);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    char minTime[] = "--benchmark_min_time=0.3";
    std::vector<char*> args = withDefaultMinTime(argc, argv, minTime);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

    const Bytes der = typicalCertificate();
    std::printf("certificate: %zu bytes, RSA-2048, v3, 9 extensions\n", der.size());
    printSubjects(der);
    registerBenchmarks(der);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOpenSSL time / ours (higher is better for ours):\n");
    reporter.printRatio("decode", 1.0);
    reporter.printRatio("decode+subject", 1.0);
    reporter.printRatio("decode+extensions", 1.0);
    reporter.printRatio("decode+publickey", 0);
    benchmark::Shutdown();
    return 0;
}
