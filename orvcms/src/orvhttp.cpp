// HTTP client: the URL checks, the request line and the trace here; the exchange itself on
// libcurl, in the network module. Every exchange gets its own easy handle, so a client object
// holds nothing but its settings and the last error, and copies share nothing a request writes.
#include "orvhttp.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvasciitext.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvhttperrors.h"
#include "orvnetbackend.h"
#include "orvtrace.h"
#include "orvutility.h"

namespace {

using Outcome = ORVHTTPOutcome;

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 3986 scheme syntax: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isSchemeSyntax(std::string_view s) {
    if (s.empty() || !isAlpha(s[0]))
        return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// The URL for messages and traces, without its credentials.
std::string redactUrl(std::string_view url) {
    return ORVUtility::maskURLUserInfo(url);
}

// Refuses, before any network activity, what is not an http or https URL or cannot be
// passed to libcurl unchanged (a NUL would silently cut the URL short).
std::optional<Outcome> checkUrl(std::string_view url) {
    if (url.empty())
        return Outcome{orvhttp::HTTP_BAD_URL, "empty URL"};
    size_t colon = url.find(':');
    std::string_view scheme = url.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (!isSchemeSyntax(scheme))
        return Outcome{orvhttp::HTTP_BAD_SCHEME,
                       "URL without a scheme refused: only http and https URLs are allowed"};
    if (!orvEqualsIgnoreCase(scheme, "http") && !orvEqualsIgnoreCase(scheme, "https"))
        return Outcome{orvhttp::HTTP_BAD_SCHEME, "URL scheme '" + std::string(scheme) +
                                                     "' refused: only http and https are allowed"};
    for (size_t i = 0; i < url.size(); ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        if (c <= 0x20 || c == 0x7f)
            return Outcome{orvhttp::HTTP_BAD_URL,
                           "URL holds a space or control byte at offset " + std::to_string(i)};
    }
    if (url.substr(colon, 3) != "://" || url.size() == colon + 3)
        return Outcome{orvhttp::HTTP_BAD_URL,
                       "malformed URL " + redactUrl(url) + ": expected scheme://host"};
    return std::nullopt;
}

// Percent-encodes everything but the RFC 3986 unreserved characters; for Base64 text this
// escapes exactly '+', '/' and '=' (RFC 2560 appendix A).
void appendUrlEscaped(std::string& out, ORVASNCBuffer bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The bytes are taken as unsigned so that both shifts and masks give an index from 0 to 15. A
    // '+', byte 0x2B, becomes "%2B" from hex[2] and hex[11].
    for (unsigned char c : bytes) {
        if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
}

void traceHttp(uint32_t level, int line, const std::string& text) {
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    if (trace->isEnabled(ORVHTTPClient::TRACE_COMPONENT, level))
        (void)trace->write(__FILE__, line, ORVHTTPClient::TRACE_COMPONENT, level, text.c_str());
}

// Throws for the first setting that is out of range. Zero must be refused for the timeouts and the
// size because libcurl reads it as its default or as no limit, not as an immediate stop.
void validateSettings(const ORVHTTPSettings& s) {
    auto refuse = [](const std::string& what) {
        ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "ORVHTTPSettings: " + what);
    };
    if (s.connectTimeoutMs <= 0)
        refuse("connectTimeoutMs must be positive, got " + std::to_string(s.connectTimeoutMs));
    if (s.totalTimeoutMs <= 0)
        refuse("totalTimeoutMs must be positive, got " + std::to_string(s.totalTimeoutMs));
    if (s.maxResponseBytes == 0)
        refuse("maxResponseBytes must be positive");
    if (s.maxRedirects < 0)
        refuse("maxRedirects must not be negative, got " + std::to_string(s.maxRedirects));
}

// Tells the settings' progress observer that an exchange started, and when it ends, however it
// ends; what the observer throws is dropped.
class ProgressNotice {
public:
    ProgressNotice(const std::function<void(const std::string&, bool)>& observer,
                   const std::string& url)
        : m_observer(observer), m_url(url) {
        tell(true);
    }
    ~ProgressNotice() { tell(false); }
    ProgressNotice(const ProgressNotice&) = delete;
    ProgressNotice& operator=(const ProgressNotice&) = delete;

private:
    void tell(bool started) const noexcept {
        if (!m_observer)
            return;
        try {
            m_observer(m_url, started);
        } catch (...) {
            // Showing progress never changes an exchange.
        }
    }

    const std::function<void(const std::string&, bool)>& m_observer;
    const std::string& m_url;
};

} // namespace

ORVHTTPClient::ORVHTTPClient(ORVHTTPSettings settings) : m_settings(std::move(settings)) {
    validateSettings(m_settings);
}

ORVHTTPClient::~ORVHTTPClient() = default;

std::unique_ptr<ORVHTTPClient> ORVHTTPClient::copy() const {
    // The copy takes the settings and the choice of method but starts with an empty last error.
    auto client = std::make_unique<ORVHTTPClient>(m_settings);
    client->usePost = usePost;
    return client;
}

void ORVHTTPClient::setSettings(const ORVHTTPSettings& settings) {
    // Validated before the assignment, so refused settings leave the client with its old ones.
    validateSettings(settings);
    m_settings = settings;
}

// Stores and traces the reason, then hands the code back so that callers can return it directly.
// The trace reads m_lastError because reason has been moved from by then.
int ORVHTTPClient::fail(int code, std::string reason) {
    m_lastError = std::move(reason);
    traceHttp(ORVTrace::LEVEL_FAILURE, __LINE__,
              "HTTP request failed (" + std::to_string(code) + "): " + m_lastError);
    return code;
}

int ORVHTTPClient::sendRequest(const ORVBuffer& url, const ORVBuffer& body, ORVBuffer& response) {
    response.clear();
    m_lastError.clear();
    std::string_view urlText = url.get().view();
    if (std::optional<Outcome> refused = checkUrl(urlText))
        return fail(refused->code, std::move(refused->reason));

    const bool post = usePost;
    std::string target(urlText);
    if (!post && !body.get().empty()) {
        if (target.back() != '/')
            target += '/';
        appendUrlEscaped(target, body.get());
    }

    // Messages and traces show the URL as given, without credentials or the request.
    std::string shown = redactUrl(urlText);
    std::string line = (post ? "POST " : "GET ") + shown;
    if (post)
        line += " (" + std::to_string(body.getLength()) + " bytes, application/ocsp-request)";
    else if (!body.get().empty())
        line += " (" + std::to_string(body.getLength()) + " bytes of request in the path)";
    if (!m_settings.proxy.empty())
        line += " via proxy " + redactUrl(m_settings.proxy);
    traceHttp(ORVTrace::LEVEL_PROGRESS, __LINE__, line);
    const ProgressNotice notice(m_settings.progress, shown);

    const bool secure = orvEqualsIgnoreCase(urlText.substr(0, urlText.find(':')), "https");
    ORVHTTPOutcome outcome;
    try {
        outcome = orvNetBackend().httpExchange(m_settings, shown, secure, target, post, body.get(),
                                               response);
    } catch (const ORVException& e) {
        outcome = {orvhttp::HTTP_FAILED, e.getMessage()};
    }
    if (outcome.code != 0) {
        response.clear();
        return fail(outcome.code, std::move(outcome.reason));
    }
    return 0;
}
