// The LDAP sessions on OpenLDAP's libldap, in the network module: synchronous LDAPv3
// operations, base-object reads only, referrals never chased, every answer bounded.
#include <lber.h>
#include <ldap.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvasciitext.h"
#include "orvexception.h"
#include "orvldaperrors.h"
#include "orvnetmodule.h"
#include "orvtrace.h"

namespace {

// Every entry has an objectClass, so this filter matches whatever entry sits at the DN; the DN
// alone decides what a read finds.
constexpr const char* kAnyObject = "(objectClass=*)";

// Checks the level itself, so the failure paths call it directly. The result of write is dropped,
// so a trace that cannot be written does not change the outcome of the LDAP operation.
void trace(uint32_t level, int line, const std::string& text) {
    ORVTrace* t = ORVTrace::s_defaultTracePtr;
    if (t->isEnabled(ORVLDAPDataSource::TRACE_COMPONENT, level))
        (void)t->write(__FILE__, line, ORVLDAPDataSource::TRACE_COMPONENT, level, text.c_str());
}

// Asked before a progress text is put together, so that a bind or read with tracing off does not
// pay for building the string.
bool traceOn(uint32_t level) {
    return ORVTrace::s_defaultTracePtr->isEnabled(ORVLDAPDataSource::TRACE_COMPONENT, level);
}

// Splits milliseconds into whole seconds and the remaining microseconds: 2500 becomes tv_sec 2 and
// tv_usec 500000.
timeval toTimeval(long ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

struct UrlDescDeleter {
    void operator()(LDAPURLDesc* d) const { ldap_free_urldesc(d); }
};
using UrlDescPtr = std::unique_ptr<LDAPURLDesc, UrlDescDeleter>;

// Unbinding both ends the session and frees the handle, so the handle must not be used or freed in
// another way afterwards.
struct HandleDeleter {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using HandlePtr = std::unique_ptr<LDAP, HandleDeleter>;

struct MessageDeleter {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using MessagePtr = std::unique_ptr<LDAPMessage, MessageDeleter>;

// Frees the array together with each berval in it, so no pointer into a value may outlive the
// array.
struct ValuesDeleter {
    void operator()(berval** v) const { ldap_value_free_len(v); }
};
using ValuesPtr = std::unique_ptr<berval*, ValuesDeleter>;

struct LdapMemDeleter {
    void operator()(char* p) const { ldap_memfree(p); }
};
using LdapString = std::unique_ptr<char, LdapMemDeleter>;

// The 0 leaves the buffer under the element alone: an element from ldap_first_attribute reads from
// memory that belongs to the message.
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

// One bound LDAP session with a server on libldap. Failures raise ORVDIRException naming the
// server.
class ORVLDAPConnection final : public ORVLDAPSession {
public:
    // Connects and binds, anonymously when bindDN is empty.
    ORVLDAPConnection(std::string url, std::string bindDN, std::string password,
                      const ORVLDAPSettings& limits);
    ORVLDAPConnection(const ORVLDAPConnection&) = delete;
    ORVLDAPConnection& operator=(const ORVLDAPConnection&) = delete;

    // Turns false when a read is given up while its answer may still be under way, and nothing
    // sets it back. A read that ends in Lost does not change it, so the caller has to heed that
    // outcome as well.
    bool usable() const override { return m_usable; }
    // On Found, entry.values has one slot per requested attribute, in the order of the request,
    // and entry.held owns the libldap memory of the values. NoEntry and Lost leave entry
    // untouched.
    Outcome read(const std::string& dn, const char* const* attributes, size_t count,
                 ORVLDAPValues& entry) override;

private:
    // What value points to depends on the option: an int, a timeval, or the LDAP_OPT_ON and
    // LDAP_OPT_OFF constants themselves. Needs m_ld to be set.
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

// ldap_initialize only prepares a handle; the connection is opened by the bind at the end. All
// options and limits are therefore in force before the first byte is exchanged, and an object that
// has been constructed is a bound session. A throw on the way frees the handle through m_ld.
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
    // Ownership passes before rc is looked at, so the handle is freed on the failure path too.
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
    // Lets libldap resume a wait that a signal interrupted instead of reporting it as a failure.
    setOption(LDAP_OPT_RESTART, LDAP_OPT_ON, "restart");
    // This one bounds the connecting; the operation timeout below bounds synchronous calls such as
    // the bind. A read keeps its own deadline.
    setOption(LDAP_OPT_NETWORK_TIMEOUT, &network, "network timeout");
    setOption(LDAP_OPT_TIMEOUT, &operation, "operation timeout");
    // The cap keeps the cast within int: a setting of 5000000000 is sent as 1073741824. The read
    // still counts against the full m_maxEntries.
    const int sizeLimit = static_cast<int>(std::min<size_t>(m_maxEntries, 1 << 30));
    setOption(LDAP_OPT_SIZELIMIT, &sizeLimit, "size limit");
    // No single message from the server may be larger than the whole answer may be.
    Sockbuf* sb = nullptr;
    ber_len_t maxIncoming = static_cast<ber_len_t>(m_maxResultBytes);
    // The two calls report success differently, LDAP_OPT_SUCCESS for the first and 1 for the
    // second. The Sockbuf stays the handle's property and is not freed here.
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

// Result code 49, for example, gives "Invalid credentials (49)", followed by a colon and the
// server's message if there is one. The diagnostic is that of the handle's latest operation, so
// call this before using the handle again.
std::string ORVLDAPConnection::reason(int rc) const {
    std::string text = std::string(ldap_err2string(rc)) + " (" + std::to_string(rc) + ")";
    char* diagnostic = nullptr;
    if (ldap_get_option(m_ld.get(), LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic) {
        // libldap hands out a copy of the message that the caller must free.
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

// Sorts failures into three statuses: server not reached, no answer in time, and, for everything
// else, bind refused.
void ORVLDAPConnection::bind() {
    // libldap takes the credentials as a non-const berval; it does not write to them.
    berval credentials{};
    credentials.bv_val = const_cast<char*>(m_password.c_str());
    credentials.bv_len = m_password.size();
    // Goes into the trace and the error texts, so it names the DN but not the password.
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

// Sends one base-object search, takes its messages until the final result, turns the result code
// into an outcome or an exception, and only then picks the requested attributes out of the first
// entry. A missing entry and a lost connection are outcomes the caller can act on; other failures
// throw.
ORVLDAPConnection::Outcome ORVLDAPConnection::read(const std::string& dn,
                                                   const char* const* attributes, size_t count,
                                                   ORVLDAPValues& entry) {
    std::vector<char*> requested;
    std::string names;
    for (size_t i = 0; i < count; ++i) {
        // libldap takes the list as char**; it does not write to it.
        requested.push_back(const_cast<char*>(attributes[i]));
        names += (i ? ", " : "") + std::string(attributes[i]);
    }
    // libldap finds the end of the list by this null. With count 0 it is the whole list, which
    // asks for all user attributes; none of them is then matched, and an existing entry gives
    // Found with no values.
    requested.push_back(nullptr);
    if (traceOn(ORVTrace::LEVEL_PROGRESS))
        trace(ORVTrace::LEVEL_PROGRESS, __LINE__,
              "LDAP " + m_url + ": reading " + names + " at " + dn);

    // One message at a time, so that an answer past the limits is refused as it arrives
    // instead of being gathered whole; the operation timeout bounds the whole read.
    using Clock = std::chrono::steady_clock;
    // One deadline covers all messages: with 5000 ms allowed and the first message after 3000, the
    // rest has 2000 left. The steady clock keeps changes of the system time out of it.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_operationTimeoutMs);
    timeval limit = toTimeval(m_operationTimeoutMs);
    // A size limit of 0 means no limit to the server, but the count below would then refuse the
    // very first entry.
    const int sizeLimit = static_cast<int>(std::min<size_t>(m_maxEntries, 1 << 30));
    int msgid = -1;
    // If the request cannot be sent, rc skips the loop and is judged by the switch like a code
    // from the server.
    int rc = ldap_search_ext(m_ld.get(), dn.c_str(), LDAP_SCOPE_BASE, kAnyObject, requested.data(),
                             0, nullptr, nullptr, &limit, sizeLimit, &msgid);
    MessagePtr result; // the first entry, freed whatever the outcome
    // Does not return: it throws after marking the session unusable, so the code after a call runs
    // only when the limit was kept.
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
        // The remaining time is cut to whole milliseconds, so less than one counts as spent. The
        // switch below turns the code into the exception.
        if (left.count() <= 0) {
            rc = LDAP_TIMEOUT;
            (void)ldap_abandon_ext(m_ld.get(), msgid, nullptr, nullptr);
            break;
        }
        timeval wait = toTimeval(static_cast<long>(left.count()));
        LDAPMessage* raw = nullptr;
        const int type = ldap_result(m_ld.get(), msgid, LDAP_MSG_ONE, &wait, &raw);
        // Owns this round's message, so it is freed on every continue, break and throw unless it
        // is moved into result.
        MessagePtr message(raw);
        if (type == 0)
            continue; // the deadline is checked above
        // The cause is kept in the handle. If it cannot be read, or claims success, the connection
        // counts as lost; otherwise a broken read would pass for a completed one.
        if (type < 0) {
            if (ldap_get_option(m_ld.get(), LDAP_OPT_RESULT_CODE, &rc) != LDAP_OPT_SUCCESS ||
                rc == LDAP_SUCCESS)
                rc = LDAP_SERVER_DOWN;
            break;
        }
        if (type == LDAP_RES_SEARCH_ENTRY || type == LDAP_RES_SEARCH_REFERENCE) {
            // Search references count like entries, so a server cannot keep the loop busy with
            // them. With a limit of 1, the second message of either kind is refused.
            if (++entries > m_maxEntries)
                refuse("holds more than " + std::to_string(m_maxEntries) + " entries");
            if (type == LDAP_RES_SEARCH_ENTRY && !result)
                result = std::move(message);
            continue;
        }
        if (type == LDAP_RES_SEARCH_RESULT) {
            // There are two codes here: rc says whether the message could be parsed, code is the
            // server's verdict, which counts only if it could. The final 0 leaves freeing the
            // message to its owner.
            int code = LDAP_OTHER;
            rc = ldap_parse_result(m_ld.get(), message.get(), &code, nullptr, nullptr, nullptr,
                                   nullptr, 0);
            if (rc == LDAP_SUCCESS)
                rc = code;
            break;
        }
    }
    // Here the server stopped at the limit itself; the caller sees the same exception as when the
    // count above is passed.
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
    // No exception, so that the caller can tell a dropped connection from a read the server turned
    // down.
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
        return Outcome::Lost;
    // The deadline kept here and the time limit the server applied are reported alike.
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
    // Points into result, which must therefore live until the attributes have been read. Null also
    // when the answer held only references.
    LDAPMessage* found = result ? ldap_first_entry(ld, result.get()) : nullptr;
    if (!found)
        return Outcome::NoEntry; // hidden from this bind by the server's access rules
    // A requested attribute the entry lacks keeps an empty list, so positions still match the
    // request.
    entry.values.assign(count, {});
    size_t bytes = 0;
    BerElement* rawBer = nullptr;
    char* attribute = ldap_first_attribute(ld, found, &rawBer);
    // The cursor for walking the attributes; it has to stay alive until the loop ends.
    BerPtr ber(rawBer);
    for (; attribute; attribute = ldap_next_attribute(ld, found, ber.get())) {
        LdapString description(attribute);
        // Servers may answer with or without the ";binary" option: match on the type.
        std::string_view type = orvLDAPAttributeType(attribute);
        size_t k = 0;
        // Looks for the first requested attribute of this type: a request for
        // "cACertificate;binary" is met by an answer named "cACertificate". If a type is requested
        // twice, the first slot gets the values.
        while (k < count && !orvEqualsIgnoreCase(type, orvLDAPAttributeType(attributes[k])))
            ++k;
        if (k == count)
            continue;
        ValuesPtr values(ldap_get_values_len(ld, found, attribute));
        if (!values)
            continue;
        for (berval** v = values.get(); *v; ++v) {
            // The total runs over all matched attributes, not each one, and may reach the limit
            // exactly: with 1000 bytes allowed, 600 and 400 pass, and one more byte throws. The
            // session stays usable, because the answer has been received in full.
            bytes += (*v)->bv_len;
            if (bytes > m_maxResultBytes)
                ORV_THROW(ORVDIRException, orvldap::LDAP_RESULT_TOO_LARGE,
                          "LDAP " + m_url + ": the values read at " + dn + " exceed " +
                              std::to_string(m_maxResultBytes) + " bytes");
            // Built from pointer and length, since a DER value may contain zero bytes.
            entry.values[k].emplace_back((*v)->bv_val, (*v)->bv_len);
        }
        // Hands the array over to the entry, so that the memory of the values lasts as long as
        // entry.held does, beyond this call and the message.
        entry.held.push_back(std::shared_ptr<const void>(values.release(), [](const void* v) {
            ldap_value_free_len(static_cast<berval**>(const_cast<void*>(v)));
        }));
    }
    return Outcome::Found;
}

} // namespace

// Copies the parts out of libldap's description, which is freed on return. Parts the URL leaves
// out are null there and become empty strings.
std::optional<ORVLDAPURLParts> orvnet::parseLDAPURL(const std::string& url) {
    UrlDescPtr desc = parseUrl(url);
    if (!desc)
        return std::nullopt;
    ORVLDAPURLParts parts;
    parts.scheme = desc->lud_scheme ? desc->lud_scheme : "";
    parts.host = desc->lud_host ? desc->lud_host : "";
    parts.port = desc->lud_port;
    parts.dn = desc->lud_dn ? desc->lud_dn : "";
    // The list ends with a null and is itself null when the URL names no attributes.
    for (char** a = desc->lud_attrs; a && *a; ++a)
        parts.attributes.emplace_back(*a);
    // libldap gives the number of critical extensions; just whether there are some is passed on.
    parts.criticalExtension = desc->lud_crit_exts != 0;
    return parts;
}

// Returns a session that is already bound; a failure to connect or bind comes as ORVDIRException,
// not as null.
std::unique_ptr<ORVLDAPSession> orvnet::connectLDAP(const std::string& url,
                                                    const std::string& bindDN,
                                                    const std::string& password,
                                                    const ORVLDAPSettings& limits) {
    return std::make_unique<ORVLDAPConnection>(url, bindDN, password, limits);
}
