// The OCSP options of the validation commands: the configured responder (--ocsp-url), whether
// the responders certificates name are asked (--ocsp-aia), nonces, GET or POST, the
// material that signs requests to the configured responder, the responders trusted for every
// certificate (--ocsp-responder-cert) and the clock tolerance for thisUpdate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "orvhttp.h"
#include "orvvalmethod.h"

// The OCSP options, checked: every value that can be wrong without reading a file.
struct ORVOcspSettings {
    std::string url;  // empty: no configured responder
    bool aia = false; // ask the responders named in Authority Information Access
    bool nonce = false;
    bool nonceRequired = false;
    bool post = false;
    std::string signerKeyFile; // all three signing values are given, or none
    std::string signerCertFile;
    std::string signAlgorithm;
    std::vector<std::string> trustedResponderFiles; // --ocsp-responder-cert, in order
    int64_t clockSkewSeconds = ORVVALMethod::OBJECT::DEFAULT_OCSP_CLOCK_SKEW_SECONDS;

    // Whether any responder may be asked, so the verdict reports the OCSP outcome.
    bool enabled() const { return !url.empty() || aia; }

    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError for an empty or non-http(s) URL, an unknown signature algorithm,
    // signing options given without the other two (naming the missing one), and a clock
    // tolerance that is not a whole number of seconds.
    static ORVOcspSettings fromOptions(const ORVParsedOptions& options);
};

class ORVOcspSetup {
public:
    // The signature algorithm names accepted by --ocsp-sign-alg, as OpenSSL writes them, with
    // the dotted OID of each; null when the name is unknown.
    static const char* algorithmOid(const std::string& name);
    // A comma-separated list of the accepted names (for messages and the help).
    static std::string algorithmNames();

    // Puts the settings into the method object: the OCSP HTTP client (always, with http's
    // settings and usePost), the responder URL, the AIA, nonce and signing settings. The
    // method's last OCSP status starts as 575062, meaning no responder answered. Throws
    // ORVInputError naming the file when the key or the certificate cannot be used, when the
    // key does not suit the algorithm, or when a trusted responder file holds no certificate.
    static void configure(const ORVOcspSettings& settings, const ORVHTTPSettings& http,
                          ORVVALMethod::OBJECT& method);
};
