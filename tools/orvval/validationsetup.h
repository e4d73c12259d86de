// What the validation commands (verify, build, chain) share: their common options, the
// validation-method object those options describe, and the plug-in's validator made from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inputfile.h"
#include "ocspsetup.h"
#include "options.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"
#include "pkixsetup.h"
#include "pluginlibrary.h"
#include "revocationsetup.h"
#include "searchsetup.h"

// The common options, checked: every value that can be wrong without reading a file.
struct ORVValidationSettings {
    ORVMethodSettings method;       // X509 or PKIX, with the PKIX options
    std::vector<std::string> trust; // trust-point files or directories, in order
    bool noTrustStore = false;
    std::vector<std::string> certs;       // certificate data source files or directories
    std::vector<std::string> extra;       // caller-supplied certificate files
    std::optional<int64_t> at;            // the instant to validate at (pins the toolkit clock)
    bool basicConstraintsRequired = true; // --allow-missing-basic-constraints turns it off
    ORVRevocationSettings revocation;
    ORVSearchSettings search;
    ORVOcspSettings ocsp;
    bool json = false;
    std::optional<std::string> traceSink; // "-" for stderr
    uint32_t traceLevel = 0;
    std::optional<uint64_t> traceMaxBytes; // the most a run writes to the trace
    std::optional<std::string> plugin;
    bool noSignatureCache = false;
    // The largest input file read: certificates, --trust, --certs, --crls (--max-input-bytes).
    size_t maxInputBytes = ORVInputFile::kMaxSize;

    // Declares the common options on a command's parser.
    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError for an unknown method, a bad --at or --trace-level, a bad revocation
    // option, and options that exclude each other.
    static ORVValidationSettings fromOptions(const ORVParsedOptions& options);
};

// Builds the method object (X509, or PKIX) the settings describe. The trust points are ONE
// in-memory data source holding every --trust path (so the order of the options does not matter),
// or the system trust store when there is no --trust, or none with --no-trust-store; the --certs
// paths likewise form one certificate data source, ahead of an LDAP source. The revocation
// settings are put in as ORVRevocationSetup describes.
class ORVMethodBuilder {
public:
    // Throws ORVInputError naming the path when a path cannot be loaded or holds no
    // certificate (no CRL, for --crls), when the system trust store is missing and when the
    // LDAP password file cannot be read; ORVUsageError for a bad --ldap URL.
    // callerCertificates, when given, is the first certificate data source, ahead of --certs:
    // the further certificates of the command's input. notes, when given, receives a line for
    // each --trust certificate that cannot be an anchor (see ORVSourcePaths::notAnchors).
    static std::unique_ptr<ORVVALMethod::X509>
    build(const ORVValidationSettings& settings,
          std::unique_ptr<ORVDataSource> callerCertificates = nullptr,
          std::vector<std::string>* notes = nullptr);
};

// The loaded plug-in and one validator it made; the validator is destroyed before the library
// is unloaded.
class ORVValidationSession {
public:
    // Throws ORVInputError when the plug-in cannot be loaded or refuses the method.
    ORVValidationSession(const std::string& pluginPath, const ORVVALMethod::OBJECT& method);
    ~ORVValidationSession();
    ORVValidationSession(const ORVValidationSession&) = delete;
    ORVValidationSession& operator=(const ORVValidationSession&) = delete;

    ORVValidator& validator() { return *m_validator; }

private:
    ORVPluginLibrary m_library;
    std::unique_ptr<ORVValidator> m_validator;
};
