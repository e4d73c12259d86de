// The LDAP data source: certificates and CRLs read from a directory server with the
// attributes of RFC 4523 (cACertificate, userCertificate, crossCertificatePair,
// certificateRevocationList, authorityRevocationList), on OpenLDAP's client library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "asnbase.h"
#include "asnx509.h"
#include "orvdatasource.h"

struct ORVLDAPSettings {
    // ldap://host[:port] or ldaps://host[:port] (port 389 or 636 when left out); required.
    // Nothing may follow the host and port but a "/".
    std::string serverURL;
    // The DN to bind as; empty binds anonymously.
    std::string bindDN;
    // The bind password, which the host reads with ORVLDAPDataSource::readPasswordFile. It
    // appears in no message, trace or description.
    std::string password;
    long networkTimeoutMs = 5000;    // > 0; bounds establishing the connection
    long operationTimeoutMs = 15000; // > 0; bounds each bind and each read
    // At most this many objects (certificates or CRLs) come from one lookup, 0 for no limit.
    // A lookup reads one entry, so this bounds the values of that entry.
    size_t sizeLimit = 1000;
    // An answer of more entries than this (a base-object read expects one; the limit is also
    // sent to the server as the search's size limit), or larger than maxResultBytes in all
    // (also the client library's limit on one incoming message), is refused with
    // orvldap::LDAP_RESULT_TOO_LARGE: a hostile server cannot make a read unbounded. Both > 0.
    size_t maxEntries = 1;
    size_t maxResultBytes = size_t(128) << 20;
    // Whether lookupCRLsByURL reads URLs that name another server (anonymously, with the same
    // timeouts). Off, such URLs give nothing: a certificate cannot send the source elsewhere.
    bool followURLs = false;
};

// CertificatePair ::= SEQUENCE {
//     issuedToThisCA [0] Certificate OPTIONAL,   -- the forward half
//     issuedByThisCA [1] Certificate OPTIONAL }  -- the reverse half
// The value of a crossCertificatePair attribute.
class ORVASNCertificatePair : public ORVASNSequence {
public:
    ORVASNCertificatePair() {
        register_child(&issuedToThisCA);
        register_child(&issuedByThisCA);
        issuedToThisCA.set_optional();
        issuedByThisCA.set_optional();
    }
    ORVASNExplicit<ORVASNx509Certificate, ORVASN_CONTEXT, 0> issuedToThisCA;
    ORVASNExplicit<ORVASNx509Certificate, ORVASN_CONTEXT, 1> issuedByThisCA;
};

class ORVLDAPSession;

// Every lookup is a base-object read of one entry, named by the RFC 4514 text of the name (or
// by the DN of an LDAP URL), with the fixed filter (objectClass=*). A missing entry gives an
// empty container. Values that do not decode are skipped and traced (component 2, level 1).
// Failing to connect, to bind or to read raises ORVDIRException with an orvldap code
// (orvldaperrors.h) and a message naming the server.
//
// The connection is made on the first lookup and kept; when the server has dropped it, the
// lookup reconnects once. One source serves one thread at a time; copy() gives each thread a
// source with its own connection.
class ORVLDAPDataSource : public ORVDataSource {
public:
    // Trace component of the LDAP traffic: reads at level 8, failures and skipped values at
    // level 1.
    static constexpr uint32_t TRACE_COMPONENT = 2u;

    // Raises ORVException (orverr::INVALID_ARGUMENT) when a setting is missing or out of
    // range. Does not connect.
    explicit ORVLDAPDataSource(ORVLDAPSettings settings);
    ~ORVLDAPDataSource() override;

    // The content of a password file with one trailing newline ("\n" or "\r\n") removed. A
    // file that is missing, cannot be read or holds no password raises ORVException
    // (orverr::FILE_ERROR) naming the path.
    static std::string readPasswordFile(const std::string& path);

    // A source with the same settings and a connection of its own, made on its first lookup.
    [[nodiscard]] std::unique_ptr<ORVDataSource> copy() const override;
    // The cACertificate and userCertificate values of the entry named name, and the forward
    // halves (issuedToThisCA) of its crossCertificatePair values. The empty name gives an
    // empty container: a directory cannot be enumerated by a base-object read.
    [[nodiscard]] std::unique_ptr<ORVASNCertificateContainer>
    lookupBySubject(const ORVASNx500Name& name) override;
    // Always empty: a directory keeps certificates under their subject, and finding one by
    // issuer and serial number would take a subtree search with a certificate assertion.
    [[nodiscard]] std::unique_ptr<ORVASNCertificateContainer>
    lookupByIssuerAndSerial(const ORVASNx500Name& issuer, const ORVASNInteger& serial) override;
    // The authorityRevocationList values of the entry named name; where none decodes, its
    // certificateRevocationList values (one read fetches both).
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupARLs(const ORVASNx500Name& name) override;
    // The certificateRevocationList values of the entry named name.
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupCRLs(const ORVASNx500Name& name) override;
    // The CRL attribute an LDAP URL names (certificateRevocationList or authorityRevocationList,
    // with or without ";binary") at the DN it names. A URL without a host means this source's
    // server; one naming another host and port is read only with followURLs. The URL's scope
    // and filter are ignored (a base-object read only). Empty for what is not an ldap or ldaps
    // URL, names another attribute, or carries a critical extension (RFC 4516).
    [[nodiscard]] std::unique_ptr<ORVASNCRLContainer>
    lookupCRLsByURL(const ORVString& url) override;
    // "LDAP <server URL> (<bind DN>)", or "(anonymous)".
    ORVString describe() const override;
    bool isRemote() const override { return true; }

    [[nodiscard]] const ORVLDAPSettings& settings() const { return m_settings; }

private:
    friend class ORVLDAPSession;
    struct Server;
    struct Entry;

    // Reads the attributes at dn on this source's server, connecting first when needed and
    // reconnecting once when the server dropped the connection.
    Entry readOwn(const std::string& dn, const char* const* attributes, size_t count);
    // The same on another server, over a connection made for this read alone.
    Entry readOther(const Server& server, const std::string& dn, const char* const* attributes,
                    size_t count);

    ORVLDAPSettings m_settings;
    std::unique_ptr<Server> m_server; // the parsed server URL
    std::unique_ptr<ORVLDAPSession> m_connection;
};
