// The revocation work of one validator call, bounded: a distribution point reached by many
// paths of one search is fetched once (the loopback HTTP server counts the requests), a
// call's downloads are limited in number and in time, the rest left undetermined with the
// reason in the details, and the CRL size limit is a setting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvfixtures.h"
#include "orvhttp.h"
#include "orvhttpserver.h"
#include "orvplugintest.h"
#include "orvvalerrors.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

using namespace orvtest;
using ::testing::HasSubstr;

Name named(const std::string& cn) {
    return dn({{"O", "Fetch Tests"}, {"CN", cn}});
}

Extension distributionPoints(const std::vector<std::string>& urls) {
    std::vector<DistPoint> points;
    for (const std::string& u : urls)
        points.push_back(DistPoint{{GeneralName::uri(u)}, std::nullopt, 0, {}});
    return ext::crlDistributionPoints(points);
}

class FetchTest : public PinnedClockTest<> {
protected:
    static void SetUpTestSuite() {
        s_files = std::make_unique<TempDir>();
        s_server = std::make_unique<HttpTestServer>(
            "http", std::vector<std::string>{"--files", s_files->path()});
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_files.reset();
    }

    // How many requests the server had for path.
    static int requestsFor(const std::string& path) {
        ORVHTTPClient client;
        ORVBuffer response;
        const std::string url = s_server->url("/requests?path=" + path);
        if (client.sendRequest(ORVBuffer(url.data(), url.size()), ORVBuffer(), response) != 0)
            return -1;
        return std::stoi(std::string(response.get().view()));
    }

    struct Result {
        int32_t status;
        bool undetermined;
        std::string details;
        double seconds;
    };

    // Validates target over the anchor and the certificates (a certificate source), with
    // crlSources empty CRL sources; settings adjusts the method.
    static Result run(const Bytes& anchor, const std::vector<const Bytes*>& certs,
                      const Bytes& target, int crlSources,
                      const std::function<void(ORVVALMethod::X509&)>& settings = {}) {
        ORVVALMethod::X509 method;
        method.getTrustPointList().insert(certStore({&anchor}));
        method.getCertDSList().insert(certStore(certs));
        for (int i = 0; i < crlSources; ++i)
            method.getCrlDSList().insert(crlStore({}));
        method.setCRLHttpClient(std::make_unique<ORVHTTPClient>());
        if (settings)
            settings(method);
        auto validator = makeValidator(peltrixEntry(), method);
        auto cert = decodeCert(target);
        const auto start = std::chrono::steady_clock::now();
        Result r;
        r.status = validator->validateCertificate(*cert, nullptr);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.undetermined = validator->getValidationMethod().isRevocationUndetermined();
        r.details = validator->getValidationMethod().getRevocationUndeterminedDetails().str();
        return r;
    }

    static std::unique_ptr<TempDir> s_files;
    static std::unique_ptr<HttpTestServer> s_server;
};
std::unique_ptr<TempDir> FetchTest::s_files;
std::unique_ptr<HttpTestServer> FetchTest::s_server;

// The CA's distribution point is consulted on every path of the search: each path through an
// expired sub-CA fails after the CA was checked, and the last sub-CA's path validates.
TEST_F(FetchTest, DistributionPointReachedByManyPathsIsFetchedOnce) {
    Key& rootKey = pooledEd25519(360);
    Key& caKey = pooledEd25519(361);
    Key& subKey = pooledEd25519(362);
    const Bytes root = makeCert(caCert(named("Root"), rootKey));
    CrlTemplate crl;
    crl.issuer = named("Root");
    crl.issuerKey = &rootKey;
    crl.nextUpdate = kNow + 86400;
    s_files->write("root.crl", makeCrl(crl));

    struct Case {
        const char* what;
        const char* file; // served, or missing (404)
        int crlSources;
        bool caDetermined;
    } cases[] = {
        {"a CRL served", "root.crl", 1, true},
        {"fetched once for two CRL sources", "root.crl", 2, true},
        {"a failure remembered too", "missing.crl", 1, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A path of its own per case, so each counts its own requests.
        const std::string path =
            "/files/" + std::string(c.file) + "?case=" + std::to_string(++round);
        const std::string urlPath = "/files/" + std::string(c.file);
        const int before = requestsFor(urlPath);
        CertTemplate ca = caCert(named("CA"), caKey, &rootKey, named("Root"));
        ca.serial = {static_cast<unsigned char>(round)};
        ca.add(distributionPoints({s_server->url(path)}));
        const Bytes caCertDer = makeCert(ca);
        std::vector<Bytes> subs;
        for (int i = 0; i < 6; ++i) {
            CertTemplate sub = caCert(named("Sub"), subKey, &caKey, named("CA"));
            sub.serial = {0x40, static_cast<unsigned char>(i)};
            if (i < 5)
                sub.notAfter = kNow - 86400; // expired: its path fails below the CA
            subs.push_back(makeCert(sub));
        }
        const Bytes leaf =
            makeCert(endEntityCert(named("Leaf"), pooledEd25519(363), subKey, named("Sub")));
        std::vector<const Bytes*> certs{&caCertDer};
        for (const Bytes& s : subs)
            certs.push_back(&s);

        Result r = run(root, certs, leaf, c.crlSources);
        EXPECT_EQ(r.status, 0) << codeText(r.status);
        EXPECT_EQ(requestsFor(urlPath) - before, 1);
        // The sub-CA and the leaf have no distribution point: undetermined either way; the CA
        // only when its CRL could not be had.
        EXPECT_EQ(r.details.find("[SubjectName=]CN=CA,O=Fetch Tests") == std::string::npos,
                  c.caDetermined)
            << r.details;
    }
}

// A hundred distribution points on a server that never answers: the call stops downloading at
// its limit of fetches, or of network time, and says so for the certificate left open. The
// times asserted are generous upper bounds of what the limits allow.
TEST_F(FetchTest, DownloadsOfOneCallAreBoundedInNumberAndTime) {
    Key& rootKey = pooledEd25519(365);
    const Bytes root = makeCert(caCert(named("Silent Root"), rootKey));
    struct Case {
        const char* what;
        uint32_t maxFetches;
        long timeoutMs;
        int64_t budgetMs;
        int requests;
        const char* reason;
        double atMostSeconds;
    } cases[] = {
        {"the fetch limit", 4, 300, 60000, 4, "[Reason=]network fetch limit of 4 reached",
         4 * 0.3 * 3 + 2},
        {"the network budget", 32, 2000, 500, 1, "[Reason=]network time budget of 500 ms spent",
         0.5 * 3 + 2},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string hang = "/hang";
        const int before = requestsFor(hang);
        std::vector<std::string> urls;
        for (int i = 0; i < 100; ++i)
            urls.push_back(s_server->url(hang + "?url=" + std::to_string(i)));
        CertTemplate leafTemplate =
            endEntityCert(named("Many Points " + std::to_string(++round)), pooledEd25519(366),
                          rootKey, named("Silent Root"));
        leafTemplate.add(distributionPoints(urls));
        const Bytes leaf = makeCert(leafTemplate);

        Result r = run(root, {}, leaf, 1, [&c](ORVVALMethod::X509& m) {
            ORVHTTPSettings http;
            http.totalTimeoutMs = c.timeoutMs;
            http.connectTimeoutMs = c.timeoutMs;
            m.setCRLHttpClient(std::make_unique<ORVHTTPClient>(http));
            m.setMaxFetches(c.maxFetches);
            m.setNetworkBudgetMs(c.budgetMs);
        });
        EXPECT_EQ(r.status, 0) << codeText(r.status);
        EXPECT_TRUE(r.undetermined);
        EXPECT_THAT(r.details, HasSubstr(c.reason));
        EXPECT_EQ(requestsFor(hang) - before, c.requests);
        EXPECT_LT(r.seconds, c.atMostSeconds);
    }
}

TEST_F(FetchTest, CrlSizeLimitIsASetting) {
    Key& rootKey = pooledEd25519(367);
    const Bytes root = makeCert(caCert(named("Sized Root"), rootKey));
    CrlTemplate crl;
    crl.issuer = named("Sized Root");
    crl.issuerKey = &rootKey;
    crl.nextUpdate = kNow + 86400;
    const Bytes crlDer = makeCrl(crl);
    s_files->write("sized.crl", crlDer);
    CertTemplate leafTemplate =
        endEntityCert(named("Sized Leaf"), pooledEd25519(368), rootKey, named("Sized Root"));
    leafTemplate.add(distributionPoints({s_server->url("/files/sized.crl")}));
    const Bytes leaf = makeCert(leafTemplate);

    struct Case {
        uint64_t limit;
        bool undetermined;
    } cases[] = {{crlDer.size() - 1, true}, {crlDer.size(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Result r =
            run(root, {}, leaf, 1, [&c](ORVVALMethod::X509& m) { m.setMaxCRLBytes(c.limit); });
        EXPECT_EQ(r.status, 0) << codeText(r.status);
        EXPECT_EQ(r.undetermined, c.undetermined) << r.details;
    }
}

} // namespace
