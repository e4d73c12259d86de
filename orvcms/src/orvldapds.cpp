// LDAP data source: base-object reads of one entry per lookup, over sessions on OpenLDAP's
// libldap that the network module holds; referrals never chased.
#include "orvldapds.h"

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
#include "orvasciitext.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvldaperrors.h"
#include "orvnetbackend.h"
#include "orvtrace.h"
#include "orvutility.h"

namespace {

constexpr const char* kCertificateAttributes[] = {"cACertificate;binary", "userCertificate;binary",
                                                  "crossCertificatePair;binary"};
// Positions in kCertificateAttributes, and so also in Entry::values after a read with that array.
// Reordering the array means changing these as well.
constexpr size_t kCACertificate = 0, kUserCertificate = 1, kCrossCertificatePair = 2;

constexpr const char* kCRLAttribute[] = {"certificateRevocationList;binary"};
// The authority list first: lookupARLs falls back to the second.
constexpr const char* kARLAttributes[] = {"authorityRevocationList;binary",
                                          "certificateRevocationList;binary"};

void trace(uint32_t level, int line, const std::string& text) {
    ORVTrace* t = ORVTrace::s_defaultTracePtr;
    // A failed trace write is deliberately ignored, so that tracing cannot make a lookup fail.
    if (t->isEnabled(ORVLDAPDataSource::TRACE_COMPONENT, level))
        (void)t->write(__FILE__, line, ORVLDAPDataSource::TRACE_COMPONENT, level, text.c_str());
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = orvLowerAscii(c);
    return out;
}

std::string errorName(int code) {
    return ORVUtility::getErrorName(code).str();
}

} // namespace

// A server as URLs name it: scheme, host and port (the scheme's port when none is given).
struct ORVLDAPDataSource::Server {
    std::string scheme; // "ldap" or "ldaps", lower case
    std::string host;
    int port = 0;

    // Host names compare without regard to case; no name is resolved.
    bool sameAs(const Server& o) const {
        // The scheme takes no part in the comparison, so ldap and ldaps URLs with the same host
        // and port count as one server.
        return port == o.port && orvEqualsIgnoreCase(host, o.host);
    }
    std::string url() const {
        bool ipv6 = host.find(':') != std::string::npos;
        return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
};

// The values of one entry's requested attributes, and whether the entry was found.
struct ORVLDAPDataSource::Entry : ORVLDAPValues {
    // Tells a missing entry from one that exists but has none of the requested attributes; in the
    // second case this is true and the value lists are empty.
    bool found = false;
};

namespace {

// Gathers decoded objects of one lookup: values that do not decode are skipped and traced,
// and no more than the size limit is taken.
template <class T> class Collector {
public:
    // The list is held by reference, so it must outlive the collector and must not be moved away
    // while values are still being added. Objects already in it count towards the limit.
    Collector(std::unique_ptr<ORVASNOwningList<T>>& out, size_t limit, std::string where)
        : m_out(out), m_limit(limit), m_where(std::move(where)) {}

    // False once the limit is reached (value is then not decoded).
    bool add(ORVASNCBuffer value, const char* attribute, size_t index) {
        // The limit counts decoded objects, not values tried. With a limit of 2 and the values
        // good, bad, good, good, the third fills the list and the fourth returns false. If exactly
        // the limit arrives, nothing is refused and nothing is traced.
        if (full()) {
            if (!m_cut)
                trace(ORVTrace::LEVEL_FAILURE, __LINE__,
                      m_where + ": more than " + std::to_string(m_limit) +
                          " values; the rest are ignored");
            // Remembered so that the message about ignored values is written once per collector,
            // however often add is called afterwards.
            m_cut = true;
            return false;
        }
        auto object = std::make_unique<T>();
        if (int rc = object->read(value)) {
            skipped(attribute, index, rc);
            // An undecodable value still returns true: one bad value must not keep the caller from
            // trying those after it.
            return true;
        }
        m_out->push_back(std::move(object));
        return true;
    }
    void skipped(const char* attribute, size_t index, int rc) const {
        // Values are numbered from 1 in the message, so index 0 is shown as value 1.
        trace(ORVTrace::LEVEL_FAILURE, __LINE__,
              m_where + ": value " + std::to_string(index + 1) + " of " +
                  std::string(orvLDAPAttributeType(attribute)) + " skipped: " + errorName(rc));
    }
    // A limit of zero means no limit.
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
    // Everything from the first semicolon on is compared as a whole, so ";BINARY" passes while
    // ";binary;lang-en" is refused. A description without options is accepted too.
    if (semi != std::string_view::npos && !orvEqualsIgnoreCase(description.substr(semi), ";binary"))
        return nullptr;
    std::string_view type = description.substr(0, semi);
    if (orvEqualsIgnoreCase(type, "certificateRevocationList") || type == "2.5.4.39")
        return "certificateRevocationList;binary";
    if (orvEqualsIgnoreCase(type, "authorityRevocationList") || type == "2.5.4.38")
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
    // The messages from here on repeat the URL, so the credential check above has to stay ahead of
    // them.
    const std::optional<ORVLDAPURLParts> desc = orvNetBackend().parseLDAPURL(url);
    if (!desc)
        invalidSetting("server URL '" + url + "' is not an LDAP URL (ldap://host:port)");
    std::string scheme = lowered(desc->scheme);
    if (scheme != "ldap" && scheme != "ldaps")
        invalidSetting("server URL '" + url + "': scheme " + scheme +
                       " refused, only ldap and ldaps are allowed");
    if (desc->host.empty())
        invalidSetting("server URL '" + url + "' names no host");
    if (desc->port <= 0 || desc->port > 65535)
        invalidSetting("server URL '" + url + "': port out of range");
    // Whatever follows the host and port (a DN, attributes, a filter) would be ignored.
    size_t authority = url.find("://");
    size_t path = authority == std::string::npos ? std::string::npos : url.find('/', authority + 3);
    if (path != std::string::npos && path + 1 != url.size())
        invalidSetting("server URL '" + url + "' must name only a host and a port");
    if (m_settings.networkTimeoutMs <= 0 || m_settings.operationTimeoutMs <= 0)
        invalidSetting("timeouts must be positive");
    // sizeLimit is not checked along with these because zero is a valid value for it, meaning
    // unlimited.
    if (m_settings.maxEntries == 0 || m_settings.maxResultBytes == 0)
        invalidSetting("the entry and size limits must be positive");
    // Set once every check has passed, so a constructed object has its server in parsed form.
    // lookupCRLsByURL compares the servers named by URLs with it.
    m_server = std::make_unique<Server>(Server{scheme, desc->host, desc->port});
}

// Defined in this file because destroying the held Server needs its complete type, which is
// declared above.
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
    // The check is made on the open descriptor and not on the path, so it applies to the very file
    // that is read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        passwordFileError(path, "is not a regular file");
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved before the close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            passwordFileError(path, std::string("cannot read: ") + std::strerror(err));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // Checked after each chunk, so an endless or growing file is given up after at most one
        // buffer beyond the limit. The limit includes a trailing line break: 4096 bytes in all are
        // accepted, 4097 are not.
        if (content.size() > kMaxPasswordFileBytes) {
            ::close(fd);
            passwordFileError(path, "is too large for a password file");
        }
    }
    ::close(fd);
    // Removes one line ending, as editors add it, and nothing else: "pw\r\n" becomes "pw", but
    // "pw\n\n" keeps one newline and trailing spaces stay part of the password.
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
        if (!content.empty() && content.back() == '\r')
            content.pop_back();
    }
    // A file that is empty or holds just a line break is an error, not an empty password.
    if (content.empty())
        passwordFileError(path, "holds no password");
    return content;
}

std::unique_ptr<ORVDataSource> ORVLDAPDataSource::copy() const {
    // The copy gets the settings but not the session; it opens its own connection at its first
    // read.
    return std::make_unique<ORVLDAPDataSource>(m_settings);
}

ORVLDAPDataSource::Entry ORVLDAPDataSource::readOwn(const std::string& dn,
                                                    const char* const* attributes, size_t count) {
    // Runs at most twice. A kept session may have been closed by the server while idle, so a loss
    // there leads to one reconnect and a second read. A loss on a session opened in the same pass
    // is reported instead, which keeps a server that always hangs up from causing an endless loop.
    // The session member is used without a lock here, so threads should each work on their own
    // copy().
    for (;;) {
        const bool fresh = !m_connection;
        if (fresh)
            m_connection = orvNetBackend().connectLDAP(m_settings.serverURL, m_settings.bindDN,
                                                       m_settings.password, m_settings);
        // Declared inside the loop so that values gathered before a connection was lost do not mix
        // with those of the repeated read.
        Entry entry;
        ORVLDAPSession::Outcome outcome;
        try {
            outcome = m_connection->read(dn, attributes, count, entry);
        } catch (...) {
            // An error that leaves the session usable keeps it for the next lookup; otherwise it
            // is dropped, so that the next lookup connects afresh. The exception reaches the
            // caller either way.
            if (!m_connection->usable())
                m_connection.reset();
            throw;
        }
        if (outcome != ORVLDAPSession::Outcome::Lost) {
            entry.found = outcome == ORVLDAPSession::Outcome::Found;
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
    // The session lasts for this one read and binds with an empty DN and password, not with the
    // configured ones, because the server was chosen by a URL. As the connection is always new, a
    // lost one is reported without a retry.
    std::unique_ptr<ORVLDAPSession> connection =
        orvNetBackend().connectLDAP(server.url(), std::string(), std::string(), m_settings);
    Entry entry;
    ORVLDAPSession::Outcome outcome = connection->read(dn, attributes, count, entry);
    if (outcome == ORVLDAPSession::Outcome::Lost)
        ORV_THROW(ORVDIRException, orvldap::LDAP_CONNECT_FAILED,
                  "LDAP " + server.url() + ": the server closed the connection while reading " +
                      dn);
    entry.found = outcome == ORVLDAPSession::Outcome::Found;
    return entry;
}

std::unique_ptr<ORVASNCertificateContainer>
ORVLDAPDataSource::lookupBySubject(const ORVASNx500Name& name) {
    auto out = std::make_unique<ORVASNCertificateContainer>();
    // An empty name gives an empty result without any network traffic. As a DN it would address
    // the server's root entry and not a certificate holder.
    if (name.is_empty())
        return out;
    const std::string dn = dnOf(name);
    Entry entry = readOwn(dn, kCertificateAttributes, std::size(kCertificateAttributes));
    if (!entry.found)
        return out;
    Collector<ORVASNx509Certificate> collector(out, m_settings.sizeLimit,
                                               "LDAP " + m_settings.serverURL + ": " + dn);
    // The three attributes share one collector and so one limit. With a size limit of 3 and two CA
    // and two user certificates, the second user certificate stops the lookup and the
    // cross-certificate pairs are not looked at.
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
        // A pair that does not decode is reported through the collector like any other bad value,
        // and the remaining pairs are still tried.
        if (int rc = pair.read(pairs[i])) {
            collector.skipped(pairAttribute, i, rc);
            continue;
        }
        if (!pair.issuedToThisCA.is_present())
            continue;
        // The forward half is decoded again from its own encoding, so the result holds a
        // standalone certificate. The index given for messages is that of the pair.
        if (!collector.add(pair.issuedToThisCA.get().encoding(), pairAttribute, i))
            break;
    }
    return out;
}

std::unique_ptr<ORVASNCertificateContainer>
ORVLDAPDataSource::lookupByIssuerAndSerial(const ORVASNx500Name&, const ORVASNInteger&) {
    // Entries are read by DN, and an issuer with a serial number does not give the DN of the
    // certificate's holder. The result is therefore empty, without asking the server.
    return std::make_unique<ORVASNCertificateContainer>();
}

std::unique_ptr<ORVASNCRLContainer> ORVLDAPDataSource::lookupARLs(const ORVASNx500Name& name) {
    auto out = std::make_unique<ORVASNCRLContainer>();
    if (name.is_empty())
        return out;
    const std::string dn = dnOf(name);
    // Both attributes are requested in one read, so the fallback below costs no second round trip.
    // It applies when the first attribute yielded no decoded list, which includes the case where
    // all its values were skipped as undecodable.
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
    // Unlike lookupARLs, this asks for one attribute and has no fallback.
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
    // An unusable URL is traced and gives an empty result, not an exception; connection and read
    // errors further down still propagate. The lambda moves out away, so its result must be
    // returned at once and out not used again.
    auto nothing = [&](const std::string& why) {
        trace(ORVTrace::LEVEL_FAILURE, __LINE__, "LDAP URL " + shown + " not read: " + why);
        return std::move(out);
    };
    // A NUL would cut the URL short for the client library.
    const std::optional<ORVLDAPURLParts> desc =
        text.find('\0') == std::string::npos ? orvNetBackend().parseLDAPURL(text) : std::nullopt;
    if (!desc)
        return nothing("not an LDAP URL");
    std::string scheme = lowered(desc->scheme);
    if (scheme != "ldap" && scheme != "ldaps")
        return nothing("scheme " + scheme + " is not ldap or ldaps");
    // A URL extension marked critical has to be honoured or the URL not used, and no extension is
    // acted on here.
    if (desc->criticalExtension)
        return nothing("it carries a critical extension");
    const std::string& dn = desc->dn;
    if (dn.empty())
        return nothing("it names no DN");
    std::vector<const char*> attributes;
    for (const std::string& a : desc->attributes)
        if (const char* crl = crlAttribute(a))
            if (std::find(attributes.begin(), attributes.end(), crl) == attributes.end())
                attributes.push_back(crl);
    if (attributes.empty())
        return nothing("it names no CRL attribute");

    Entry entry;
    const bool ownServer =
        desc->host.empty() || Server{scheme, desc->host, desc->port}.sameAs(*m_server);
    if (ownServer) {
        // The configured server is read over the kept session with its bind identity, whether or
        // not following URLs is enabled.
        entry = readOwn(dn, attributes.data(), attributes.size());
    } else {
        Server other{scheme, desc->host, desc->port};
        // Checked before any connection is made, so with followURLs off a URL cannot cause contact
        // with another host.
        if (!m_settings.followURLs)
            return nothing("it names another server (" + other.url() +
                           ") and following URLs is off");
        entry = readOther(other, dn, attributes.data(), attributes.size());
    }
    if (!entry.found)
        return out;
    Collector<ORVASNCertificateList> collector(out, m_settings.sizeLimit, "LDAP URL " + shown);
    // values[k] belongs to attributes[k], in the order requested. The limit spans both attributes,
    // so reaching it in one ends the whole collection.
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
