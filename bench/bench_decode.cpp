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
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "asnutility.h"
#include "asnx509ext.h"
#include "benchsupport.h"
#include "orvfixtures.h"
#include "orvkry.h"

namespace {

using orvtest::Bytes;

Bytes typicalCertificate() {
    using namespace orvtest;
    const Key& subject = pooledRsa(0);
    const Key& issuer = pooledRsa(1);
    CertTemplate tmpl;
    tmpl.subject = dn({{"C", "DE"},
                       {"ST", "Bayern"},
                       {"L", "M\xc3\xbcnchen"},
                       {"O", "Example Services GmbH"},
                       {"CN", "www.example.com"}});
    tmpl.issuer = dn({{"C", "DE"}, {"O", "Example Trust"}, {"CN", "Example Issuing CA 2"}});
    tmpl.serial = fromHex("4f1e2d3c4b5a69788796a5b4c3d2e1f0");
    tmpl.subjectKey = &subject;
    tmpl.issuerKey = &issuer;
    tmpl.add(ext::basicConstraints(false, std::nullopt, true))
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
        .add(ext::certificatePolicies(
            std::vector<std::string>{"2.23.140.1.2.2", "1.3.6.1.4.1.99999.1.1"}));
    return makeCert(tmpl);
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
#define ORV_KIND(name, type)                                                                       \
    Kind {                                                                                         \
        ORVASNOID::VALUE_##name, orvOidArcs(ORVASNOID::VALUE_##name), &decodeValue<type>           \
    }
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
        if (int rc = e.extnValue.get_value(value))
            return rc;
        for (const Kind& k : kinds)
            if (e.extnID.is_equal(k.oid, k.arcs)) {
                if (int rc = k.decode(value))
                    return rc;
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

// Ours, one iteration: decode the certificate, then work(cert), which returns false when it
// fails. Either failure stops the benchmark with the message given.
template <class Work> auto oursDecoding(ORVASNCBuffer in, const char* failure, Work work) {
    return [in, failure, work](benchmark::State& state) {
        for (auto _ : state) {
            ORVASNx509Certificate cert;
            if (cert.read(in) != 0 || !work(cert))
                return state.SkipWithError(failure);
        }
    };
}

// OpenSSL, one iteration: d2i_X509, then work(x), then X509_free.
template <class Work> auto opensslDecoding(const Bytes& der, Work work) {
    return [&der, work](benchmark::State& state) {
        for (auto _ : state) {
            X509* x = opensslDecode(der);
            if (!x)
                return state.SkipWithError("d2i_X509 failed");
            work(x);
            X509_free(x);
        }
    };
}

void registerBenchmarks(const Bytes& der) {
    const ORVASNCBuffer in(der);
    constexpr const char* notDecoding = "certificate does not decode";

    const auto ourSerial = [](ORVASNx509Certificate& cert) {
        benchmark::DoNotOptimize(cert.tbsCertificate.serialNumber.get_content().data());
        return true;
    };
    orvbench::registerPair("decode", oursDecoding(in, notDecoding, ourSerial),
                           opensslDecoding(der, [](X509* x) { benchmark::DoNotOptimize(x); }));

    const auto ourSubject = [](ORVASNx509Certificate& cert) {
        ORVString text = ORVASNUtility::getRFC2253String(cert.tbsCertificate.subject, false, 5);
        benchmark::DoNotOptimize(text.c_str());
        return true;
    };
    const auto theirSubject = [](X509* x) {
        std::string text = opensslSubject(x);
        benchmark::DoNotOptimize(text.data());
    };
    orvbench::registerPair("decode+subject", oursDecoding(in, notDecoding, ourSubject),
                           opensslDecoding(der, theirSubject));

    const auto ourExtensions = [](ORVASNx509Certificate& cert) {
        return decodeExtensionValues(cert) == 0;
    };
    const auto theirExtensions = [](X509* x) {
        benchmark::DoNotOptimize(X509_get_extension_flags(x));
    };
    orvbench::registerPair(
        "decode+extensions",
        oursDecoding(in, "certificate or extension does not decode", ourExtensions),
        opensslDecoding(der, theirExtensions));

    const auto ourKey = [](ORVASNx509Certificate& cert) {
        benchmark::DoNotOptimize(cert.publicKey().get());
        return true;
    };
    const auto theirKey = [](X509* x) { benchmark::DoNotOptimize(X509_get0_pubkey(x)); };
    orvbench::registerPair("decode+publickey", oursDecoding(in, notDecoding, ourKey),
                           opensslDecoding(der, theirKey));
}

} // namespace

int main(int argc, char** argv) {
    orvbench::BenchmarkArguments args(argc, argv);
    args.initialize();
    if (args.reportUnrecognized())
        return 1;

    const Bytes der = typicalCertificate();
    std::printf("certificate: %zu bytes, RSA-2048, v3, 9 extensions\n", der.size());
    printSubjects(der);
    registerBenchmarks(der);

    orvbench::RatioReporter reporter({.nameWidth = 22, .unit = benchmark::kNanosecond});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOpenSSL time / ours (higher is better for ours):\n");
    reporter.printRatio("decode", 1.0);
    reporter.printRatio("decode+subject", 1.0);
    reporter.printRatio("decode+extensions", 1.0);
    reporter.printRatio("decode+publickey", 0);
    benchmark::Shutdown();
    return 0;
}
