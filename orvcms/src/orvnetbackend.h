// The network stack behind the HTTP client and the LDAP data source. libcurl and libldap, with
// the libraries they pull in (TLS, Kerberos, SASL and more), live in a module of their own,
// liborvcms-net, loaded the first time a program reaches the network: a program that fetches
// nothing never maps them, and starts as fast as one built without them.
//
// Internal to the toolkit: the library and the module are built from one tree, and the module's
// entry is named for this interface's version, so a module of another version is never used.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asnbase.h"
#include "orvbuffer.h"
#include "orvhttp.h"
#include "orvldapds.h"

// The module's file name, and the name of the function it exports: extern "C"
// const ORVNetBackend* orvcms_net_backend_v1().
inline constexpr const char* ORV_NET_MODULE_FILE = "liborvcms-net.so";
inline constexpr const char* ORV_NET_MODULE_ENTRY = "orvcms_net_backend_v1";

// The outcome of one HTTP exchange: 0, or an orvhttp code with the reason.
struct ORVHTTPOutcome {
    int code = 0;
    std::string reason;
};

// An LDAP URL's parts, as the client library reads them (RFC 4516).
struct ORVLDAPURLParts {
    std::string scheme; // as written
    std::string host;   // empty when the URL names none
    int port = 0;
    std::string dn;
    std::vector<std::string> attributes;
    bool criticalExtension = false;
};

// The attribute type of an LDAP attribute description ("userCertificate" of
// "userCertificate;binary").
inline std::string_view orvLDAPAttributeType(std::string_view description) {
    return description.substr(0, description.find(';'));
}

// The values of one entry's requested attributes: views into the copies held here.
struct ORVLDAPValues {
    std::vector<std::vector<ORVASNCBuffer>> values; // one list per requested attribute
    std::vector<std::shared_ptr<const void>> held;  // the client library's copies of them
};

// One bound LDAP session with a server. Failures raise ORVDIRException naming the server.
class ORVLDAPSession {
public:
    enum class Outcome { Found, NoEntry, Lost };

    virtual ~ORVLDAPSession() = default;
    // False once an operation timed out: its answer may still arrive, so the session cannot
    // be trusted with the next one.
    [[nodiscard]] virtual bool usable() const = 0;
    // Base-object read of the attributes at dn; their values go to out.values, one list per
    // requested attribute. Lost when the server closed the connection.
    [[nodiscard]] virtual Outcome read(const std::string& dn, const char* const* attributes,
                                       size_t count, ORVLDAPValues& out) = 0;
};

class ORVNetBackend {
public:
    virtual ~ORVNetBackend() = default;

    // One exchange with target (an http or https URL already checked), its body posted as an
    // OCSP request when post is set. shown is the URL for messages, without credentials;
    // secure: the URL is an https URL, so redirects are followed only to https.
    [[nodiscard]] virtual ORVHTTPOutcome httpExchange(const ORVHTTPSettings& settings,
                                                      const std::string& shown, bool secure,
                                                      const std::string& target, bool post,
                                                      ORVASNCBuffer body,
                                                      ORVBuffer& response) const = 0;

    // The parts of an LDAP URL; none when the client library refuses it.
    [[nodiscard]] virtual std::optional<ORVLDAPURLParts>
    parseLDAPURL(const std::string& url) const = 0;

    // Connects to url and binds, anonymously when bindDN is empty, within the limits.
    [[nodiscard]] virtual std::unique_ptr<ORVLDAPSession>
    connectLDAP(const std::string& url, const std::string& bindDN, const std::string& password,
                const ORVLDAPSettings& limits) const = 0;
};

// The network module's backend, loaded on the first call from beside the toolkit library (its
// own folder's orvcms/ first, then the folder itself) and kept for the life of the process.
// Raises ORVException (orverr::FILE_ERROR) naming the module when it cannot be loaded.
const ORVNetBackend& orvNetBackend();
