// The revocation options of the validation commands: where the validator finds CRLs (--crls,
// --ldap), how it treats distribution points (--no-cdp-urls, --http-timeout), and whether the
// host accepts a certificate whose revocation status nothing settled (--revocation-required).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "orvhttp.h"
#include "orvmemds.h"
#include "orvvalmethod.h"

// The revocation options, checked: every value that can be wrong without reading a file.
struct ORVRevocationSettings {
    std::vector<std::string> crls; // CRL data source files or directories
    std::string ldapURL;           // empty: no LDAP source
    std::string ldapBindDN;        // empty: anonymous bind
    std::string ldapPasswordFile;  // given exactly when ldapBindDN is
    bool ldapFollowURLs = false;
    bool cdpURLsDisabled = false;
    std::optional<long> httpTimeoutMs; // the HTTP client's own default when not given
    bool required = false;
    // Bounds of one call's revocation work (the method's defaults when not given).
    uint32_t maxFetches = ORVVALMethod::OBJECT::DEFAULT_MAX_FETCHES;
    long networkBudgetMs = ORVVALMethod::OBJECT::DEFAULT_NETWORK_BUDGET_MS;
    uint64_t maxCRLBytes = ORVVALMethod::OBJECT::DEFAULT_MAX_CRL_BYTES;
    // The largest --crls file read (--max-input-bytes, set with the common options).
    size_t maxInputBytes = ORVMemoryDataSource::MAX_FILE_SIZE;

    // Declares the revocation options on a command's parser.
    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError for a bad --http-timeout, --network-budget, --max-fetches or
    // --max-crl-bytes, and for LDAP options that lack the ones
    // they need (a bind DN without a password file, any of them without --ldap).
    static ORVRevocationSettings fromOptions(const ORVParsedOptions& options);

    // Milliseconds of a timeout given in seconds: a positive decimal number ("10", "2.5") of at
    // least a millisecond and at most kMaxTimeoutSeconds. Returns nothing and sets problem
    // otherwise.
    static std::optional<long> parseTimeout(const std::string& text, std::string& problem);
    static constexpr long kMaxTimeoutSeconds = 86400;
};

// Puts the revocation settings into a method object.
class ORVRevocationSetup {
public:
    // The connect timeout is the total timeout, but never more than this.
    static constexpr long kMaxConnectTimeoutMs = 5000;

    // The HTTP client's settings for these revocation settings: the timeout, and responses as
    // large as the CRL limit.
    static ORVHTTPSettings httpSettings(const ORVRevocationSettings& settings);

    // The LDAP source gets the same timeout (connecting at most kMaxConnectTimeoutMs).
    // Adds the CRL data sources (--crls: one in-memory source; --ldap: one LDAP source as a
    // certificate source and a copy of it as a CRL source), the CRL HTTP client (always, so
    // that HTTP distribution points can be fetched) and the distribution-point setting.
    // With --revocation-required and no CRL source otherwise, an empty one is added: without
    // any CRL source the validator skips the CRL steps and records nothing, which would let an
    // unchecked certificate pass. Throws ORVInputError naming the path or the file when a
    // --crls path or the password file cannot be used, ORVUsageError for a bad --ldap URL.
    static void configure(const ORVRevocationSettings& settings, ORVVALMethod::OBJECT& method);
};
