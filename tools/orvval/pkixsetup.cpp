#include "pkixsetup.h"

#include <string>

#include "command.h"

void ORVMethodSettings::declare(ORVOptionParser& parser) {
    parser.option("--method", "NAME", "validation method: x509 (the default) or pkix")
        .option("--check-eku", "ROLE",
                "the end entity's extended key usage must allow the TLS role server or client "
                "(pkix: checked by the plug-in; x509: by orvval after a valid path)")
        .flag("--allow-noncritical-bc",
              "pkix: CA certificates may carry non-critical basic constraints");
}

ORVMethodSettings ORVMethodSettings::fromOptions(const ORVParsedOptions& options) {
    ORVMethodSettings s;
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
    if (!s.pkix) {
        // --check-eku is the host's check under the X509 method (ORVExtKeyUsagePolicy).
        if (options.has("--allow-noncritical-bc"))
            throw ORVUsageError("--allow-noncritical-bc belongs to the PKIX method: add --method "
                                "pkix");
    }
    return s;
}

std::unique_ptr<ORVVALMethod::X509> ORVMethodSettings::makeMethod() const {
    if (!pkix)
        return std::make_unique<ORVVALMethod::X509>();
    auto method = std::make_unique<ORVVALMethod::PKIX>();
    method->setCheckExtKeyUsage(checkExtKeyUsage != Role::None);
    method->setClientAuthUsage(checkExtKeyUsage == Role::Client);
    method->setAllowNonCriticalBasicConstraints(allowNonCriticalBasicConstraints);
    return method;
}
