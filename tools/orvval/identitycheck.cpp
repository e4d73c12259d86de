/*
 * Turns at most one of three name options into a reference identity and holds the end entity
 * against it. fromOptions() walks a table that pairs each option with its parser, and apply()
 * later uses the parsed reference. Without a reference apply() leaves the verdict alone; with one
 * it records the findings, and it changes the status only when that was 0 and the match fails.
 */
#include "identitycheck.h"

#include "command.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvpublicsuffix.h"
#include "verdictreport.h"

namespace {

struct IdentityOption {
    const char* name;
    ORVReferenceIdentity (*parse)(std::string_view);
};
// Row order decides which option is met first, so a conflict is reported as "--dns-name and --ip"
// however the two were typed. The names must equal those in declare(), through which the parser
// learns them.
const IdentityOption kOptions[] = {
    {"--dns-name", ORVReferenceIdentity::dnsName},
    {"--ip", ORVReferenceIdentity::ipAddress},
    {"--email", ORVReferenceIdentity::email},
};

} // namespace

void ORVIdentitySettings::declare(ORVOptionParser& parser) {
    parser
        .option("--dns-name", "NAME",
                "the end entity must be for this host name (subjectAltName dNSName; A-labels; "
                "a wildcard covers one label, never a public suffix); else 571051")
        .option("--ip", "ADDRESS",
                "the end entity must be for this IPv4 or IPv6 address (subjectAltName "
                "iPAddress); else 571051")
        .option("--email", "ADDRESS",
                "the end entity must be for this e-mail address (subjectAltName rfc822Name); "
                "else 571051");
}

ORVIdentitySettings ORVIdentitySettings::fromOptions(const ORVParsedOptions& options) {
    ORVIdentitySettings s;
    for (const IdentityOption& o : kOptions) {
        const std::string* value = options.value(o.name);
        if (value == nullptr)
            continue;
        if (s.reference)
            throw ORVUsageError(s.option + " and " + o.name +
                                " exclude each other: give one name to match");
        if (options.values(o.name).size() > 1)
            throw ORVUsageError(std::string("option '") + o.name + "' is given more than once");
        // A malformed value surfaces as a toolkit exception; rethrown as a usage error, it names
        // the option at fault.
        try {
            s.reference = o.parse(*value);
        } catch (const ORVException& e) {
            throw ORVUsageError(std::string("bad ") + o.name + " value: " + e.getMessage());
        }
        s.option = o.name;
    }
    return s;
}

void ORVIdentityPolicy::apply(const ORVIdentitySettings& settings,
                              const ORVASNx509Certificate& target, ORVVerdict& verdict) {
    if (!settings.reference)
        return;
    // The presented names are gathered whatever the status, so the report has them for a refused
    // certificate too.
    ORVIdentityResult result{settings.option, *settings.reference, false, false,
                             ORVIdentityMatcher::presented(target, settings.reference->type())};
    if (verdict.status == 0) {
        // Loaded only when a match is due; the optional lets the list be built inside the try and
        // used after it. A load failure throws before the verdict has been touched.
        std::optional<ORVPublicSuffixList> suffixes;
        try {
            suffixes.emplace();
        } catch (const ORVException& e) {
            throw ORVInputError(e.getMessage());
        }
        result.checked = true;
        result.matched = ORVIdentityMatcher(*suffixes).matches(target, *settings.reference);
        if (!result.matched) {
            verdict.pluginStatus = verdict.status;
            verdict.status = orverr::IDENTITY_MISMATCH;
            verdict.path.reset();
        }
    }
    verdict.identity = std::move(result);
}
