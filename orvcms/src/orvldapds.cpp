// LDAP data source on OpenLDAP's libldap: synchronous LDAPv3 operations, base-object reads
// only, referrals never chased.
#include "orvldapds.h"

#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asncrl.h"
#include "asnutility.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvldaperrors.h"
#include "orvtrace.h"
#include "orvutility.h"

namespace {

constexpr const char* kAnyObject = "(objectClass=*)";

constexpr const char* kCertificateAttributes[] = {"cACertificate;binary", "userCertificate;binary",
                                                  "crossCertificatePair;binary"};
constexpr size_t kCACertificate = 0, kUserCertificate = 1, kCrossCertificatePair = 2;

constexpr const char* kCRLAttribute[] = {"certificateRevocationList;binary"};
// The authority list first: lookupARLs falls back to the second.
constexpr const char* kARLAttributes[] = {"authorityRevocationList;binary",
                                          "certificateRevocationList;binary"};

void trace(uint32_t level, int line, const std::string& text) {
    ORVTrace* t = ORVTrace::s_defaultTracePtr;
    if (t->isEnabled(ORVLDAPDataSource::TRACE_COMPONENT, level))
        (void)t->write(__FILE__, line, ORVLDAPDataSource::TRACE_COMPONENT, level, text.c_str());
}

bool traceOn(uint32_t level) {
    return ORVTrace::s_defaultTracePtr->isEnabled(ORVLDAPDataSource::TRACE_COMPONENT, level);
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// The attribute type of a description ("userCertificate" of "userCertificate;binary").
std::string_view attributeType(std::string_view description) {
    return description.substr(0, description.find(';'));
}

timeval toTimeval(long ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

std::string errorName(int code) {
    return ORVUtility::getErrorName(code).str();
}

struct UrlDescDeleter {
    void operator()(LDAPURLDesc* d) const { ldap_free_urldesc(d); }
};
using UrlDescPtr = std::unique_ptr<LDAPURLDesc, UrlDescDeleter>;

struct HandleDeleter {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using HandlePtr = std::unique_ptr<LDAP, HandleDeleter>;

struct MessageDeleter {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageDeleter>;

struct ValuesDeleter {
    void operator()(berval** v) const { ldap_value_free_len(v); }
};
using ValuesPtr = std::unique_ptr<berval*, ValuesDeleter>;

struct LdapMemDeleter {
    void operator()(char* p) const { ldap_memfree(p); }
};
using LdapString = std::unique_ptr<char, LdapMemDeleter>;

struct BerDeleter {
    void operator()(BerElement* b) const { ber_free(b, 0); }
};
using BerPtr = std::unique_ptr<BerElement, BerDeleter>;

// Parses an LDAP URL; null when libldap refuses it. Text holding a NUL is refused too (it would
// be cut short).
UrlDescPtr parseUrl(const std::string& url) {
    if (url.find('\0') != std::string::npos)
        return nullptr;
    LDAPURLDesc* desc = nullptr;
    if (ldap_url_parse(url.c_str(), &desc) != LDAP_URL_SUCCESS)
        return nullptr;
    return UrlDescPtr(desc);
}

} // namespace

// A server as URLs name it: scheme, host and port (the scheme's port when none is given).
struct ORVLDAPDataSource::Server {
    std::string scheme; // "ldap" or "ldaps", lower case
    std::string host;
    int port = 0;

    // Host names compare without regard to case; no name is resolved.
    bool sameAs(const Server& o) const { return port == o.port && equalsIgnoreCase(host, o.host); }
    std::string url() const {
        bool ipv6 = host.find(':') != std::string::npos;
        return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
};

// The values of one entry's requested attributes: views into the copies it holds.
struct ORVLDAPDataSource::Entry {
    bool found = false;
    std::vector<std::vector<ORVASNCBuffer>> values; // one list per requested attribute
    std::vector<ValuesPtr> held;                    // libldap's copies of the values
};

// One bound LDAP session with a server. Failures raise ORVDIRException naming the server.
class ORVLDAPConnection {
public:
    enum class Outcome { Found, NoEntry, Lost };

    // Connects and binds, anonymously when bindDN is empty.
    ORVLDAPConnection(std::string url, std::string bindDN, std::string password,
                      const ORVLDAPSettings& limits);
    ORVLDAPConnection(const ORVLDAPConnection&) = delete;
    ORVLDAPConnection& operator=(const ORVLDAPConnection&) = delete;

    // False once an operation timed out: its answer may still arrive, so the session cannot
    // be trusted with the next one.
    bool usable() const { return m_usable; }

    // Base-object read of the attributes at dn; their values go to entry.values, one list per
    // requested attribute. Lost when the server closed the connection.
    Outcome read(const std::string& dn, const char* const* attributes, size_t count,
                 ORVLDAPDataSource::Entry& entry);

private:
    void setOption(int option, const void* value, const char* what);
    void bind();
    // libldap's text for rc and the server's diagnostic message, with the password masked
    // should a server ever echo it.
    std::string reason(int rc) const;

    std::string m_url;
    std::string m_bindDN;
    std::string m_password;
    long m_operationTimeoutMs;
    size_t m_maxEntries;
    size_t m_maxResultBytes;
    HandlePtr m_ld;
    bool m_usable = true;
};

ORVLDAPConnection::ORVLDAPConnection(std::string url, std::string bindDN, std::string password,
                                     const ORVLDAPSettings& limits)
    : m_url(std::move(url)), m_bindDN(std::move(bindDN)), m_password(std::move(password)),
      m_operationTimeoutMs(limits.operationTimeoutMs), m_maxEntries(limits.maxEntries),
      m_maxResultBytes(limits.maxResultBytes) {
    const long networkTimeoutMs = limits.networkTimeoutMs;
    const long operationTimeoutMs = limits.operationTimeoutMs;
    // A simple bind with a name and no password is an unauthenticated bind (RFC 4513 5.1.2):
    // it would silently read as anonymous.
    if (!m_bindDN.empty() && m_password.empty())
        ORV_THROW(ORVDIRException, orvldap::LDAP_BIND_FAILED,
                  "LDAP " + m_url + ": no password for bind DN " + m_bindDN);
    LDAP* ld = nullptr;
    int rc = ldap_initialize(&ld, m_url.c_str());
    m_ld.reset(ld);
    if (rc != LDAP_SUCCESS || !ld)
        ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                  "LDAP " + m_url +
                      ": the client library refused the server URL: " + ldap_err2string(rc));
    int version = LDAP_VERSION3;
    timeval network = toTimeval(networkTimeoutMs);
    timeval operation = toTimeval(operationTimeoutMs);
    setOption(LDAP_OPT_PROTOCOL_VERSION, &version, "protocol version");
    // Referrals would lead to servers nobody configured.
    setOption(LDAP_OPT_REFERRALS, LDAP_OPT_OFF, "referrals");
    setOption(LDAP_OPT_RESTART, LDAP_OPT_ON, "restart");
    setOption(LDAP_OPT_NETWORK_TIMEOUT, &network, "network timeout");
    setOption(LDAP_OPT_TIMEOUT, &operation, "operation timeout");
    const int sizeLimit = static_cast<int>(std::min<size_t>(m_maxEntries, 1 << 30));
    setOption(LDAP_OPT_SIZELIMIT, &sizeLimit, "size limit");
    // No single message from the server may be larger than the whole answer may be.
    Sockbuf* sb = nullptr;
    ber_len_t maxIncoming = static_cast<ber_len_t>(m_maxResultBytes);
    if (ldap_get_option(m_ld.get(), LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || !sb ||
        ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &maxIncoming) != 1)
        ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                  "LDAP " + m_url + ": the client library refused the incoming size limit");
    bind();
}

void ORVLDAPConnection::setOption(int option, const void* value, const char* what) {
    if (ldap_set_option(m_ld.get(), option, value) != LDAP_OPT_SUCCESS)
        ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                  "LDAP " + m_url + ": the client library refused the " + what + " option");
}

std::string ORVLDAPConnection::reason(int rc) const {
    std::string text = std::string(ldap_err2string(rc)) + " (" + std::to_string(rc) + ")";
    char* diagnostic = nullptr;
    if (ldap_get_option(m_ld.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic) {
        LdapString owned(diagnostic);
        std::string extra(diagnostic);
        if (!m_password.empty())
            for (size_t at; (at = extra.find(m_password)) != std::string::npos;)
                extra.replace(at, m_password.size(), "***");
        if (!extra.empty())
            text += ": " + extra;
    }
    return text;
}

void ORVLDAPConnection::bind() {
    // libldap takes the credentials as a non-const berval; it does not write to them.
    berval credentials{};
    credentials.bv_val = const_cast<char*>(m_password.c_str());
    credentials.bv_len = m_password.size();
    const std::string who = m_bindDN.empty() ? "anonymous bind" : "bind as " + m_bindDN;
    if (traceOn(ORVTrace::LEVEL_PROGRESS))
        trace(ORVTrace::LEVEL_PROGRESS, __LINE__, "LDAP " + m_url + ": " + who);
    int rc = ldap_sasl_bind_s(m_ld.get(), m_bindDN.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr,
                              nullptr, nullptr);
    if (rc == LDAP_SUCCESS)
        return;
    const std::string why = reason(rc);
    if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR)
        ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                  "LDAP " + m_url + ": cannot connect to the server: " + why);
    if (rc == LDAP_TIMEOUT)
        ORV_THROW(ORVDIRException, orvldap::LDAP_TIMED_OUT,
                  "LDAP " + m_url + ": no answer to the " + who + " within " +
                      std::to_string(m_operationTimeoutMs) + " ms");
    ORV_THROW(ORVDIRException, orvldap::LDAP_BIND_FAILED,
              "LDAP " + m_url + ": " + who + " refused: " + why);
}

ORVLDAPConnection::Outcome ORVLDAPConnection::read(const std::string& dn,
                                                   const char* const* attributes, size_t count,
                                                   ORVLDAPDataSource::Entry& entry) {
    std::vector<char*> requested;
    std::string names;
    for (size_t i = 0; i < count; ++i) {
        // libldap takes the list as char**; it does not write to it.
        requested.push_back(const_cast<char*>(attributes[i]));
        names += (i ? ", " : "") + std::string(attributes[i]);
    }
    requested.push_back(nullptr);
    if (traceOn(ORVTrace::LEVEL_PROGRESS))
        trace(ORVTrace::LEVEL_PROGRESS, __LINE__,
              "LDAP " + m_url + ": reading " + names + " at " + dn);

    // One message at a time, so that an answer past the limits is refused as it arrives
    // instead of being gathered whole; the operation timeout bounds the whole read.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_operationTimeoutMs);
    timeval limit = toTimeval(m_operationTimeoutMs);
    const int sizeLimit = static_cast<int>(std::min<size_t>(m_maxEntries, 1 << 30));
    int msgid = -1;
    int rc = ldap_search_ext(m_ld.get(), dn.c_str(), LDAP_SCOPE_BASE, kAnyObject, requested.data(),
                             0, nullptr, nullptr, &limit, sizeLimit, &msgid);
    MessagePtr result; // the first entry, freed whatever the outcome
    auto refuse = [&](const std::string& why) {
        (void)ldap_abandon_ext(m_ld.get(), msgid, nullptr, nullptr);
        m_usable = false; // the rest of the answer may still arrive
        ORV_THROW(ORVDIRException, orvldap::LDAP_RESULT_TOO_LARGE,
                  "LDAP " + m_url + ": the answer to the read of " + dn + " " + why);
    };
    size_t entries = 0;
    while (rc == LDAP_SUCCESS) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            rc = LDAP_TIMEOUT;
            (void)ldap_abandon_ext(m_ld.get(), msgid, nullptr, nullptr);
            break;
        }
        timeval wait = toTimeval(static_cast<long>(left.count()));
        LDAPMessage* raw = nullptr;
        const int type = ldap_result(m_ld.get(), msgid, LDAP_MSG_ONE, &wait, &raw);
        MessagePtr message(raw);
        if (type == 0)
            continue; // the deadline is checked above
        if (type < 0) {
            if (ldap_get_option(m_ld.get(), LDAP_OPT_RESULT_CODE, &rc) != LDAP_OPT_SUCCESS ||
                rc == LDAP_SUCCESS)
                rc = LDAP_SERVER_DOWN;
            break;
        }
        if (type == LDAP_RES_SEARCH_ENTRY || type == LDAP_RES_SEARCH_REFERENCE) {
            if (++entries > m_maxEntries)
                refuse("holds more than " + std::to_string(m_maxEntries) + " entries");
            if (type == LDAP_RES_SEARCH_ENTRY && !result)
                result = std::move(message);
            continue;
        }
        if (type == LDAP_RES_SEARCH_RESULT) {
            int code = LDAP_OTHER;
            rc = ldap_parse_result(m_ld.get(), message.get(), &code, nullptr, nullptr, nullptr,
                                   nullptr, 0);
            if (rc == LDAP_SUCCESS)
                rc = code;
            break;
        }
    }
    if (rc == LDAP_SIZELIMIT_EXCEEDED)
        refuse("holds more than " + std::to_string(m_maxEntries) + " entries");
    switch (rc) {
    case LDAP_SUCCESS:
        break;
    case LDAP_NO_SUCH_OBJECT:
        return Outcome::NoEntry;
    case LDAP_INVALID_DN_SYNTAX:
        // The server cannot hold an entry of that name (an attribute type it does not know).
        trace(ORVTrace::LEVEL_FAILURE, __LINE__,
              "LDAP " + m_url + ": the server refuses the DN " + dn + ": " + reason(rc));
        return Outcome::NoEntry;
    case LDAP_REFERRAL:
        trace(ORVTrace::LEVEL_FAILURE, __LINE__,
              "LDAP " + m_url + ": referral for " + dn + " not followed");
        return Outcome::NoEntry;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
        return Outcome::Lost;
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED:
        m_usable = false;
        ORV_THROW(ORVDIRException, orvldap::LDAP_TIMED_OUT,
                  "LDAP " + m_url + ": no answer to the read of " + dn + " within " +
                      std::to_string(m_operationTimeoutMs) + " ms");
    default:
        ORV_THROW(ORVDIRException, orvldap::LDAP_SEARCH_FAILED,
                  "LDAP " + m_url + ": reading " + dn + " failed: " + reason(rc));
    }

    LDAP* ld = m_ld.get();
    LDAPMessage* found = result ? ldap_first_entry(ld, result.get()) : nullptr;
    if (!found)
        return Outcome::NoEntry; // hidden from this bind by the server's access rules
    entry.values.assign(count, {});
    size_t bytes = 0;
    BerElement* rawBer = nullptr;
    char* attribute = ldap_first_attribute(ld, found, &rawBer);
    BerPtr ber(rawBer);
    for (; attribute; attribute = ldap_next_attribute(ld, found, ber.get())) {
        LdapString description(attribute);
        // Servers may answer with or without the ";binary" option: match on the type.
        std::string_view type = attributeType(attribute);
        size_t k = 0;
        while (k < count && !equalsIgnoreCase(type, attributeType(attributes[k])))
            ++k;
        if (k == count)
            continue;
        ValuesPtr values(ldap_get_values_len(ld, found, attribute));
        if (!values)
            continue;
        for (berval** v = values.get(); *v; ++v) {
            bytes += (*v)->bv_len;
            if (bytes > m_maxResultBytes)
                ORV_THROW(ORVDIRException, orvldap::LDAP_RESULT_TOO_LARGE,
                          "LDAP " + m_url + ": the values read at " + dn + " exceed " +
                              std::to_string(m_maxResultBytes) + " bytes");
            entry.values[k].emplace_back((*v)->bv_val, (*v)->bv_len);
        }
        entry.held.push_back(std::move(values));
    }
    return Outcome::Found;
}

namespace {

// Gathers decoded objects of one lookup: values that do not decode are skipped and traced,
// and no more than the size limit is taken.
template <class T> class Collector {
public:
    Collector(std::unique_ptr<ORVASNOwningList<T>>& out, size_t limit, std::string where)
        : m_out(out), m_limit(limit), m_where(std::move(where)) {}

    // False once the limit is reached (value is then not decoded).
    bool add(ORVASNCBuffer value, const char* attribute, size_t index) {
        if (full()) {
            if (!m_cut)
                trace(ORVTrace::LEVEL_FAILURE, __LINE__,
                      m_where + ": more than " + std::to_string(m_limit) +
                          " values; the rest are ignored");
            m_cut = true;
            return false;
        }
        auto object = std::make_unique<T>();
        if (int rc = object->read(value)) {
            skipped(attribute, index, rc);
            return true;
        }
        m_out->push_back(std::move(object));
        return true;
    }
    void skipped(const char* attribute, size_t index, int rc) const {
        trace(ORVTrace::LEVEL_FAILURE, __LINE__,
              m_where + ": value " + std::to_string(index + 1) + " of " +
                  std::string(attributeType(attribute)) + " skipped: " + errorName(rc));
    }
    bool full() const { return m_limit != 0 && m_out->size() >= m_limit; }

private:
    std::unique_ptr<ORVASNOwningList<T>>& m_out;
    size_t m_limit;
    std::string m_where;
    bool m_cut = false;
};

// Decodes every value of one attribute into collector; false once the limit stopped it.
template <class T>
bool collectAll(Collector<T>& collector, const std::vector<ORVASNCBuffer>& values,
                const char* attribute) {
    for (size_t i = 0; i < values.size(); ++i)
        if (!collector.add(values[i], attribute, i))
            return false;
    return true;
}

// The request form of a CRL attribute description taken from a URL, or null for any other
// attribute (and for options other than ";binary").
const char* crlAttribute(std::string_view description) {
    size_t semi = description.find(';');
    if (semi != std::string_view::npos && !equalsIgnoreCase(description.substr(semi), ";binary"))
        return nullptr;
    std::string_view type = description.substr(0, semi);
    if (equalsIgnoreCase(type, "certificateRevocationList") || type == "2.5.4.39")
        return "certificateRevocationList;binary";
    if (equalsIgnoreCase(type, "authorityRevocationList") || type == "2.5.4.38")
        return "authorityRevocationList;binary";
    return nullptr;
}

[[noreturn]] void invalidSetting(const std::string& what) {
    ORV_THROW(ORVException, orverr::INVALID_ARGUMENT, "LDAP data source: " + what);
}

std::string dnOf(const ORVASNx500Name& name) {
    return ORVASNUtility::getRFC2253String(name, false, 5).str();
}

} // namespace

ORVLDAPDataSource::ORVLDAPDataSource(ORVLDAPSettings settings) : m_settings(std::move(settings)) {
    const std::string& url = m_settings.serverURL;
    if (url.empty())
        invalidSetting("no server URL");
    // Credentials belong in the bind settings: a URL carrying them would be shown in messages
    // and traces, so it is refused without repeating it.
    {
        size_t start = url.find("://");
        start = start == std::string::npos ? 0 : start + 3;
        const size_t end = url.find('/', start);
        if (url.substr(start, end == std::string::npos ? std::string::npos : end - start)
                .find('@') != std::string::npos)
            invalidSetting("the server URL must not carry credentials; use the bind settings");
    }
    UrlDescPtr desc = parseUrl(url);
    if (!desc)
        invalidSetting("server URL '" + url + "' is not an LDAP URL (ldap://host:port)");
    std::string scheme = lowered(desc->lud_scheme ? desc->lud_scheme : "");
    if (scheme != "ldap" && scheme != "ldaps")
        invalidSetting("server URL '" + url + "': scheme " + scheme +
                       " refused, only ldap and ldaps are allowed");
    if (!desc->lud_host || !*desc->lud_host)
        invalidSetting("server URL '" + url + "' names no host");
    if (desc->lud_port <= 0 || desc->lud_port > 65535)
        invalidSetting("server URL '" + url + "': port out of range");
    // Whatever follows the host and port (a DN, attributes, a filter) would be ignored.
    size_t authority = url.find("://");
    size_t path = authority == std::string::npos ? std::string::npos : url.find('/', authority + 3);
    if (path != std::string::npos && path + 1 != url.size())
        invalidSetting("server URL '" + url + "' must name only a host and a port");
    if (m_settings.networkTimeoutMs <= 0 || m_settings.operationTimeoutMs <= 0)
        invalidSetting("timeouts must be positive");
    if (m_settings.maxEntries == 0 || m_settings.maxResultBytes == 0)
        invalidSetting("the entry and size limits must be positive");
    m_server = std::make_unique<Server>(Server{scheme, desc->lud_host, desc->lud_port});
}

ORVLDAPDataSource::~ORVLDAPDataSource() = default;

namespace {
// A password file is a few bytes; anything larger (or a device such as /dev/zero) is refused.
constexpr size_t kMaxPasswordFileBytes = 4096;

// The message names the file and the problem, never its content.
[[noreturn]] void passwordFileError(const std::string& path, const std::string& why) {
    ORV_THROW(ORVException, orverr::FILE_ERROR, "password file " + path + ": " + why);
}
} // namespace

std::string ORVLDAPDataSource::readPasswordFile(const std::string& path) {
    // O_NONBLOCK: a FIFO must not block the open; only a regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        passwordFileError(path, std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        passwordFileError(path, "is not a regular file");
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            passwordFileError(path, std::string("cannot read: ") + std::strerror(err));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > kMaxPasswordFileBytes) {
            ::close(fd);
            passwordFileError(path, "is too large for a password file");
        }
    }
    ::close(fd);
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
        if (!content.empty() && content.back() == '\r')
            content.pop_back();
    }
    if (content.empty())
        passwordFileError(path, "holds no password");
    return content;
}

std::unique_ptr<ORVDataSource> ORVLDAPDataSource::copy() const {
    return std::make_unique<ORVLDAPDataSource>(m_settings);
}

ORVLDAPDataSource::Entry ORVLDAPDataSource::readOwn(const std::string& dn,
                                                    const char* const* attributes, size_t count) {
    for (;;) {
        const bool fresh = !m_connection;
        if (fresh)
            m_connection = std::make_unique<ORVLDAPConnection>(
                m_settings.serverURL, m_settings.bindDN, m_settings.password, m_settings);
        Entry entry;
        ORVLDAPConnection::Outcome outcome;
        try {
            outcome = m_connection->read(dn, attributes, count, entry);
        } catch (...) {
            if (!m_connection->usable())
                m_connection.reset();
            throw;
        }
        if (outcome != ORVLDAPConnection::Outcome::Lost) {
            entry.found = outcome == ORVLDAPConnection::Outcome::Found;
            return entry;
        }
        m_connection.reset();
        if (fresh)
            ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                      "LDAP " + m_settings.serverURL +
                          ": the server closed the connection while reading " + dn);
        trace(ORVTrace::LEVEL_FAILURE, __LINE__,
              "LDAP " + m_settings.serverURL + ": connection lost, reconnecting");
    }
}

ORVLDAPDataSource::Entry ORVLDAPDataSource::readOther(const Server& server, const std::string& dn,
                                                      const char* const* attributes, size_t count) {
    ORVLDAPConnection connection(server.url(), std::string(), std::string(), m_settings);
    Entry entry;
    ORVLDAPConnection::Outcome outcome = connection.read(dn, attributes, count, entry);
    if (outcome == ORVLDAPConnection::Outcome::Lost)
        ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                  "LDAP " + server.url() + ": the server closed the connection while reading " +
                      dn);
    entry.found = outcome == ORVLDAPConnection::Outcome::Found;
    return entry;
}

std::unique_ptr<ORVASNCertificateContainer>
ORVLDAPDataSource::lookupBySubject(const ORVASNx500Name& name) {
    auto out = std::make_unique<ORVASNCertificateContainer>();
    if (name.is_empty())
        return out;
    const std::string dn = dnOf(name);
    Entry entry = readOwn(dn, kCertificateAttributes, std::size(kCertificateAttributes));
    if (!entry.found)
        return out;
    Collector<ORVASNx509Certificate> collector(out, m_settings.sizeLimit,
                                               "LDAP " + m_settings.serverURL + ": " + dn);
    if (!collectAll(collector, entry.values[kCACertificate],
                    kCertificateAttributes[kCACertificate]) ||
        !collectAll(collector, entry.values[kUserCertificate],
                    kCertificateAttributes[kUserCertificate]))
        return out;
    // Of a cross-certificate pair only the forward half has this entry's CA as its subject.
    const char* pairAttribute = kCertificateAttributes[kCrossCertificatePair];
    const auto& pairs = entry.values[kCrossCertificatePair];
    for (size_t i = 0; i < pairs.size(); ++i) {
        ORVASNCertificatePair pair;
        if (int rc = pair.read(pairs[i])) {
            collector.skipped(pairAttribute, i, rc);
            continue;
        }
        if (!pair.issuedToThisCA.is_present())
            continue;
        if (!collector.add(pair.issuedToThisCA.get().encoding(), pairAttribute, i))
            break;
    }
    return out;
}

std::unique_ptr<ORVASNCertificateContainer>
ORVLDAPDataSource::lookupByIssuerAndSerial(const ORVASNx500Name&, const ORVASNInteger&) {
    return std::make_unique<ORVASNCertificateContainer>();
}

std::unique_ptr<ORVASNCRLContainer> ORVLDAPDataSource::lookupARLs(const ORVASNx500Name& name) {
    auto out = std::make_unique<ORVASNCRLContainer>();
    if (name.is_empty())
        return out;
    const std::string dn = dnOf(name);
    Entry entry = readOwn(dn, kARLAttributes, std::size(kARLAttributes));
    if (!entry.found)
        return out;
    Collector<ORVASNCertificateList> collector(out, m_settings.sizeLimit,
                                               "LDAP " + m_settings.serverURL + ": " + dn);
    // Directories commonly keep one combined list, in certificateRevocationList.
    if (collectAll(collector, entry.values[0], kARLAttributes[0]) && out->empty())
        (void)collectAll(collector, entry.values[1], kARLAttributes[1]);
    return out;
}

std::unique_ptr<ORVASNCRLContainer> ORVLDAPDataSource::lookupCRLs(const ORVASNx500Name& name) {
    auto out = std::make_unique<ORVASNCRLContainer>();
    if (name.is_empty())
        return out;
    const std::string dn = dnOf(name);
    Entry entry = readOwn(dn, kCRLAttribute, std::size(kCRLAttribute));
    if (!entry.found)
        return out;
    Collector<ORVASNCertificateList> collector(out, m_settings.sizeLimit,
                                               "LDAP " + m_settings.serverURL + ": " + dn);
    (void)collectAll(collector, entry.values[0], kCRLAttribute[0]);
    return out;
}

std::unique_ptr<ORVASNCRLContainer> ORVLDAPDataSource::lookupCRLsByURL(const ORVString& url) {
    auto out = std::make_unique<ORVASNCRLContainer>();
    const std::string& text = url.str();
    // The URL comes from a certificate: whatever credentials it carries are never shown.
    const std::string shown = ORVUtility::maskURLUserInfo(text);
    auto nothing = [&](const std::string& why) {
        trace(ORVTrace::LEVEL_FAILURE, __LINE__, "LDAP URL " + shown + " not read: " + why);
        return std::move(out);
    };
    UrlDescPtr desc = parseUrl(text);
    if (!desc)
        return nothing("not an LDAP URL");
    std::string scheme = lowered(desc->lud_scheme ? desc->lud_scheme : "");
    if (scheme != "ldap" && scheme != "ldaps")
        return nothing("scheme " + scheme + " is not ldap or ldaps");
    if (desc->lud_crit_exts)
        return nothing("it carries a critical extension");
    const std::string dn = desc->lud_dn ? desc->lud_dn : "";
    if (dn.empty())
        return nothing("it names no DN");
    std::vector<const char*> attributes;
    for (char** a = desc->lud_attrs; a && *a; ++a)
        if (const char* crl = crlAttribute(*a))
            if (std::find(attributes.begin(), attributes.end(), crl) == attributes.end())
                attributes.push_back(crl);
    if (attributes.empty())
        return nothing("it names no CRL attribute");

    Entry entry;
    const bool ownServer = !desc->lud_host || !*desc->lud_host ||
                           Server{scheme, desc->lud_host, desc->lud_port}.sameAs(*m_server);
    if (ownServer) {
        entry = readOwn(dn, attributes.data(), attributes.size());
    } else {
        Server other{scheme, desc->lud_host, desc->lud_port};
        if (!m_settings.followURLs)
            return nothing("it names another server (" + other.url() +
                           ") and following URLs is off");
        entry = readOther(other, dn, attributes.data(), attributes.size());
    }
    if (!entry.found)
        return out;
    Collector<ORVASNCertificateList> collector(out, m_settings.sizeLimit, "LDAP URL " + shown);
    for (size_t k = 0; k < attributes.size(); ++k)
        if (!collectAll(collector, entry.values[k], attributes[k]))
            break;
    return out;
}

ORVString ORVLDAPDataSource::describe() const {
    return ORVString("LDAP " + m_settings.serverURL + " (" +
                     (m_settings.bindDN.empty() ? std::string("anonymous") : m_settings.bindDN) +
                     ")");
}
