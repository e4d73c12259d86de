// The options of the PKIX method: which validation method the commands use (--method), the
// extended key usage the end entity must allow (--check-eku) and whether CA certificates may
// carry non-critical basic constraints (--allow-noncritical-bc), and the profile whose rules
// every certificate must meet as well (--profile).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "options.h"
#include "orvvalmethod.h"
#include "report.h"

// The method options, checked.
struct ORVMethodSettings {
    enum class Role { None, Server, Client };

    bool pkix = false;
    Role checkExtKeyUsage = Role::None;
    bool allowNonCriticalBasicConstraints = false;
    // --profile: rules beyond the method's own; it implies the PKIX method.
    ORVVALMethod::Profile profile = ORVVALMethod::Profile::NONE;

    // Declares --method and the PKIX method's options on a command's parser.
    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError for an unknown method, role or profile, and for
    // --allow-noncritical-bc or --profile given with the X509 method. Under the X509 method
    // --check-eku is kept for the host to check.
    static ORVMethodSettings fromOptions(const ORVParsedOptions& options);

    // The profile rule a status refuses by, as its text in the error table names it: the
    // rule's name and its source; nullopt for any other status.
    struct ProfileRule {
        std::string name;
        std::string source;
    };
    static std::optional<ProfileRule> profileRule(int32_t status);
    // The verdict's account of the profile: "profile" (its name, or null) and "profileRule"
    // (name and source of the rule that refused status, or null) added to a JSON report; the
    // lines "profile: NAME" and "profile rule: NAME (SOURCE)" written to a text one.
    void addProfile(ORVReportNode& report, int32_t status) const;
    void writeProfile(std::ostream& out, int32_t status) const;

    // A new method object of the chosen method, with the PKIX settings put in.
    std::unique_ptr<ORVVALMethod::X509> makeMethod() const;
};
