/*
 * Turns the revocation and network options into settings and puts these into a method object.
 * fromOptions checks the values and their combinations without opening the files they name;
 * configure later adds the CRL and LDAP sources, the HTTP client and the fetch limits to the
 * method. In the settings an empty string or an absent timeout means "not given", so fromOptions
 * refuses options that were given an empty value. The --http-timeout value serves both the HTTP
 * client and the LDAP source.
 */
#include "revocationsetup.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "command.h"
#include "orvexception.h"
#include "orvldapds.h"
#include "orvmemds.h"
#include "sourcepaths.h"

// Defaults built from the ORVVALMethod constants follow a change there. The 15 and 5 seconds and
// the 128 MiB are plain text and have to be edited by hand.
void ORVRevocationSettings::declare(ORVOptionParser& parser) {
    parser
        .option("--crls", "PATH",
                "CRLs to check revocation with: a file or directory (repeatable; one CRL source)")
        .option("--ldap", "URL",
                "an LDAP server (ldap://host[:port] or ldaps://...) to look up certificates and "
                "CRLs in")
        .option("--ldap-bind-dn", "DN",
                "bind to the LDAP server as DN instead of anonymously (needs "
                "--ldap-password-file)")
        .option("--ldap-password-file", "FILE",
                "the bind password: the content of FILE (one trailing newline removed; needs "
                "--ldap-bind-dn)")
        .flag("--ldap-follow-urls", "read LDAP distribution points that name another server")
        .flag("--no-cdp-urls", "ignore URLs in CRL distribution points (fetch nothing)")
        .option("--http-timeout", "SECONDS",
                "time limit of one CRL download, OCSP exchange or LDAP read (default 15; "
                "connecting at most 5)")
        .option("--max-fetches", "N",
                "network fetches one validation may make: distribution-point downloads, each URL "
                "once, and OCSP exchanges (default " +
                    std::to_string(ORVVALMethod::OBJECT::DEFAULT_MAX_FETCHES) + ")")
        .option("--network-budget", "SECONDS",
                "time those fetches may take together, in seconds (default " +
                    std::to_string(ORVVALMethod::OBJECT::DEFAULT_NETWORK_BUDGET_MS / 1000) + ")")
        .option("--max-crl-bytes", "N",
                "largest CRL taken from a distribution point, and largest HTTP answer, OCSP "
                "included (default " +
                    std::to_string(ORVVALMethod::OBJECT::DEFAULT_MAX_CRL_BYTES) + ", 128 MiB)")
        .flag("--revocation-required",
              "fail (575062) when the revocation status of a certificate is undetermined; "
              "without a CRL source, distribution points are still fetched");
}

// Reads decimal seconds into whole milliseconds without floating point: "2.5" gives 2 and 5 * 100,
// so 2500. On failure it returns nullopt and sets problem, which is otherwise left alone.
std::optional<long> ORVRevocationSettings::parseTimeout(const std::string& text,
                                                        std::string& problem) {
    size_t i = 0;
    long seconds = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        seconds = seconds * 10 + (text[i] - '0');
        // Testing at each digit stops a long number before seconds can overflow.
        if (seconds > kMaxTimeoutSeconds) {
            problem = "more than " + std::to_string(kMaxTimeoutSeconds) + " seconds";
            return std::nullopt;
        }
        ++i;
    }
    const bool integerDigits = i > 0;
    long milliseconds = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t first = i;
        long scale = 100;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            milliseconds += (text[i] - '0') * scale; // finer than a millisecond is dropped
            // After the third decimal the scale is 0, so further digits are read but add nothing:
            // "0.0015" gives 1.
            scale /= 10;
            ++i;
        }
        if (i == first) {
            problem = "not a number of seconds";
            return std::nullopt;
        }
    }
    // Digits are needed before the point, so ".5" is refused. Signs, blanks and units stop the
    // scan before the end of the text and are refused too.
    if (!integerDigits || i != text.size()) {
        problem = "not a number of seconds";
        return std::nullopt;
    }
    const long total = seconds * 1000 + milliseconds;
    // The loop limited whole seconds only; a fraction on top of the largest value would still
    // exceed the limit.
    if (total > kMaxTimeoutSeconds * 1000) {
        problem = "more than " + std::to_string(kMaxTimeoutSeconds) + " seconds";
        return std::nullopt;
    }
    // This also catches values that were cut down to nothing, such as "0.0004".
    if (total == 0) {
        problem = "must be positive (at least 0.001)";
        return std::nullopt;
    }
    return total;
}

ORVRevocationSettings ORVRevocationSettings::fromOptions(const ORVParsedOptions& options) {
    ORVRevocationSettings s;
    s.crls = options.values("--crls");
    for (const auto& path : s.crls)
        if (path.empty())
            throw ORVUsageError("option '--crls' needs a path");
    if (const std::string* url = options.value("--ldap")) {
        if (url->empty())
            throw ORVUsageError("option '--ldap' needs a URL");
        // User information in the URL would be a password on the command line: refused, and
        // the URL not repeated in the message.
        const size_t scheme = url->find("://");
        // Only the part between the scheme and the first slash, question mark or hash is searched.
        // In u:p@h/x that is u:p@h, which is refused; in h/x@y it is h, and the later @ does no
        // harm. Without a scheme the search starts at the beginning.
        const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
        const size_t end = url->find_first_of("/?#", start);
        if (url->substr(start, end == std::string::npos ? std::string::npos : end - start)
                .find('@') != std::string::npos)
            throw ORVUsageError("the --ldap URL must not carry user information (user:password@); "
                                "bind with --ldap-bind-dn and --ldap-password-file");
        s.ldapURL = *url;
    }
    if (const std::string* dn = options.value("--ldap-bind-dn"))
        s.ldapBindDN = *dn;
    if (const std::string* file = options.value("--ldap-password-file"))
        s.ldapPasswordFile = *file;
    // An empty value looks like an absent option in the settings, so has tells the two apart.
    if (options.has("--ldap-password-file") && s.ldapPasswordFile.empty())
        throw ORVUsageError("option '--ldap-password-file' needs a file name");
    s.ldapFollowURLs = options.has("--ldap-follow-urls");
    // Options that depend on --ldap are refused without it, rather than ignored, so that a
    // forgotten --ldap is noticed.
    if (s.ldapURL.empty()) {
        for (const char* name : {"--ldap-bind-dn", "--ldap-password-file", "--ldap-follow-urls"})
            if (options.has(name))
                throw ORVUsageError(std::string(name) + " needs --ldap");
    }
    // The password is read from a file only: a command line is visible to every user of the
    // machine.
    if (options.has("--ldap-bind-dn") && s.ldapBindDN.empty())
        throw ORVUsageError("option '--ldap-bind-dn' needs a DN");
    // The DN and the password file are accepted only together; this check and the next cover the
    // two ways of giving just one.
    if (!s.ldapBindDN.empty() && s.ldapPasswordFile.empty())
        throw ORVUsageError("--ldap-bind-dn needs --ldap-password-file (the password is read "
                            "from a file, never given on the command line)");
    if (s.ldapBindDN.empty() && options.has("--ldap-password-file"))
        throw ORVUsageError("--ldap-password-file needs --ldap-bind-dn");

    s.cdpURLsDisabled = options.has("--no-cdp-urls");
    if (const std::string* timeout = options.value("--http-timeout")) {
        std::string problem;
        s.httpTimeoutMs = parseTimeout(*timeout, problem);
        // Without the option httpTimeoutMs stays empty, and the HTTP and LDAP settings keep their
        // own defaults.
        if (!s.httpTimeoutMs)
            throw ORVUsageError("bad --http-timeout value '" + *timeout + "': " + problem);
    }
    s.required = options.has("--revocation-required");
    if (const std::string* budget = options.value("--network-budget")) {
        std::string problem;
        // The budget shares the timeout's parser, and with it the fractions, the upper limit and
        // the refusal of zero.
        std::optional<long> ms = parseTimeout(*budget, problem);
        if (!ms)
            throw ORVUsageError("bad --network-budget value '" + *budget + "': " + problem);
        s.networkBudgetMs = *ms;
    }
    auto count = [&options](const char* name, uint64_t max) -> std::optional<uint64_t> {
        const std::string* text = options.value(name);
        if (!text)
            return std::nullopt;
        // Nineteen digits are at most 9999999999999999999, which is below 2^64, so stoull cannot
        // throw for range. The digit test also keeps out a minus sign, which stoull would accept
        // and wrap around.
        if (text->empty() || text->size() > 19 ||
            text->find_first_not_of("0123456789") != std::string::npos)
            throw ORVUsageError(std::string("bad ") + name + " value '" + *text +
                                "': not a whole number");
        const uint64_t value = std::stoull(*text);
        if (value < 1 || value > max)
            throw ORVUsageError(std::string("bad ") + name + " value '" + *text +
                                "': not from 1 to " + std::to_string(max));
        return value;
    };
    // The upper bound makes the cast to 32 bits lossless.
    if (auto n = count("--max-fetches", UINT32_MAX))
        s.maxFetches = static_cast<uint32_t>(*n);
    // The limit is 1 TiB. The shift needs the 64-bit type, as an int has too few bits for it.
    if (auto n = count("--max-crl-bytes", uint64_t(1) << 40))
        s.maxCRLBytes = *n;
    return s;
}

ORVHTTPSettings ORVRevocationSetup::httpSettings(const ORVRevocationSettings& settings) {
    ORVHTTPSettings http;
    if (settings.httpTimeoutMs) {
        http.totalTimeoutMs = *settings.httpTimeoutMs;
        // Connecting never gets more time than the whole exchange, and a long total does not raise
        // it above the cap.
        http.connectTimeoutMs = std::min(*settings.httpTimeoutMs, kMaxConnectTimeoutMs);
    }
    // Where size_t has 32 bits, a plain cast of the largest accepted value, 2^40, would give 0;
    // the minimum gives the largest size_t instead.
    http.maxResponseBytes = static_cast<size_t>(
        std::min<uint64_t>(settings.maxCRLBytes, std::numeric_limits<size_t>::max()));
    return http;
}

namespace {

std::unique_ptr<ORVLDAPDataSource> ldapSource(const ORVRevocationSettings& s) {
    ORVLDAPSettings ldap;
    ldap.serverURL = s.ldapURL;
    ldap.bindDN = s.ldapBindDN;
    ldap.followURLs = s.ldapFollowURLs;
    if (s.httpTimeoutMs) {
        ldap.operationTimeoutMs = *s.httpTimeoutMs;
        ldap.networkTimeoutMs =
            std::min(*s.httpTimeoutMs, ORVRevocationSetup::kMaxConnectTimeoutMs);
    }
    // The password is read only when the source is built, so an unreadable file is an input error
    // here and not a usage error from fromOptions.
    if (!s.ldapPasswordFile.empty()) {
        try {
            ldap.password = ORVLDAPDataSource::readPasswordFile(s.ldapPasswordFile);
        } catch (const ORVException& e) {
            // "password file <path>: <problem>"; it never holds the password.
            throw ORVInputError("--ldap-password-file: " + e.getMessage());
        }
    }
    try {
        return std::make_unique<ORVLDAPDataSource>(std::move(ldap));
    } catch (const ORVException& e) {
        // The settings were moved into the source, so the URL comes from s. Repeating it shows no
        // password, since fromOptions refuses user information in it.
        throw ORVUsageError("bad --ldap URL '" + s.ldapURL + "': " + e.getMessage());
    }
}

} // namespace

void ORVRevocationSetup::configure(const ORVRevocationSettings& s, ORVVALMethod::OBJECT& method) {
    if (!s.crls.empty())
        method.getCrlDSList().insert(ORVSourcePaths::crls(s.crls, "--crls", s.maxInputBytes));
    if (!s.ldapURL.empty()) {
        std::unique_ptr<ORVLDAPDataSource> ldap = ldapSource(s);
        // One server serves both lists, and each list takes an object of its own. The copy must be
        // made first, because the move on the next line leaves ldap empty.
        method.getCrlDSList().insert(ldap->copy());
        method.getCertDSList().insert(std::move(ldap));
    }
    // This must follow the inserts above, as it asks whether they added a CRL source. An empty
    // memory source then keeps the list from being empty, so that --revocation-required works
    // without --crls or --ldap, as its help text says.
    if (s.required && method.getCrlDSList().empty())
        method.getCrlDSList().insert(std::make_unique<ORVMemoryDataSource>());
    method.setCDPURLDisabled(s.cdpURLsDisabled);
    // The CRL size limit is set twice: in the client, where it bounds any HTTP answer, and in the
    // method below.
    method.setCRLHttpClient(std::make_unique<ORVHTTPClient>(httpSettings(s)));
    method.setMaxFetches(s.maxFetches);
    method.setNetworkBudgetMs(s.networkBudgetMs);
    method.setMaxCRLBytes(s.maxCRLBytes);
}
