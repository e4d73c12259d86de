/*
 * Takes a validation command from its option declarations to a working validator. The options
 * declared here are read back and cross-checked into one settings object, the builder turns that
 * into a method object with its trust points, certificate sources, revocation and search setup,
 * and the session loads the plug-in and has it make a validator from that method. Conflicts
 * between options are reported before the builder loads any source. The order in which the builder
 * adds sources matters, because it is the order of the lists the validator works from.
 */
#include "validationsetup.h"

#include <algorithm>
#include <cstdint>

#include <unistd.h>

#include "command.h"
#include "fetchprogress.h"
#include "numberargument.h"
#include "orvexception.h"
#include "orvmemds.h"
#include "sourcepaths.h"
#include "timeargument.h"
#include "tracesetup.h"

// The names declared here are the ones fromOptions looks up, so an option renamed in one place
// must be renamed in the other. The method, revocation, search and OCSP groups declare and read
// their own.
void ORVValidationSettings::declare(ORVOptionParser& parser) {
    ORVMethodSettings::declare(parser);
    parser
        .option("--trust", "PATH",
                "trust anchors: a certificate file or directory (repeatable; default: the "
                "system trust store)")
        .flag("--no-trust-store",
              "no trust anchors: every self-signed certificate is then one (not with --trust)")
        .option("--certs", "PATH",
                "further certificates to build paths from: a file or directory (repeatable)")
        .option("--extra", "FILE", "certificates passed with the call itself (repeatable)")
        .option("--at", "TIME",
                "validate at 2030-01-01, 2030-01-01T12:00:00Z, 2030-01-01T14:00:00+02:00 or "
                "seconds since the epoch")
        .flag("--allow-missing-basic-constraints",
              "let a certificate without basic constraints issue certificates (by default "
              "every certificate above the end entity must carry them, a v1 or v2 anchor "
              "without extensions excepted)")
        .flag("--basic-constraints-required",
              "the default, accepted for compatibility (see --allow-missing-basic-constraints)");
    ORVRevocationSettings::declare(parser);
    ORVSearchSettings::declare(parser);
    ORVOcspSettings::declare(parser);
    parser.flag("--json", "print one JSON object instead of text")
        .option("--trace", "FILE", "write the validator's trace to FILE ('-' for stderr)")
        .option("--trace-level", "LEVEL",
                "failures, progress (default), entry-exit, all or a non-zero mask (needs --trace)")
        .option("--trace-max-bytes", "N",
                "write at most N bytes of trace records in this run, then one line saying so "
                "(needs --trace)")
        .option("--plugin", "PATH",
                std::string("the validation plug-in (default: ") + ORVPluginLibrary::kFileName +
                    " beside orvval, else in " + ORVPluginLibrary::kInstalledDirectory +
                    " from it)")
        .flag("--no-signature-cache",
              "verify every signature anew instead of reusing earlier successful verifications")
        .option("--max-input-bytes", "N",
                "the largest input file read: certificates, --trust, --certs, --crls (default " +
                    std::to_string(ORVInputFile::kMaxSize) + ", 64 MiB)");
}

ORVValidationSettings ORVValidationSettings::fromOptions(const ORVParsedOptions& options) {
    ORVValidationSettings s;
    s.method = ORVMethodSettings::fromOptions(options);
    s.trust = options.values("--trust");
    s.noTrustStore = options.has("--no-trust-store");
    // One option names anchors and the other asks for none, so the pair is refused instead of
    // letting one win.
    if (s.noTrustStore && !s.trust.empty())
        throw ORVUsageError("--trust and --no-trust-store exclude each other");
    s.certs = options.values("--certs");
    s.extra = options.values("--extra");
    if (const std::string* at = options.value("--at")) {
        std::string problem;
        s.at = ORVTimeArgument::parse(*at, problem);
        // An empty result means the text was not a usable instant, and problem then holds the
        // reason. Without --at the setting stays empty and the clock is not pinned.
        if (!s.at)
            throw ORVUsageError("bad --at value '" + *at + "': " + problem);
    }
    if (options.has("--allow-missing-basic-constraints") &&
        options.has("--basic-constraints-required"))
        throw ORVUsageError("--allow-missing-basic-constraints and --basic-constraints-required "
                            "exclude each other");
    // The requirement is on unless it is explicitly lifted. --basic-constraints-required therefore
    // changes nothing by itself and matters only in the conflict check above.
    s.basicConstraintsRequired = !options.has("--allow-missing-basic-constraints");
    s.revocation = ORVRevocationSettings::fromOptions(options);
    s.search = ORVSearchSettings::fromOptions(options);
    s.ocsp = ORVOcspSettings::fromOptions(options);
    s.json = options.has("--json");
    if (const std::string* trace = options.value("--trace"))
        s.traceSink = *trace;
    const std::string* level = options.value("--trace-level");
    // A level without a trace would have no effect, so it is a usage error. The level is looked up
    // after --trace has been stored, which this test relies on.
    if (level && !s.traceSink)
        throw ORVUsageError("--trace-level needs --trace");
    // The default level is parsed even when no trace was asked for; the mask is then simply not
    // used.
    s.traceLevel = ORVTraceSetup::parseLevel(level ? *level : ORVTraceSetup::kDefaultLevel);
    if (const std::string* max = options.value("--trace-max-bytes")) {
        if (!s.traceSink)
            throw ORVUsageError("--trace-max-bytes needs --trace");
        s.traceMaxBytes = ORVNumberArgument::parseCount(*max, "--trace-max-bytes");
    }
    if (const std::string* plugin = options.value("--plugin"))
        s.plugin = *plugin;
    s.noSignatureCache = options.has("--no-signature-cache");
    // The count is 64 bits wide but size_t may be narrower. Where it has 32 bits, 5000000000 is
    // clamped to 4294967295, while a bare cast would wrap it to 705032704.
    if (const std::string* max = options.value("--max-input-bytes"))
        s.maxInputBytes = static_cast<size_t>(
            std::min<uint64_t>(ORVNumberArgument::parseCount(*max, "--max-input-bytes"), SIZE_MAX));
    // The revocation settings were read before the limit was known, so it is copied in here;
    // otherwise CRL files would not follow --max-input-bytes.
    s.revocation.maxInputBytes = s.maxInputBytes;
    return s;
}

namespace {

// Falls back to the exception's description when its message is empty, so that the error line
// always has the exception's own account to show.
std::string exceptionText(const ORVException& e) {
    return e.getMessage().empty() ? e.describe() : e.getMessage();
}

} // namespace

// Fills the method in a fixed order: switches, trust points, certificate sources, then revocation,
// search and OCSP. The caller owns the result. A failure on the way throws, and the half-built
// method is released with its unique_ptr.
std::unique_ptr<ORVVALMethod::X509>
ORVMethodBuilder::build(const ORVValidationSettings& s,
                        std::unique_ptr<ORVDataSource> callerCertificates,
                        std::vector<std::string>* notes) {
    auto method = s.method.makeMethod();
    method->setBasicConstraintsRequired(s.basicConstraintsRequired);
    if (s.noSignatureCache)
        method->getKryAlgFactory().setSignatureCacheEnabled(false);
    // There are three cases: --trust paths replace the system store, no --trust loads the system
    // store, and --no-trust-store leaves the trust point list without an entry from here.
    if (!s.trust.empty()) {
        method->getTrustPointList().insert(
            ORVSourcePaths::certificates(s.trust, "--trust", s.maxInputBytes));
        // Under a profile a trusted certificate is an anchor whether self-issued or not.
        if (notes && s.method.profile == ORVVALMethod::Profile::NONE)
            for (auto& note : ORVSourcePaths::notAnchors(s.trust, "--trust", s.maxInputBytes))
                notes->push_back(std::move(note));
    } else if (!s.noTrustStore) {
        auto store = std::make_unique<ORVMemoryDataSource>();
        try {
            (void)store->loadSystemTrustStore();
        } catch (const ORVException& e) {
            // The store's own exception is turned into an input error, so the user sees which
            // store failed and which options avoid it.
            throw ORVInputError(std::string("the system trust store ") +
                                ORVMemoryDataSource::SYSTEM_TRUST_STORE + " cannot be used (" +
                                exceptionText(e) +
                                "); name trust anchors with --trust, or use --no-trust-store");
        }
        method->getTrustPointList().insert(std::move(store));
    }
    // Inserted before the --certs source so that it comes first in the list. It is null when the
    // command passes its certificates another way, as chain does.
    if (callerCertificates)
        method->getCertDSList().insert(std::move(callerCertificates));
    if (!s.certs.empty())
        method->getCertDSList().insert(
            ORVSourcePaths::certificates(s.certs, "--certs", s.maxInputBytes));
    // This runs after the --certs source is in the list, which keeps an LDAP source behind the
    // local files.
    ORVRevocationSetup::configure(s.revocation, *method);
    s.search.configure(*method);
    // OCSP takes its HTTP settings from the revocation options, so both kinds of fetch are set up
    // from the same values.
    ORVOcspSetup::configure(s.ocsp, ORVRevocationSetup::httpSettings(s.revocation), *method);
    // A sign of life on a terminal while a fetch takes long.
    if (::isatty(STDERR_FILENO) == 1)
        ORVFetchProgress::attach(*method, STDERR_FILENO);
    return method;
}

// The library is declared before the validator and so is loaded first, as createValidator needs
// it. If that call throws, the already constructed library member is destroyed again.
ORVValidationSession::ORVValidationSession(const std::string& pluginPath,
                                           const ORVVALMethod::OBJECT& method)
    : m_library(pluginPath), m_validator(m_library.createValidator(method)) {}

// The reset spells out the order that the member declarations also give: destroying the validator
// after the unload would run code that is no longer mapped.
ORVValidationSession::~ORVValidationSession() {
    // The validator's code lives in the library.
    m_validator.reset();
}
