// The options of the PKIX method: which validation method the commands use (--method), the
// extended key usage the end entity must allow (--check-eku) and whether CA certificates may
// carry non-critical basic constraints (--allow-noncritical-bc).
#pragma once

#include <memory>

#include "options.h"
#include "orvvalmethod.h"

// The method options, checked.
struct ORVMethodSettings {
    enum class Role { None, Server, Client };

    bool pkix = false;
    Role checkExtKeyUsage = Role::None;
    bool allowNonCriticalBasicConstraints = false;

    // Declares --method and the PKIX method's options on a command's parser.
    static void declare(ORVOptionParser& parser);
    // Throws ORVUsageError for an unknown method or role, and for --allow-noncritical-bc given
    // with the X509 method. Under the X509 method --check-eku is kept for the host to check.
    static ORVMethodSettings fromOptions(const ORVParsedOptions& options);

    // A new method object of the chosen method, with the PKIX settings put in.
    std::unique_ptr<ORVVALMethod::X509> makeMethod() const;
};
