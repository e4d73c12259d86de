// The HTTP exchange on libcurl, in the network module: one easy handle per exchange, bounded
// in time, size and redirects, only to http and https.
#include <curl/curl.h>

#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "orvhttperrors.h"
#include "orvnetmodule.h"

namespace {

constexpr const char* kAllowedProtocols = "http,https";
// Where an https exchange may be redirected: never to plain http, which would give up the
// server authentication and confidentiality the URL asked for.
constexpr const char* kSecureProtocols = "https";
constexpr const char* kOcspRequestType = "Content-Type: application/ocsp-request";

using Outcome = ORVHTTPOutcome;

// libcurl's process-wide initialisation, done once and never undone: other parts of the
// process may use libcurl too, and cleaning it up while they do is unsafe.
CURLcode ensureCurlGlobal() {
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

std::string formatDuration(long ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Collects the response body up to a byte limit; the transfer is aborted once it is passed.
class CappedSink {
public:
    CappedSink(ORVBuffer& out, size_t limit) : m_out(out), m_limit(limit) {}

    bool exceeded() const { return m_exceeded; }
    bool outOfMemory() const { return m_outOfMemory; }

    // libcurl's write callback; a return value other than the byte count aborts the transfer.
    static size_t write(char* data, size_t size, size_t count, void* self) noexcept {
        auto* sink = static_cast<CappedSink*>(self);
        size_t n = size * count;
        if (n > sink->m_limit - sink->m_out.getLength()) {
            sink->m_exceeded = true;
            return 0;
        }
        try {
            sink->m_out.append(data, n);
        } catch (const std::bad_alloc&) {
            sink->m_outOfMemory = true;
            return 0;
        }
        return n;
    }

private:
    ORVBuffer& m_out;
    size_t m_limit;
    bool m_exceeded = false;
    bool m_outOfMemory = false;
};

// Owns one easy handle and its header list; records the first option libcurl refuses.
class CurlTransfer {
public:
    CurlTransfer() : m_handle(curl_easy_init()) {}
    ~CurlTransfer() {
        if (m_headers)
            curl_slist_free_all(m_headers);
        if (m_handle)
            curl_easy_cleanup(m_handle);
    }
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    bool valid() const { return m_handle != nullptr; }
    CURL* handle() const { return m_handle; }

    template <typename T> void set(CURLoption option, T value, const char* name) {
        CURLcode rc = curl_easy_setopt(m_handle, option, value);
        if (rc != CURLE_OK && m_refused.empty())
            m_refused = std::string(name) + ": " + curl_easy_strerror(rc);
    }
    void addHeader(const char* header) {
        curl_slist* list = curl_slist_append(m_headers, header);
        if (!list)
            throw std::bad_alloc();
        m_headers = list;
    }
    void applyHeaders() {
        if (m_headers)
            set(CURLOPT_HTTPHEADER, m_headers, "CURLOPT_HTTPHEADER");
    }
    // The first option libcurl refused, empty when all were taken.
    const std::string& refused() const { return m_refused; }

    long infoLong(CURLINFO info) const {
        long value = 0;
        return curl_easy_getinfo(m_handle, info, &value) == CURLE_OK ? value : 0;
    }
    curl_off_t infoOff(CURLINFO info) const {
        curl_off_t value = 0;
        return curl_easy_getinfo(m_handle, info, &value) == CURLE_OK ? value : 0;
    }

private:
    CURL* m_handle;
    curl_slist* m_headers = nullptr;
    std::string m_refused;
};

// One exchange: configures a transfer from the settings, performs it and judges the result.
class Exchange {
public:
    // secure: the URL is an https URL, so redirects are followed only to https.
    Exchange(const ORVHTTPSettings& settings, std::string shownUrl, bool secure)
        : m_settings(settings), m_shown(std::move(shownUrl)), m_secure(secure) {}

    Outcome run(const std::string& target, bool post, ORVASNCBuffer body, ORVBuffer& response) {
        if (ensureCurlGlobal() != CURLE_OK)
            return {orvhttp::HTTP_FAILED, "libcurl could not be initialised"};
        CurlTransfer transfer;
        if (!transfer.valid())
            return {orvhttp::HTTP_FAILED, "libcurl could not create a transfer"};
        CappedSink sink(response, m_settings.maxResponseBytes);
        char errorText[CURL_ERROR_SIZE] = {};
        configure(transfer, target, sink, errorText);
        if (post)
            configurePost(transfer, body);
        else
            transfer.set(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET");
        transfer.applyHeaders();
        if (!transfer.refused().empty())
            return {orvhttp::HTTP_FAILED, "libcurl refused option " + transfer.refused()};

        CURLcode rc = curl_easy_perform(transfer.handle());
        return judge(transfer, rc, sink, errorText);
    }

private:
    void configure(CurlTransfer& t, const std::string& target, CappedSink& sink, char* errorText) {
        t.set(CURLOPT_URL, target.c_str(), "CURLOPT_URL");
        t.set(CURLOPT_ERRORBUFFER, errorText, "CURLOPT_ERRORBUFFER");
        t.set(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
#if LIBCURL_VERSION_NUM >= 0x075500
        t.set(CURLOPT_PROTOCOLS_STR, kAllowedProtocols, "CURLOPT_PROTOCOLS_STR");
        t.set(CURLOPT_REDIR_PROTOCOLS_STR, m_secure ? kSecureProtocols : kAllowedProtocols,
              "CURLOPT_REDIR_PROTOCOLS_STR");
#else
        (void)kAllowedProtocols;
        (void)kSecureProtocols;
        t.set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS),
              "CURLOPT_PROTOCOLS");
        t.set(CURLOPT_REDIR_PROTOCOLS,
              static_cast<long>(m_secure ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS)),
              "CURLOPT_REDIR_PROTOCOLS");
#endif
        t.set(CURLOPT_FOLLOWLOCATION, 1L, "CURLOPT_FOLLOWLOCATION");
        t.set(CURLOPT_MAXREDIRS, static_cast<long>(m_settings.maxRedirects), "CURLOPT_MAXREDIRS");
        // An OCSP POST stays a POST when the responder moved.
        t.set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302),
              "CURLOPT_POSTREDIR");
        t.set(CURLOPT_CONNECTTIMEOUT_MS, m_settings.connectTimeoutMs, "CURLOPT_CONNECTTIMEOUT_MS");
        t.set(CURLOPT_TIMEOUT_MS, m_settings.totalTimeoutMs, "CURLOPT_TIMEOUT_MS");
        // Refuses early what announces its size; the sink catches the rest while streaming.
        curl_off_t announced = m_settings.maxResponseBytes >
                                       static_cast<size_t>(std::numeric_limits<curl_off_t>::max())
                                   ? std::numeric_limits<curl_off_t>::max()
                                   : static_cast<curl_off_t>(m_settings.maxResponseBytes);
        t.set(CURLOPT_MAXFILESIZE_LARGE, announced, "CURLOPT_MAXFILESIZE_LARGE");
        t.set(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&CappedSink::write),
              "CURLOPT_WRITEFUNCTION");
        t.set(CURLOPT_WRITEDATA, static_cast<void*>(&sink), "CURLOPT_WRITEDATA");
        // An empty proxy turns off the proxies named in the environment; an empty no-proxy
        // list keeps the environment from bypassing a configured one.
        t.set(CURLOPT_PROXY, m_settings.proxy.c_str(), "CURLOPT_PROXY");
        t.set(CURLOPT_NOPROXY, "", "CURLOPT_NOPROXY");
        t.set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
        t.set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
        if (!m_settings.caFile.empty())
            t.set(CURLOPT_CAINFO, m_settings.caFile.c_str(), "CURLOPT_CAINFO");
    }

    static void configurePost(CurlTransfer& t, ORVASNCBuffer body) {
        static const char empty[] = "";
        t.set(CURLOPT_POST, 1L, "CURLOPT_POST");
        t.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.length()),
              "CURLOPT_POSTFIELDSIZE_LARGE");
        const void* data = body.empty() ? static_cast<const void*>(empty) : body.data();
        t.set(CURLOPT_POSTFIELDS, data, "CURLOPT_POSTFIELDS");
        t.addHeader(kOcspRequestType);
        // No "100 Continue" round trip: responders answer small bodies directly.
        t.addHeader("Expect:");
    }

    Outcome judge(const CurlTransfer& t, CURLcode rc, const CappedSink& sink,
                  const char* errorText) const {
        long redirects = t.infoLong(CURLINFO_REDIRECT_COUNT);
        std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
        if (sink.exceeded() || rc == CURLE_FILESIZE_EXCEEDED)
            return {orvhttp::HTTP_TOO_LARGE, "response from " + m_shown + " exceeds the limit of " +
                                                 std::to_string(m_settings.maxResponseBytes) +
                                                 " bytes"};
        switch (rc) {
        case CURLE_OK: {
            long status = t.infoLong(CURLINFO_RESPONSE_CODE);
            if (status == 200)
                return {};
            std::string reason = "HTTP " + std::to_string(status) + " from " + m_shown;
            if (redirects > 0)
                reason += " after " + std::to_string(redirects) + " redirect(s)";
            return {orvhttp::HTTP_STATUS, reason};
        }
        case CURLE_OPERATION_TIMEDOUT:
            if (t.infoOff(CURLINFO_CONNECT_TIME_T) == 0)
                return {orvhttp::HTTP_TIMEOUT, "connect timeout after " +
                                                   formatDuration(m_settings.connectTimeoutMs) +
                                                   " to " + m_shown};
            return {orvhttp::HTTP_TIMEOUT, "timeout after " +
                                               formatDuration(m_settings.totalTimeoutMs) +
                                               " waiting for " + m_shown};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return {orvhttp::HTTP_CONNECT_FAILED, "cannot connect to " + m_shown + ": " + detail};
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The URL itself was checked, so this is where a redirect led.
            if (m_secure)
                return {orvhttp::HTTP_REDIRECT_REFUSED,
                        "redirect from " + m_shown +
                            " to a scheme other than https refused: an https URL is never "
                            "followed to plain http (" +
                            detail + ")"};
            return {orvhttp::HTTP_REDIRECT_REFUSED,
                    "redirect from " + m_shown + " to a scheme other than http or https refused (" +
                        detail + ")"};
        case CURLE_TOO_MANY_REDIRECTS:
            return {orvhttp::HTTP_REDIRECT_REFUSED, "more than " +
                                                        std::to_string(m_settings.maxRedirects) +
                                                        " redirect(s) from " + m_shown};
        case CURLE_URL_MALFORMAT:
            return {redirects > 0 ? orvhttp::HTTP_REDIRECT_REFUSED : orvhttp::HTTP_BAD_URL,
                    "malformed URL from " + m_shown + ": " + detail};
        case CURLE_WRITE_ERROR:
            if (sink.outOfMemory())
                return {orvhttp::HTTP_FAILED, "out of memory storing the response from " + m_shown};
            [[fallthrough]];
        default:
            return {orvhttp::HTTP_FAILED, "transfer from " + m_shown + " failed: " + detail};
        }
    }

    const ORVHTTPSettings& m_settings;
    std::string m_shown;
    bool m_secure;
};

} // namespace

ORVHTTPOutcome orvnet::httpExchange(const ORVHTTPSettings& settings, const std::string& shown,
                                    bool secure, const std::string& target, bool post,
                                    ORVASNCBuffer body, ORVBuffer& response) {
    return Exchange(settings, shown, secure).run(target, post, body, response);
}
