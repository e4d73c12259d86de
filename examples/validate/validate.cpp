// A complete program on the installed toolkit: loads the validation plug-in through the library
// manager, builds an X509 method with a trust point, a certificate source and CRLs from files,
// validates a certificate, checks that it is for a host name, and prints the verdict with its
// reasons.
//
// usage: validate CERT --trust FILE [--certs FILE]... [--crls FILE]... [--dns-name NAME]
//                  [--at YYYY-MM-DDTHH:MM:SSZ]
// Exit status: 0 valid (and for the name), 1 not valid, 2 bad usage or input.
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asnutility.h"
#include "asnx509.h"
#include "orvcmsglobal.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvidentity.h"
#include "orvlibmanager.h"
#include "orvmemds.h"
#include "orvpeltrix.h"
#include "orvpublicsuffix.h"
#include "orvutility.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace {

struct Arguments {
    std::string certificate;
    std::vector<std::string> trust, certs, crls;
    std::optional<std::string> dnsName;
    std::optional<int64_t> at;
};

std::optional<int64_t> parseTime(const std::string& text) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    return static_cast<int64_t>(::timegm(&tm));
}

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--trust" && hasValue)
            a.trust.push_back(argv[++i]);
        else if (arg == "--certs" && hasValue)
            a.certs.push_back(argv[++i]);
        else if (arg == "--crls" && hasValue)
            a.crls.push_back(argv[++i]);
        else if (arg == "--dns-name" && hasValue)
            a.dnsName = argv[++i];
        else if (arg == "--at" && hasValue) {
            if (!(a.at = parseTime(argv[++i])))
                return std::nullopt;
        } else if (!arg.empty() && arg[0] != '-' && a.certificate.empty())
            a.certificate = arg;
        else
            return std::nullopt;
    }
    if (a.certificate.empty() || a.trust.empty())
        return std::nullopt;
    return a;
}

// The first certificate of a PEM or DER file.
std::unique_ptr<ORVASNx509Certificate> readCertificate(const std::string& path) {
    ORVMemoryDataSource file;
    if (file.loadFile(path).certificates == 0)
        throw ORVException(__FILE__, __LINE__, orverr::FILE_ERROR, path + ": holds no certificate");
    // The empty name asks a source for every certificate it holds.
    std::unique_ptr<ORVASNCertificateContainer> all = file.lookupBySubject(ORVASNx500Name());
    if (!all || all->empty())
        throw ORVException(__FILE__, __LINE__, orverr::FILE_ERROR, path + ": holds no certificate");
    return all->pop_front();
}

// One in-memory data source holding every file given.
std::unique_ptr<ORVMemoryDataSource> source(const std::vector<std::string>& paths) {
    auto s = std::make_unique<ORVMemoryDataSource>();
    for (const std::string& path : paths)
        (void)s->loadPath(path);
    return s;
}

std::string statusText(int32_t status) {
    return std::to_string(status) + " " + ORVUtility::getErrorName(status).str() + ": " +
           ORVUtility::getErrorString(status).str();
}

std::string subjectOf(const ORVASNx509Certificate& c) {
    return ORVASNUtility::getRFC2253String(c.tbsCertificate.subject, false, 5).str();
}

// Loads the plug-in for the length of a run; the validators it made must be gone before.
class Plugin {
public:
    Plugin() : m_handle(ORVLibraryManager::loadLibrary(ORVString(path()))) {
        m_entry = ORVLibraryManager::findLibEntry(ORVString(ORVPeltrix::kRegisteredName));
        if (!m_entry) {
            ORVLibraryManager::unloadLibrary(m_handle);
            throw ORVException(__FILE__, __LINE__, orverr::LIBRARY_ERROR,
                               "the plug-in registered no entry");
        }
    }
    ~Plugin() {
        try {
            ORVLibraryManager::unloadLibrary(m_handle);
        } catch (const ORVException&) {
            // The process ends anyway.
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // The entry copies what it needs from the method; the validator is the caller's.
    std::unique_ptr<ORVValidator> validator(const ORVVALMethod::OBJECT& method) const {
        return std::unique_ptr<ORVValidator>(
            static_cast<ORVValidator*>(m_entry(const_cast<ORVVALMethod::OBJECT*>(&method))));
    }

private:
    static std::string path() {
        std::string p = ORVPeltrix::installedPluginPath();
        if (p.empty())
            throw ORVException(__FILE__, __LINE__, orverr::LIBRARY_ERROR,
                               "the validation plug-in is not installed beside the toolkit");
        return p;
    }

    ORVLibHandle m_handle;
    ORVLibEntry m_entry = nullptr;
};

int run(const Arguments& a) {
    const std::unique_ptr<ORVASNx509Certificate> target = readCertificate(a.certificate);

    // The method object: the data sources and settings the validator copies when it is made.
    ORVVALMethod::X509 method;
    method.getTrustPointList().insert(source(a.trust));
    if (!a.certs.empty())
        method.getCertDSList().insert(source(a.certs));
    if (!a.crls.empty())
        method.getCrlDSList().insert(source(a.crls));
    // Only the CRLs given: no distribution point is fetched, no OCSP responder asked.
    method.setCDPURLDisabled(true);
    method.setOCSPUseAIA(false);
    if (a.at)
        ORVCMSGlobal::instance().pinClock(*a.at);

    const Plugin plugin;
    int32_t status = 0;
    std::unique_ptr<ORVASNCertificateContainer> path;
    bool undetermined = false;
    std::string details;
    {
        const std::unique_ptr<ORVValidator> validator = plugin.validator(method);
        auto [chain, s] = validator->buildCertificateChain(*target, nullptr);
        path.reset(chain);
        status = s;
        // The results of the call are written into the validator's copy of the method.
        const ORVVALMethod::OBJECT& results = validator->getValidationMethod();
        undetermined = results.isRevocationUndetermined();
        details = results.getRevocationUndeterminedDetails().str();
    }

    std::cout << "status: " << statusText(status) << "\n";
    if (status == 0 && path) {
        std::cout << "path:\n";
        for (size_t i = 0; i < path->size(); ++i)
            std::cout << "  " << i + 1 << ". " << subjectOf(*(*path)[i]) << "\n";
    }
    if (undetermined)
        std::cout << "revocation undetermined: " << details << "\n";
    if (status == 0 && a.dnsName) {
        // The validator answers for the path; who the certificate is for is the host's check.
        const ORVPublicSuffixList suffixes;
        const bool matches = ORVIdentityMatcher(suffixes).matches(
            *target, ORVReferenceIdentity::dnsName(*a.dnsName));
        std::cout << "name " << *a.dnsName << ": " << (matches ? "matches" : "does not match")
                  << "\n";
        if (!matches)
            return 1;
    }
    return status == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        std::cerr << "usage: validate CERT --trust FILE [--certs FILE]... [--crls FILE]... "
                     "[--dns-name NAME] [--at YYYY-MM-DDTHH:MM:SSZ]\n";
        return 2;
    }
    try {
        return run(*arguments);
    } catch (const ORVException& e) {
        std::cerr << "validate: " << (e.getMessage().empty() ? e.describe() : e.getMessage())
                  << "\n";
        return 2;
    }
}
