// Who the certificate is for: --dns-name, --ip and --email of verify and build. After a valid
// path the end entity must match the reference identity asked for, else the host refuses the
// verdict with 571051 (ORV_ERR_IDENTITY_MISMATCH).
#pragma once

#include <optional>
#include <string>

#include "options.h"
#include "orvidentity.h"

class ORVASNx509Certificate;
struct ORVVerdict;

// The reference identity the command line asks for, checked.
struct ORVIdentitySettings {
    std::optional<ORVReferenceIdentity> reference;
    std::string option; // the option that gave it ("--dns-name", "--ip", "--email")

    // Declares the three options on a command's parser.
    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError when more than one of them is given or the value is malformed.
    static ORVIdentitySettings fromOptions(const ORVParsedOptions& options);
};

// What was asked and what the certificate holds, for the report.
struct ORVIdentityResult {
    std::string option;
    ORVReferenceIdentity reference;
    // Whether the match was made (only after a valid path) and its answer.
    bool checked = false;
    bool matched = false;
    ORVPresentedIdentities presented;
};

class ORVIdentityPolicy {
public:
    // Records the reference and what target presents for it. When the verdict is 0 the target
    // must match: otherwise the verdict becomes 571051, the plug-in's status moves to
    // pluginStatus and the path is dropped (only a valid path is shown or written). Throws
    // ORVInputError when the system's public suffix list cannot be loaded.
    static void apply(const ORVIdentitySettings& settings, const ORVASNx509Certificate& target,
                      ORVVerdict& verdict);
};
