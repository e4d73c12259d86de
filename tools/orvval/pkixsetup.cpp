/*
 * Carries the choice of validation method from the command line to a method object, and the
 * profile's part of the verdict back into the report. A command registers the options with
 * declare, lets fromOptions turn the parsed ones into checked settings, and calls makeMethod for
 * the object to validate with. Once a status is known, addProfile and writeProfile describe it for
 * JSON and text; both take the rule from profileRule, so the two outputs name the same one.
 */
#include "pkixsetup.h"

#include <string>
#include <string_view>

#include "command.h"
#include "orvutility.h"

void ORVMethodSettings::declare(ORVOptionParser& parser) {
    parser.option("--method", "NAME", "validation method: x509 (the default) or pkix")
        .option("--check-eku", "ROLE",
                "the end entity's extended key usage must allow the TLS role server or client "
                "(pkix: checked by the plug-in; x509: by orvval after a valid path)")
        .flag("--allow-noncritical-bc",
              "pkix: CA certificates may carry non-critical basic constraints")
        .option("--profile", "NAME",
                "hold every certificate to a profile's rules as well: rfc5280 or webpki "
                "(implies --method pkix)");
}

ORVMethodSettings ORVMethodSettings::fromOptions(const ORVParsedOptions& options) {
    ORVMethodSettings s;
    // Without --method, pkix stays false, which is the X509 method. Just the two spellings of each
    // name are accepted, so Pkix is refused.
    if (const std::string* method = options.value("--method")) {
        if (*method == "pkix" || *method == "PKIX")
            s.pkix = true;
        else if (*method != "x509" && *method != "X509")
            throw ORVUsageError("unknown validation method '" + *method +
                                "' (this version offers x509 and pkix)");
    }
    if (const std::string* role = options.value("--check-eku")) {
        if (*role == "server")
            s.checkExtKeyUsage = Role::Server;
        else if (*role == "client")
            s.checkExtKeyUsage = Role::Client;
        else
            throw ORVUsageError("bad --check-eku value '" + *role + "' (server or client)");
    }
    s.allowNonCriticalBasicConstraints = options.has("--allow-noncritical-bc");
    if (const std::string* profile = options.value("--profile")) {
        if (*profile == "rfc5280")
            s.profile = ORVVALMethod::Profile::RFC5280;
        else if (*profile == "webpki")
            s.profile = ORVVALMethod::Profile::WEBPKI;
        else
            throw ORVUsageError("unknown profile '" + *profile + "' (rfc5280 or webpki)");
        // A false pkix can mean either the default or an explicit x509, so the option itself is
        // looked up. --profile webpki alone passes and selects PKIX below; with --method x509 it
        // is refused.
        if (options.value("--method") && !s.pkix)
            throw ORVUsageError("--profile belongs to the PKIX method: leave out --method x509");
        s.pkix = true;
    }
    // This has to follow the profile block, which may have set pkix: --profile rfc5280
    // --allow-noncritical-bc is accepted without --method.
    if (!s.pkix) {
        // --check-eku is the host's check under the X509 method (ORVExtKeyUsagePolicy).
        if (options.has("--allow-noncritical-bc"))
            throw ORVUsageError("--allow-noncritical-bc belongs to the PKIX method: add --method "
                                "pkix");
    }
    return s;
}

std::unique_ptr<ORVVALMethod::X509> ORVMethodSettings::makeMethod() const {
    // The X509 object takes none of the settings; a requested role stays in checkExtKeyUsage for
    // the caller to apply.
    if (!pkix)
        return std::make_unique<ORVVALMethod::X509>();
    auto method = std::make_unique<ORVVALMethod::PKIX>();
    // The role becomes two switches: None gives false and false, Server true and false, Client
    // true and true.
    method->setCheckExtKeyUsage(checkExtKeyUsage != Role::None);
    method->setClientAuthUsage(checkExtKeyUsage == Role::Client);
    method->setAllowNonCriticalBasicConstraints(allowNonCriticalBasicConstraints);
    method->setProfile(profile);
    return method;
}

std::optional<ORVMethodSettings::ProfileRule> ORVMethodSettings::profileRule(int32_t status) {
    // The profile codes' texts end in "(profile rule NAME, SOURCE)."
    const std::string text = ORVUtility::getErrorString(status).str();
    static constexpr std::string_view kMark = "(profile rule ";
    const size_t start = text.rfind(kMark);
    if (start == std::string::npos)
        return std::nullopt;
    const size_t name = start + kMark.size();
    // The first comma ends the name and the last parenthesis ends the source, so a source may hold
    // commas and parentheses itself: "(profile rule a, B (c))." gives a and "B (c)". An end before
    // the comma is refused because the length below is unsigned and would wrap around.
    const size_t comma = text.find(", ", name);
    const size_t end = text.rfind(')');
    if (comma == std::string::npos || end == std::string::npos || end < comma)
        return std::nullopt;
    return ProfileRule{text.substr(name, comma - name), text.substr(comma + 2, end - comma - 2)};
}

void ORVMethodSettings::addProfile(ORVReportNode& report, int32_t status) const {
    if (profile == ORVVALMethod::Profile::NONE) {
        // Both keys are written as null, so a reader of the JSON finds the same fields with or
        // without a profile.
        report.add("profile", ORVReportNode());
        report.add("profileRule", ORVReportNode());
        return;
    }
    report.add("profile", ORVVALMethod::profileName(profile));
    const std::optional<ProfileRule> rule = profileRule(status);
    if (!rule) {
        report.add("profileRule", ORVReportNode());
        return;
    }
    ORVReportNode refusedBy = ORVReportNode::object();
    refusedBy.add("name", rule->name);
    refusedBy.add("source", rule->source);
    report.add("profileRule", std::move(refusedBy));
}

void ORVMethodSettings::writeProfile(std::ostream& out, int32_t status) const {
    if (profile == ORVVALMethod::Profile::NONE)
        return;
    out << "profile: " << ORVVALMethod::profileName(profile) << "\n";
    // A status that names no rule gets no line here, where addProfile writes null.
    if (const std::optional<ProfileRule> rule = profileRule(status))
        out << "profile rule: " << rule->name << " (" << rule->source << ")\n";
}
