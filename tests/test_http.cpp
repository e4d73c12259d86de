// The HTTP client against a real loopback server (tests/support/http/orv_http_test_server.py),
// started per test program and stopped with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orverrors.h"
#include "orvexception.h"
#include "orvfixtures.h"
#include "orvhttp.h"
#include "orvhttperrors.h"
#include "orvhttpserver.h"
#include "orvkry.h"
#include "orvloopback.h"
#include "orvtrace.h"

namespace {

using orvtest::HttpTestServer;
using ClosedPort = orvtest::LoopbackPort; // connections to it are refused
using ::testing::HasSubstr;
using ::testing::Not;

ORVBuffer buf(std::string_view s) {
    return ORVBuffer(s.data(), s.size());
}
std::string str(const ORVBuffer& b) {
    return std::string(b.get().view());
}

// The server's pattern bytes: byte i is (7 * i + 3) mod 256.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((7 * i + 3) % 256);
    return s;
}

std::string base64(const std::vector<unsigned char>& der) {
    ORVBuffer out;
    ORVKRYUtility::encodeData_BASE64(ORVASNCBuffer(der), out);
    return str(out);
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What /echo answers: method, raw request path, content type and the request body.
struct Echo {
    std::string method, path, contentType, body;
};

Echo parseEcho(const std::string& s) {
    Echo e;
    size_t a = s.find('\n');
    size_t b = s.find('\n', a + 1);
    size_t c = s.find('\n', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
        throw std::runtime_error("not an echo answer: " + s);
    e.method = s.substr(0, a);
    e.path = s.substr(a + 1, b - a - 1);
    e.contentType = s.substr(b + 1, c - b - 1);
    e.body = s.substr(c + 1);
    return e;
}

// One http server for the whole program.
class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<HttpTestServer>("http"); }
    static void TearDownTestSuite() { s_server.reset(); }

    static std::string url(std::string_view path) { return s_server->url(path); }

    // Sends and returns the status; response is prefilled so that clearing is observable.
    static int send(ORVHTTPClient& client, const std::string& u, const ORVBuffer& body,
                    ORVBuffer& response) {
        response = buf("stale bytes");
        return client.sendRequest(buf(u), body, response);
    }
    static std::string get(ORVHTTPClient& client, const std::string& u) {
        ORVBuffer response;
        int rc = send(client, u, ORVBuffer(), response);
        if (rc != 0)
            throw std::runtime_error("GET " + u + " failed: " + client.lastError());
        return str(response);
    }
    static long connections() {
        ORVHTTPClient client;
        return std::stol(get(client, url("/connections")));
    }

    static std::unique_ptr<HttpTestServer> s_server;
};
std::unique_ptr<HttpTestServer> HttpTest::s_server;

// ---------------------------------------------------------------------------------------------
// Request forms

// The OCSP GET form: the Base64 text the caller passes arrives URL-escaped after one "/".
struct GetFormCase {
    const char* basePath;
    const char* expectedPrefix;
};
void PrintTo(const GetFormCase& c, std::ostream* os) {
    *os << c.basePath;
}
class HttpGetForm : public HttpTest, public ::testing::WithParamInterface<GetFormCase> {};

TEST_P(HttpGetForm, EscapedBase64ArrivesInThePathAndDecodesToTheRequest) {
    // 0xFB 0xFF 0xBF encodes to "+/+/", the trailing byte forces "==" padding: all three
    // characters that must be escaped occur.
    const std::vector<unsigned char> der = {0xfb, 0xff, 0xbf, 0x30};
    ASSERT_EQ(base64(der), "+/+/MA==");
    ORVHTTPClient client;
    ORVBuffer response;
    ASSERT_EQ(send(client, url(GetParam().basePath), buf(base64(der)), response), 0)
        << client.lastError();
    Echo echo = parseEcho(str(response));
    EXPECT_EQ(echo.method, "GET");
    EXPECT_EQ(echo.path, std::string(GetParam().expectedPrefix) + "%2B%2F%2B%2FMA%3D%3D");
    EXPECT_EQ(echo.body, "");
    EXPECT_EQ(client.lastError(), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, HttpGetForm,
                         ::testing::Values(GetFormCase{"/echo", "/echo/"},
                                           GetFormCase{"/echo/", "/echo/"},
                                           GetFormCase{"/echo/ocsp", "/echo/ocsp/"}));

TEST_F(HttpTest, LongGetRequestRoundTripsThroughTheEscaping) {
    std::string bytes = pattern(700);
    std::vector<unsigned char> der(bytes.begin(), bytes.end());
    ORVHTTPClient client;
    ORVBuffer response;
    ASSERT_EQ(send(client, url("/echo"), buf(base64(der)), response), 0) << client.lastError();
    Echo echo = parseEcho(str(response));
    ASSERT_EQ(echo.path.rfind("/echo/", 0), 0u);
    std::string segment = echo.path.substr(6);
    EXPECT_EQ(segment.find_first_of("+/="), std::string::npos) << segment;
    std::string text = percentDecode(segment);
    ORVBuffer decoded;
    ASSERT_TRUE(ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(text), decoded));
    EXPECT_EQ(str(decoded), bytes);
}

TEST_F(HttpTest, EmptyBodyIsAPlainGetOfTheUrl) {
    ORVHTTPClient client;
    Echo echo = parseEcho(get(client, url("/echo/ca.crl")));
    EXPECT_EQ(echo.method, "GET");
    EXPECT_EQ(echo.path, "/echo/ca.crl");
    // Binary content, NUL and every other byte value, arrives unchanged.
    EXPECT_EQ(get(client, url("/length?n=5000")), pattern(5000));
}

// The progress observer is told when each exchange starts and ends, a failed one too, with the
// URL as traced (no credentials), and copies of the client tell the same observer.
TEST_F(HttpTest, TheProgressObserverIsToldOfEachExchange) {
    std::vector<std::string> told;
    ORVHTTPSettings settings;
    settings.progress = [&told](const std::string& u, bool started) {
        told.push_back((started ? "start " : "end ") + u);
    };
    ORVHTTPClient client(settings);
    (void)get(client, url("/echo/ca.crl"));
    ClosedPort closed;
    const std::string refused =
        "http://user:secret@127.0.0.1:" + std::to_string(closed.port()) + "/crl";
    ORVBuffer response;
    EXPECT_NE(client.copy()->sendRequest(buf(refused), ORVBuffer(), response), 0);
    const std::string shown = "http://***@127.0.0.1:" + std::to_string(closed.port()) + "/crl";
    EXPECT_EQ(told, (std::vector<std::string>{"start " + url("/echo/ca.crl"),
                                              "end " + url("/echo/ca.crl"), "start " + shown,
                                              "end " + shown}));
}

TEST_F(HttpTest, SchemeIsMatchedWithoutRegardToCase) {
    ORVHTTPClient client;
    std::string u = "HtTp://127.0.0.1:" + std::to_string(s_server->port()) + "/echo/x";
    EXPECT_EQ(parseEcho(get(client, u)).path, "/echo/x");
}

TEST_F(HttpTest, PostSendsTheBodyAsIsWithTheOcspContentType) {
    const std::string body("\x30\x03\x0a\x01\x00+/=\n", 9);
    ORVHTTPClient client;
    client.usePost = true;
    ORVBuffer response;
    ASSERT_EQ(send(client, url("/echo/ocsp"), buf(body), response), 0) << client.lastError();
    Echo echo = parseEcho(str(response));
    EXPECT_EQ(echo.method, "POST");
    EXPECT_EQ(echo.path, "/echo/ocsp"); // the body does not go into the URL
    EXPECT_EQ(echo.contentType, "application/ocsp-request");
    EXPECT_EQ(echo.body, body);
    EXPECT_TRUE(client.usePost);
}

TEST_F(HttpTest, LargePostArrivesWhole) {
    const std::string body = pattern(200000);
    ORVHTTPClient client;
    client.usePost = true;
    ORVBuffer response;
    ASSERT_EQ(send(client, url("/echo"), buf(body), response), 0) << client.lastError();
    EXPECT_EQ(parseEcho(str(response)).body, body);
}

// ---------------------------------------------------------------------------------------------
// Failures

struct StatusCase {
    const char* path;
    const char* reason;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.path;
}
class HttpStatusFailure : public HttpTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusFailure, IsRefusedWithTheStatusInTheReason) {
    ORVHTTPClient client;
    ORVBuffer response;
    EXPECT_EQ(send(client, url(GetParam().path), ORVBuffer(), response), orvhttp::HTTP_STATUS);
    EXPECT_EQ(response.getLength(), 0u) << "the error page must not be handed out";
    EXPECT_THAT(client.lastError(), HasSubstr(GetParam().reason));
    EXPECT_THAT(client.lastError(), HasSubstr(url("/")));
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusFailure,
                         ::testing::Values(StatusCase{"/status?code=404", "HTTP 404 from"},
                                           StatusCase{"/status?code=500", "HTTP 500 from"},
                                           StatusCase{"/status?code=204", "HTTP 204 from"},
                                           StatusCase{"/nothing-here", "HTTP 404 from"},
                                           // A redirect without a Location stays a 3xx.
                                           StatusCase{"/status?code=302", "HTTP 302 from"}));

TEST_F(HttpTest, RefusedConnectionFails) {
    ClosedPort closed;
    ORVHTTPClient client;
    ORVBuffer response;
    std::string u = "http://127.0.0.1:" + std::to_string(closed.port()) + "/crl";
    EXPECT_EQ(send(client, u, ORVBuffer(), response), orvhttp::HTTP_CONNECT_FAILED);
    EXPECT_EQ(response.getLength(), 0u);
    EXPECT_THAT(client.lastError(), HasSubstr("cannot connect to " + u));
}

TEST_F(HttpTest, ServerThatNeverAnswersFailsWithATimeout) {
    ORVHTTPSettings s;
    s.totalTimeoutMs = 1000;
    ORVHTTPClient client(s);
    ORVBuffer response;
    EXPECT_EQ(send(client, url("/hang"), ORVBuffer(), response), orvhttp::HTTP_TIMEOUT);
    EXPECT_EQ(response.getLength(), 0u);
    EXPECT_THAT(client.lastError(), HasSubstr("timeout after 1 s"));
}

// The size limit, announced by Content-Length or found while streaming chunks.
struct SizeCase {
    const char* route;
    size_t bytes;
    bool accepted;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.route << " " << c.bytes << " bytes";
}
class HttpSizeLimit : public HttpTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(HttpSizeLimit, ResponsesAboveTheLimitAreRefused) {
    ORVHTTPSettings s;
    s.maxResponseBytes = 10000;
    ORVHTTPClient client(s);
    ORVBuffer response;
    std::string u = url(std::string(GetParam().route) + "?n=" + std::to_string(GetParam().bytes));
    int rc = send(client, u, ORVBuffer(), response);
    if (GetParam().accepted) {
        ASSERT_EQ(rc, 0) << client.lastError();
        EXPECT_EQ(str(response), pattern(GetParam().bytes));
    } else {
        EXPECT_EQ(rc, orvhttp::HTTP_TOO_LARGE);
        EXPECT_EQ(response.getLength(), 0u);
        EXPECT_THAT(client.lastError(), HasSubstr("exceeds the limit of 10000 bytes"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, HttpSizeLimit,
    ::testing::Values(SizeCase{"/length", 10000, true}, SizeCase{"/length", 10001, false},
                      SizeCase{"/length", 5000000, false}, SizeCase{"/chunked", 10000, true},
                      SizeCase{"/chunked", 10001, false}, SizeCase{"/chunked", 5000000, false}));

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(HttpTest, RedirectsToHttpAreFollowed) {
    ORVHTTPClient client;
    EXPECT_EQ(parseEcho(get(client, url("/redirect?to=/echo/moved"))).path, "/echo/moved");
    // An absolute target, escaped in the query.
    std::string target = url("/echo/absolute");
    std::string escaped;
    for (char c : target)
        escaped += (c == ':'   ? std::string("%3A")
                    : c == '/' ? std::string("%2F")
                               : std::string(1, c));
    EXPECT_EQ(parseEcho(get(client, url("/redirect?code=301&to=" + escaped))).path,
              "/echo/absolute");
}

TEST_F(HttpTest, PostStaysAPostAcrossRedirects) {
    for (const char* code : {"301", "302", "307", "308"}) {
        SCOPED_TRACE(code);
        ORVHTTPClient client;
        client.usePost = true;
        ORVBuffer response;
        ASSERT_EQ(send(client, url(std::string("/redirect?code=") + code + "&to=/echo/new"),
                       buf("request"), response),
                  0)
            << client.lastError();
        Echo echo = parseEcho(str(response));
        EXPECT_EQ(echo.method, "POST");
        EXPECT_EQ(echo.body, "request");
        EXPECT_EQ(echo.contentType, "application/ocsp-request");
    }
}

class HttpRedirectRefused : public HttpTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HttpRedirectRefused, RedirectToAnotherSchemeIsRefused) {
    std::string target = GetParam();
    size_t portAt = target.find("PORT");
    if (portAt != std::string::npos)
        target.replace(portAt, 4, std::to_string(s_server->port()));
    ORVHTTPClient client;
    ORVBuffer response;
    EXPECT_EQ(send(client, url("/redirect?to=" + target), ORVBuffer(), response),
              orvhttp::HTTP_REDIRECT_REFUSED);
    EXPECT_EQ(response.getLength(), 0u);
    EXPECT_THAT(client.lastError(), HasSubstr("redirect"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, HttpRedirectRefused,
                         ::testing::Values("file:///etc/passwd", "FILE:///etc/hostname",
                                           "ftp://127.0.0.1:PORT/x", "ldap://127.0.0.1:PORT/",
                                           "dict://127.0.0.1:PORT/d", "gopher://127.0.0.1:PORT/"));

TEST_F(HttpTest, RedirectsAreBoundedByTheSetting) {
    ORVHTTPClient client; // maxRedirects 3
    EXPECT_EQ(get(client, url("/chain?n=3")), "end of chain");
    ORVBuffer response;
    EXPECT_EQ(send(client, url("/chain?n=4"), ORVBuffer(), response),
              orvhttp::HTTP_REDIRECT_REFUSED);
    EXPECT_THAT(client.lastError(), HasSubstr("more than 3 redirect"));

    ORVHTTPSettings none;
    none.maxRedirects = 0;
    client.setSettings(none);
    EXPECT_EQ(send(client, url("/chain?n=1"), ORVBuffer(), response),
              orvhttp::HTTP_REDIRECT_REFUSED);
    EXPECT_EQ(get(client, url("/chain?n=0")), "end of chain");
}

// ---------------------------------------------------------------------------------------------
// URLs refused before any traffic

struct RefusedUrlCase {
    std::string url; // "PORT" stands for the server's port
    int code;
    const char* reason;
};

TEST_F(HttpTest, NonHttpUrlsAreRefusedWithoutTraffic) {
    const std::vector<RefusedUrlCase> cases = {
        {"ftp://127.0.0.1:PORT/x", orvhttp::HTTP_BAD_SCHEME, "scheme 'ftp' refused"},
        {"file:///etc/passwd", orvhttp::HTTP_BAD_SCHEME, "scheme 'file' refused"},
        {"ldap://127.0.0.1:PORT/cn=x", orvhttp::HTTP_BAD_SCHEME, "scheme 'ldap' refused"},
        {"httpx://127.0.0.1:PORT/echo", orvhttp::HTTP_BAD_SCHEME, "scheme 'httpx' refused"},
        {"127.0.0.1:PORT/echo", orvhttp::HTTP_BAD_SCHEME, "without a scheme"},
        {"//127.0.0.1:PORT/echo", orvhttp::HTTP_BAD_SCHEME, "without a scheme"},
        {"", orvhttp::HTTP_BAD_URL, "empty URL"},
        {"http:127.0.0.1:PORT/echo", orvhttp::HTTP_BAD_URL, "expected scheme://host"},
        {"http://", orvhttp::HTTP_BAD_URL, "expected scheme://host"},
        {"http://127.0.0.1 :PORT/echo", orvhttp::HTTP_BAD_URL, "offset 16"},
        {"http://127.0.0.1:PORT/echo/a b", orvhttp::HTTP_BAD_URL, "space or control byte"},
        {"http://127.0.0.1:PORT/echo\r\nX-Injected: 1", orvhttp::HTTP_BAD_URL, "control byte"},
        // A NUL would cut the URL short and fetch something else.
        {std::string("http://127.0.0.1:PORT/echo\0/elsewhere", 38), orvhttp::HTTP_BAD_URL,
         "control byte"},
    };
    const std::string port = std::to_string(s_server->port());
    long before = connections();
    for (RefusedUrlCase c : cases) {
        size_t at = c.url.find("PORT");
        if (at != std::string::npos)
            c.url.replace(at, 4, port);
        SCOPED_TRACE(c.url);
        ORVHTTPClient client;
        client.usePost = c.code == orvhttp::HTTP_BAD_URL; // both forms refuse alike
        ORVBuffer response;
        EXPECT_EQ(send(client, c.url, buf("MA=="), response), c.code);
        EXPECT_EQ(response.getLength(), 0u);
        EXPECT_THAT(client.lastError(), HasSubstr(c.reason));
    }
    // Only the second count request reached the server.
    EXPECT_EQ(connections(), before + 1);
}

// ---------------------------------------------------------------------------------------------
// Proxies

TEST_F(HttpTest, EnvironmentProxiesAreIgnoredAndAConfiguredOneIsUsed) {
    ClosedPort closed;
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(closed.port());
    struct EnvGuard {
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
        void set(const char* name, const std::string& value) {
            const char* old = std::getenv(name);
            saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name, value.c_str(), 1);
        }
        ~EnvGuard() {
            for (auto& [name, value] : saved) {
                if (value)
                    setenv(name.c_str(), value->c_str(), 1);
                else
                    unsetenv(name.c_str());
            }
        }
    } env;
    env.set("http_proxy", deadProxy);
    env.set("HTTPS_PROXY", deadProxy);
    env.set("ALL_PROXY", deadProxy);
    env.set("all_proxy", deadProxy);

    ORVHTTPClient direct;
    EXPECT_EQ(parseEcho(get(direct, url("/echo/direct"))).path, "/echo/direct");

    // Through the test server acting as proxy: it sees the absolute URL in the request line,
    // even though the environment says to bypass proxies for every host.
    env.set("no_proxy", "*");
    env.set("NO_PROXY", "*");
    ORVHTTPSettings s;
    s.proxy = url("");
    ORVHTTPClient proxied(s);
    EXPECT_EQ(parseEcho(get(proxied, "http://crl.example.invalid/echo/p")).path,
              "http://crl.example.invalid/echo/p");
}

// ---------------------------------------------------------------------------------------------
// Settings and copies

TEST(HttpSettings, OutOfRangeSettingsAreRefused) {
    struct Case {
        const char* field;
        void (*change)(ORVHTTPSettings&);
    };
    const Case cases[] = {
        {"connectTimeoutMs", [](ORVHTTPSettings& s) { s.connectTimeoutMs = 0; }},
        {"connectTimeoutMs", [](ORVHTTPSettings& s) { s.connectTimeoutMs = -5; }},
        {"totalTimeoutMs", [](ORVHTTPSettings& s) { s.totalTimeoutMs = 0; }},
        {"maxResponseBytes", [](ORVHTTPSettings& s) { s.maxResponseBytes = 0; }},
        {"maxRedirects", [](ORVHTTPSettings& s) { s.maxRedirects = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ORVHTTPSettings bad;
        c.change(bad);
        try {
            ORVHTTPClient client(bad);
            ADD_FAILURE() << "constructor accepted the setting";
        } catch (const ORVException& e) {
            EXPECT_EQ(e.getError(), orverr::INVALID_ARGUMENT);
            EXPECT_THAT(e.getMessage(), HasSubstr(c.field));
        }
        ORVHTTPClient client;
        EXPECT_THROW(client.setSettings(bad), ORVException);
        EXPECT_EQ(client.settings().connectTimeoutMs, ORVHTTPSettings{}.connectTimeoutMs);
        EXPECT_EQ(client.settings().totalTimeoutMs, ORVHTTPSettings{}.totalTimeoutMs);
        EXPECT_EQ(client.settings().maxResponseBytes, ORVHTTPSettings{}.maxResponseBytes);
        EXPECT_EQ(client.settings().maxRedirects, ORVHTTPSettings{}.maxRedirects);
    }
}

TEST_F(HttpTest, CopySharesNothingARequestWrites) {
    ORVHTTPSettings s;
    s.totalTimeoutMs = 4000;
    s.maxResponseBytes = 1234;
    s.proxy = "";
    ORVHTTPClient original(s);
    original.usePost = true;

    std::unique_ptr<ORVHTTPClient> copy = original.copy();
    ASSERT_NE(copy.get(), &original);
    EXPECT_TRUE(copy->usePost);
    EXPECT_EQ(copy->settings().totalTimeoutMs, 4000);
    EXPECT_EQ(copy->settings().maxResponseBytes, 1234u);

    // A failure of the copy leaves the original's state alone, and the other way round.
    copy->usePost = false;
    ORVBuffer response;
    EXPECT_EQ(send(*copy, url("/status?code=404"), ORVBuffer(), response), orvhttp::HTTP_STATUS);
    EXPECT_THAT(copy->lastError(), HasSubstr("HTTP 404"));
    EXPECT_EQ(original.lastError(), "");
    EXPECT_TRUE(original.usePost);

    EXPECT_EQ(send(original, url("/length?n=2000"), ORVBuffer(), response),
              orvhttp::HTTP_TOO_LARGE);
    EXPECT_THAT(copy->lastError(), HasSubstr("HTTP 404"));
    EXPECT_EQ(original.copy()->lastError(), "");

    ORVHTTPSettings other;
    other.maxResponseBytes = 99;
    copy->setSettings(other);
    EXPECT_EQ(original.settings().maxResponseBytes, 1234u);

    // The original keeps working after its copy is gone.
    copy.reset();
    EXPECT_EQ(send(original, url("/echo/still"), buf("x"), response), 0) << original.lastError();
}

TEST_F(HttpTest, CopiesServeConcurrentThreads) {
    ORVHTTPClient prototype;
    constexpr int kThreads = 4;
    constexpr int kRequests = 8;
    std::vector<std::unique_ptr<ORVHTTPClient>> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.push_back(prototype.copy());
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    const std::string base = url("/echo/t");
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                clients[t]->usePost = (i % 2) == 1;
                std::string body = "thread" + std::to_string(t) + "-" + std::to_string(i);
                ORVBuffer response;
                if (clients[t]->sendRequest(buf(base), buf(body), response) != 0)
                    continue;
                Echo e = parseEcho(str(response));
                bool ok = clients[t]->usePost ? e.body == body : e.path == "/echo/t/" + body;
                good[t] += ok ? 1 : 0;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(good[t], kRequests) << "thread " << t;
}

// ---------------------------------------------------------------------------------------------
// Traces

class HttpTraceTest : public HttpTest {
protected:
    void SetUp() override {
        trace().setCallbackSink([this](const ORVTraceRecord& r) { records.push_back(r); });
        trace().setComponentMask(0xFFFFFFFFu);
        trace().setLevelMask(0xFFFFFFFFu);
        trace().setEnabled(true);
    }
    void TearDown() override {
        trace().setEnabled(false);
        trace().setStderrSink();
    }
    static ORVTrace& trace() { return *ORVTrace::s_defaultTracePtr; }
    std::vector<ORVTraceRecord> records;
};

TEST_F(HttpTraceTest, RequestLineAndFailuresAreTracedWithoutBodiesOrCredentials) {
    const std::string withCredentials =
        "http://alice:s3cret@127.0.0.1:" + std::to_string(s_server->port());
    ORVHTTPClient client;
    ORVBuffer response;
    client.usePost = true;
    ASSERT_EQ(
        client.sendRequest(buf(withCredentials + "/echo/post"), buf("BODY-MARKER-1"), response), 0)
        << client.lastError();
    client.usePost = false;
    ASSERT_EQ(
        client.sendRequest(buf(withCredentials + "/echo/get"), buf("Qk9EWS1NQVJLRVI="), response),
        0)
        << client.lastError();
    ASSERT_EQ(client.sendRequest(buf(withCredentials + "/status?code=404"), ORVBuffer(), response),
              orvhttp::HTTP_STATUS);
    EXPECT_THAT(client.lastError(), Not(HasSubstr("s3cret")));

    const std::string shown = "http://***@127.0.0.1:" + std::to_string(s_server->port());
    std::vector<std::string> requestLines, failures;
    for (const ORVTraceRecord& r : records) {
        EXPECT_THAT(r.text, Not(HasSubstr("s3cret")));
        EXPECT_THAT(r.text, Not(HasSubstr("BODY-MARKER")));
        EXPECT_THAT(r.text, Not(HasSubstr("Qk9EWS1NQVJLRVI")));
        if (r.component != ORVHTTPClient::TRACE_COMPONENT)
            continue;
        if (r.level == ORVTrace::LEVEL_PROGRESS)
            requestLines.push_back(r.text);
        if (r.level == ORVTrace::LEVEL_FAILURE)
            failures.push_back(r.text);
    }
    ASSERT_EQ(requestLines.size(), 3u);
    EXPECT_THAT(requestLines[0], HasSubstr("POST " + shown + "/echo/post"));
    EXPECT_THAT(requestLines[1], HasSubstr("GET " + shown + "/echo/get"));
    EXPECT_THAT(requestLines[2], HasSubstr("GET " + shown + "/status?code=404"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], HasSubstr("HTTP 404 from " + shown));
}

// ---------------------------------------------------------------------------------------------
// https

// A CA and a server certificate for 127.0.0.1, with an https server using them.
class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        using namespace orvtest;
        s_dir = std::make_unique<TempDir>();
        const TlsServerFiles tls =
            makeTlsServerFiles(*s_dir, "HTTP Test CA", pooledEc(0), pooledEc(1));
        s_caFile = tls.caFile;
        s_server = std::make_unique<HttpTestServer>("https", tls.serverArgs());
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_dir.reset();
    }

    static std::unique_ptr<orvtest::TempDir> s_dir;
    static std::unique_ptr<HttpTestServer> s_server;
    static std::string s_caFile;
};
std::unique_ptr<orvtest::TempDir> HttpsTest::s_dir;
std::unique_ptr<HttpTestServer> HttpsTest::s_server;
std::string HttpsTest::s_caFile;

TEST_F(HttpsTest, UntrustedServerCertificateIsRefused) {
    ORVHTTPClient client;
    ORVBuffer response;
    EXPECT_EQ(client.sendRequest(buf(s_server->url("/echo/x")), ORVBuffer(), response),
              orvhttp::HTTP_FAILED);
    EXPECT_EQ(response.getLength(), 0u);
    EXPECT_THAT(client.lastError(), HasSubstr(s_server->url("/echo/x")));
}

TEST_F(HttpsTest, ConfiguredCaFileVerifiesTheServer) {
    ORVHTTPSettings s;
    s.caFile = s_caFile;
    ORVHTTPClient client(s);
    ORVBuffer response;
    ASSERT_EQ(client.sendRequest(buf(s_server->url("/echo/ocsp")), buf("MA=="), response), 0)
        << client.lastError();
    EXPECT_EQ(parseEcho(str(response)).path, "/echo/ocsp/MA%3D%3D");

    client.usePost = true;
    ASSERT_EQ(client.sendRequest(buf(s_server->url("/echo/ocsp")), buf("DER"), response), 0)
        << client.lastError();
    EXPECT_EQ(parseEcho(str(response)).body, "DER");
}

// An https URL gives server authentication and confidentiality that a redirect to plain http
// would silently drop; redirects within https are followed.
TEST_F(HttpsTest, RedirectToPlainHttpIsRefusedAndWithinHttpsFollowed) {
    HttpTestServer plain("http");
    ORVHTTPSettings s;
    s.caFile = s_caFile;
    ORVHTTPClient client(s);
    ORVBuffer response;
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        client.usePost = post;
        for (const std::string& to :
             {plain.url("/echo/plain"),
              std::string("HTTP://127.0.0.1:") + std::to_string(plain.port()) + "/echo/upper"}) {
            SCOPED_TRACE(to);
            EXPECT_EQ(client.sendRequest(buf(s_server->url("/redirect?to=" + to)),
                                         post ? buf("DER") : ORVBuffer(), response),
                      orvhttp::HTTP_REDIRECT_REFUSED);
            EXPECT_EQ(response.getLength(), 0u);
            EXPECT_THAT(client.lastError(), HasSubstr("never followed to plain http"));
        }
    }
    client.usePost = false;
    ASSERT_EQ(
        client.sendRequest(buf(s_server->url("/redirect?to=/echo/moved")), ORVBuffer(), response),
        0)
        << client.lastError();
    EXPECT_EQ(parseEcho(str(response)).path, "/echo/moved");
}

} // namespace
