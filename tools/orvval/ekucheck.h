// The end entity's extended key usage under the X509 method (--check-eku): that validator does
// not look at it, so the host checks it after a valid path, as it matches peer names. Under the
// PKIX method the plug-in checks it itself and the host leaves it alone.
#pragma once

#include <string>
#include <vector>

#include "pkixsetup.h"

class ORVASNx509Certificate;
struct ORVVerdict;

// What the host found.
struct ORVExtKeyUsageResult {
    std::string role;     // "server" or "client"
    bool checked = false; // only after a valid path
    bool allowed = false;
    bool present = false;              // the certificate carries the extension
    std::vector<std::string> purposes; // its entries, by name where known
};

class ORVExtKeyUsagePolicy {
public:
    // With a role and a verdict of 0, target's extended key usage, when present, must list the
    // role's purpose (serverAuth, clientAuth) or anyExtendedKeyUsage, as the PKIX method
    // requires; otherwise the verdict becomes 575063 (ORVVAL_ERR_EXTENDED_KEY_USAGE), the
    // plug-in's status moves to pluginStatus and the path is dropped. An extension that cannot
    // be decoded allows nothing.
    static void apply(ORVMethodSettings::Role role, const ORVASNx509Certificate& target,
                      ORVVerdict& verdict);
};
