// The toolkit's HTTP client: fetches CRLs and carries OCSP requests (RFC 2560 appendix A) over
// http and https only, with bounded time, size and redirects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orvbuffer.h"

struct ORVHTTPSettings {
    long connectTimeoutMs = 5000; // > 0
    long totalTimeoutMs = 15000;  // > 0; bounds the whole exchange, redirects included
    size_t maxResponseBytes = 32u * 1024u * 1024u; // > 0; larger responses are refused
    int maxRedirects = 3;                          // >= 0; only to http and https
    // Proxy URL, empty for direct connections. Proxies named in the environment are never used:
    // validation traffic must go where it is configured to go.
    std::string proxy;
    // PEM file of CA certificates for https server verification, used in place of libcurl's
    // default bundle (libcurl's default CA directory still applies). Empty: system store only.
    std::string caFile;
    // Told of each exchange when it starts (started true, with the URL as traced: without
    // credentials or request data) and when it ends, on the thread that sends; a host shows a
    // long fetch with it. Copies of the settings share it. Empty: nobody is told.
    std::function<void(const std::string& url, bool started)> progress;
};

class ORVHTTPClient {
public:
    // Trace component of the toolkit's HTTP traffic; the request line goes at level 8,
    // failures at level 1. Request bodies and credentials are never traced.
    static constexpr uint32_t TRACE_COMPONENT = 2u;

    // Raises ORVException (orverr::INVALID_ARGUMENT) when a setting is out of range.
    explicit ORVHTTPClient(ORVHTTPSettings settings = {});
    virtual ~ORVHTTPClient();
    ORVHTTPClient(const ORVHTTPClient&) = default;
    ORVHTTPClient& operator=(const ORVHTTPClient&) = default;

    // A new client with the same settings and usePost; it shares nothing a request writes and
    // starts with no last error.
    [[nodiscard]] virtual std::unique_ptr<ORVHTTPClient> copy() const;

    // One exchange with url (http or https only).
    //  - usePost false, body empty: plain GET of url (a CRL download).
    //  - usePost false, body non-empty: body is the Base64 text of an OCSP request; it is
    //    URL-escaped and appended to url after a "/" (none added when url ends with "/").
    //  - usePost true: POST of body as is, Content-Type application/ocsp-request.
    // 0 when the server answered 200; response then holds the body bytes. Otherwise an
    // orvhttp code (orvhttperrors.h), response is empty and lastError() says why.
    [[nodiscard]] virtual int sendRequest(const ORVBuffer& url, const ORVBuffer& body,
                                          ORVBuffer& response);

    // Callers switch between GET and POST per exchange.
    bool usePost = false;

    [[nodiscard]] const ORVHTTPSettings& settings() const { return m_settings; }
    // Raises ORVException (orverr::INVALID_ARGUMENT) when a setting is out of range; the
    // settings are then unchanged.
    void setSettings(const ORVHTTPSettings& settings);

    // Why the last sendRequest failed ("HTTP 404 from http://host/path", ...); empty after a
    // success. URLs in it carry no credentials and no request data.
    [[nodiscard]] const std::string& lastError() const { return m_lastError; }

private:
    [[nodiscard]] int fail(int code, std::string reason);

    ORVHTTPSettings m_settings;
    std::string m_lastError;
};
