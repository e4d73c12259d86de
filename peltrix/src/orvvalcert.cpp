#include "orvvalcert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvchainstate.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvnativevalidator.h"
#include "orvsys.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcrl.h"
#include "orvvalocsp.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"

namespace {

// The extensions this class recognises, in the order they are tested.
const ORVValWrapper::KnownExtension kKnownExtensions[] = {
    {ORVASNOID::VALUE_AuthorityKeyIdentifier, orvOidArcs(ORVASNOID::VALUE_AuthorityKeyIdentifier),
     ORVValWrapper::EXT_AUTHORITY_KEY_ID, &ORVValWrapper::newExtensionValue<ORVASNXAuthorityKeyID>},
    {ORVASNOID::VALUE_SubjectKeyIdentifier, orvOidArcs(ORVASNOID::VALUE_SubjectKeyIdentifier),
     ORVValWrapper::EXT_SUBJECT_KEY_ID, &ORVValWrapper::newExtensionValue<ORVASNOctetString>},
    {ORVASNOID::VALUE_KeyUsage, orvOidArcs(ORVASNOID::VALUE_KeyUsage), ORVValWrapper::EXT_KEY_USAGE,
     &ORVValWrapper::newExtensionValue<ORVASNXKeyUsage>},
    {ORVASNOID::VALUE_ExtendedKeyUsage, orvOidArcs(ORVASNOID::VALUE_ExtendedKeyUsage),
     ORVValWrapper::EXT_EXTENDED_KEY_USAGE,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNObjectID>>},
    {ORVASNOID::VALUE_PrivateKeyUsagePeriod, orvOidArcs(ORVASNOID::VALUE_PrivateKeyUsagePeriod),
     ORVValWrapper::EXT_PRIVATE_KEY_USAGE_PERIOD,
     &ORVValWrapper::newExtensionValue<ORVASNXPrivateKeyUsagePeriod>},
    {ORVASNOID::VALUE_SubjectAlternativeName, orvOidArcs(ORVASNOID::VALUE_SubjectAlternativeName),
     ORVValWrapper::EXT_SUBJECT_ALT_NAME,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>},
    {ORVASNOID::VALUE_IssuerAlternativeName, orvOidArcs(ORVASNOID::VALUE_IssuerAlternativeName),
     ORVValWrapper::EXT_ISSUER_ALT_NAME,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>},
    {ORVASNOID::VALUE_BasicConstraints, orvOidArcs(ORVASNOID::VALUE_BasicConstraints),
     ORVValWrapper::EXT_BASIC_CONSTRAINTS,
     &ORVValWrapper::newExtensionValue<ORVASNXBasicConstraints>},
    {ORVASNOID::VALUE_CRLDistributionPoints, orvOidArcs(ORVASNOID::VALUE_CRLDistributionPoints),
     ORVValWrapper::EXT_CRL_DISTRIBUTION_POINTS,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNDistributionPoint>>},
    {ORVASNOID::VALUE_AuthorityInfoAccess, orvOidArcs(ORVASNOID::VALUE_AuthorityInfoAccess),
     ORVValWrapper::EXT_AUTHORITY_INFO_ACCESS,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNAccessDescription>>},
};

// Key usage bits the checks read.
constexpr uint32_t kKeyCertSign = 1u << ORVASNXKeyUsage::keyCertSign;
constexpr uint32_t kCrlSign = 1u << ORVASNXKeyUsage::cRLSign;

constexpr const char* kNativeValidatorKind = "ORVNativeValidator";

[[noreturn]] void raiseToolkitError(const char* file, int line, int rc) {
    throw ORVASNException(file, line, rc, "");
}

// The named bits of a key usage value as a mask in which bit b has the value 2^b.
uint32_t keyUsageMask(const ORVASNXKeyUsage& keyUsage) {
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    if (int rc = keyUsage.get_value(bits, bitCount))
        raiseToolkitError(__FILE__, __LINE__, rc);
    uint32_t mask = 0;
    for (size_t bit = 0; bit <= ORVASNXKeyUsage::decipherOnly; ++bit)
        if (keyUsage.is_set(bit))
            mask |= 1u << bit;
    return mask;
}

bool isCA(const ORVASNXBasicConstraints& constraints) {
    bool ca = false;
    if (int rc = constraints.cA.get_value(ca))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return ca;
}

} // namespace

ORVValCert::ORVValCert(ORVASNx509Certificate* cert, ORVNativeValidator& validator, bool cacheNow)
    : certificate(cert), validator(validator) {
    ORV_TRACE_SCOPE("ORVValCert::ctor");
    if (certificate == nullptr)
        throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT, "");
    if (cacheNow) cacheExtensionsOwning(certificate, certificate->tbsCertificate.extensions.get());
}

ORVValCert::~ORVValCert() {
    ORV_TRACE_SCOPE("ORVValCert::dtor");
    delete certificate;
}

ORVValWrapper::ExtensionMapping
ORVValCert::mapExtension(const ORVASNx509Extension& extension) const {
    ORV_TRACE_SCOPE("mapExtension");
    return mapByTable(extension, kKnownExtensions);
}

ORVNativeValidator& ORVValCert::getValidator() const {
    ORV_TRACE_SCOPE("getValidator");
    return validator;
}

int ORVValCert::validate(ORVValCert& issuer, ORVChainState& chainState,
                         const ORVDataSourceSet& crlSources,
                         ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validate");
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    if (trace->isEnabled(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS)) {
        try {
            std::ostringstream text;
            text << "\n Validating: ";
            try {
                text << ORVASNUtility::getRFC2253String(certificate->tbsCertificate.subject, false,
                                                        5);
            } catch (...) {
                text << "(Undecipherable)";
            }
            text << "\n" << std::ends;
            (void)trace->write(__FILE__, __LINE__, ORVTrace::COMPONENT_VALIDATOR,
                               ORVTrace::LEVEL_PROGRESS, text);
        } catch (...) {
            // Tracing never changes a result.
        }
    }

    const bool anchor = chainState.index == 1;
    int status = validateNameChaining(issuer, chainState);
    if (status == 0)
        status = validateInnerOuterSignatureAlgorithm();
    if (status == 0 && !anchor)
        status = validateSignature(issuer, algorithmFactory);
    if (status == 0)
        status = validateVersion();
    if (status == 0)
        status = validateValidityTimeFrame();
    if (status == 0)
        status = validateExtensions(issuer, chainState);
    if (status == 0 && !anchor)
        status = validateNotRevoked(issuer, chainState, crlSources, algorithmFactory);
    return status;
}

int ORVValCert::validateNameChaining(ORVValCert& issuer, ORVChainState& /*chainState*/) {
    ORV_TRACE_SCOPE("validateNameChaining");
    const ORVASNx500Name& issuerSubject = issuer.certificate->tbsCertificate.subject;
    const ORVASNx500Name& issuerName = certificate->tbsCertificate.issuer;
    if (issuerSubject.is_empty() || issuerName.is_empty())
        return orvval::EMPTY_ISSUER_NAME;
    return ORVASNx500Name::compare(issuerName, issuerSubject) != 0 ? orvval::NAME_CHAINING : 0;
}

int ORVValCert::validateInnerOuterSignatureAlgorithm() {
    ORV_TRACE_SCOPE("validateInnerOuterSignatureAlgorithm");
    // Only the algorithm OIDs are compared, not their parameters.
    return ORVASNObjectID::compare(certificate->tbsCertificate.signature.algorithm,
                                   certificate->signatureAlgorithm.algorithm) != 0
               ? orvval::SIGNATURE_ALGORITHM_MISMATCH
               : 0;
}

int ORVValCert::validateSignature(ORVValCert& issuer, ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateSignature");
    return ORVKRYUtility::isSignedBy(*certificate, *issuer.certificate, algorithmFactory)
               ? 0
               : orvval::SIGNATURE_MISMATCH;
}

int ORVValCert::validateVersion() {
    ORV_TRACE_SCOPE("validateVersion");
    const ORVASNTBSCertificate& tbs = certificate->tbsCertificate;
    long version = 0;
    if (int rc = tbs.version.get_value(version))
        raiseToolkitError(__FILE__, __LINE__, rc);
    switch (version) {
    case 0: {
        int status = 0;
        if (tbs.issuerUniqueID.is_present() || tbs.subjectUniqueID.is_present())
            status = orvval::V1_UNIQUE_IDENTIFIER;
        if (extensionsPresent)
            status = orvval::EXTENSIONS_NOT_ALLOWED;
        return status;
    }
    case 1:
        return extensionsPresent ? orvval::EXTENSIONS_NOT_ALLOWED : 0;
    case 2:
        return 0;
    default:
        return orvval::UNSUPPORTED_VERSION;
    }
}

int ORVValCert::validateValidityTimeFrame() {
    ORV_TRACE_SCOPE("validateValidityTimeFrame");
    ORVASNPelanTime now;
    if (int rc = now.set_now())
        raiseToolkitError(__FILE__, __LINE__, rc);
    const ORVASNValidity& validity = certificate->tbsCertificate.validity;
    // Both bounds are inclusive; there is no allowance for clock skew.
    if (ORVASNPelanTime::compare(validity.notAfter, validity.notBefore) < 0)
        return orvval::VALIDITY_PERIOD_INVERTED;
    if (ORVASNPelanTime::compare(now, validity.notBefore) < 0)
        return orvval::NOT_YET_VALID;
    if (ORVASNPelanTime::compare(now, validity.notAfter) > 0)
        return orvval::EXPIRED;
    return 0;
}

int ORVValCert::validateExtensions(ORVValCert& /*issuer*/, ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateExtensions");
    const bool target = chainState.index == chainState.length;
    if (extensionsPresent) {
        if (unknownCriticalExtension)
            return orvval::UNKNOWN_CRITICAL_EXTENSION;
        if (duplicateExtension)
            return orvval::DUPLICATE_EXTENSION;
        if (int status = validateIssuerAltName())
            return status;
        if (int status = validateSubjectAltName())
            return status;
        if (!target)
            if (int status = validateKeyUsage())
                return status;
        return validateBasicConstraints(chainState);
    }

    // No extensions at all: only a v1 or v2 trust anchor may do without basic constraints.
    ORVNativeValidator& owner = getValidator();
    if (!target && owner.isKindOf(kNativeValidatorKind) &&
        owner.getValidationMethod().isBasicConstraintsRequired()) {
        long version = 0;
        if (int rc = certificate->tbsCertificate.version.get_value(version))
            raiseToolkitError(__FILE__, __LINE__, rc);
        const bool anchor = chainState.index == 1;
        if (!(anchor && (version == 0 || version == 1)))
            return orvval::NOT_A_CA;
    }
    return 0;
}

int ORVValCert::validateIssuerAltName() {
    ORV_TRACE_SCOPE("validateIssuerAltName");
    bool critical = false;
    auto* names =
        getExtensionAs<ORVASNSequenceOf<ORVASNGeneralName>>(EXT_ISSUER_ALT_NAME, critical);
    if (names != nullptr && critical && !recogniseGeneralNameForm(*names))
        return orvval::ISSUER_ALT_NAME_UNSUPPORTED;
    return 0;
}

int ORVValCert::validateSubjectAltName() {
    ORV_TRACE_SCOPE("validateSubjectAltName");
    bool critical = false;
    auto* names =
        getExtensionAs<ORVASNSequenceOf<ORVASNGeneralName>>(EXT_SUBJECT_ALT_NAME, critical);
    if (names != nullptr && critical && !recogniseGeneralNameForm(*names))
        return orvval::SUBJECT_ALT_NAME_UNSUPPORTED;
    return 0;
}

int ORVValCert::validateKeyUsage() {
    ORV_TRACE_SCOPE("validateKeyUsage");
    bool critical = false;
    const auto* keyUsage = getExtensionAs<ORVASNXKeyUsage>(EXT_KEY_USAGE, critical);
    if (keyUsage == nullptr || !critical)
        return 0;
    const uint32_t mask = keyUsageMask(*keyUsage);
    int status = (mask & kKeyCertSign) ? 0 : orvval::KEY_USAGE_NOT_PERMITTED;

    bool bcCritical = false;
    const auto* constraints =
        getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, bcCritical);
    if (constraints != nullptr && !isCA(*constraints) && (mask & (kKeyCertSign | kCrlSign)))
        status = orvval::KEY_USAGE_CA_CONFLICT;
    return status;
}

int ORVValCert::validateBasicConstraints(ORVChainState& chainState) {
    ORV_TRACE_SCOPE("validateBasicConstraints");
    const bool target = chainState.index == chainState.length;
    bool critical = false;
    const auto* constraints =
        getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, critical);

    if (constraints == nullptr) {
        ORVNativeValidator& owner = getValidator();
        if (!target && owner.isKindOf(kNativeValidatorKind) &&
            owner.getValidationMethod().isBasicConstraintsRequired())
            return orvval::NOT_A_CA;
        return 0;
    }

    const bool ca = isCA(*constraints);
    const bool pathLenPresent = constraints->pathLenConstraint.is_present();
    if (!ca) {
        if (!target)
            return orvval::NOT_A_CA;
        if (pathLenPresent)
            (void)ORVTrace::s_defaultTracePtr->write(
                __FILE__, __LINE__, ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE,
                "Warning: Bad certificate--BasicConstraints.pathLength specified for non-CA "
                "certificate, ignoring error.");
        return 0;
    }

    if (pathLenPresent && !target) {
        // The CA certificates strictly between this one and the target.
        const int64_t below = int64_t(chainState.length) - int64_t(chainState.index) - 1;
        int pathLen = 0;
        if (int rc = constraints->pathLenConstraint.get_value(pathLen))
            raiseToolkitError(__FILE__, __LINE__, rc);
        // Compared as signed numbers: a negative constraint, which the standard does not
        // allow, permits no certificate below rather than any number of them.
        if (below > pathLen)
            return orvval::PATH_LENGTH_EXCEEDED;
    }
    return 0;
}

// --- revocation by CRL ---

namespace {

void traceText(const char* file, int line, uint32_t level, const char* text) {
    (void)ORVTrace::s_defaultTracePtr->write(file, line, ORVTrace::COMPONENT_VALIDATOR, level,
                                             text);
}

std::string nameText(const ORVASNx500Name& name) {
    return ORVASNUtility::getRFC2253String(name, false, 5).str();
}

// The text of a distribution point's URI name (IA5 bytes as they are).
std::string uriText(const ORVASNGeneralNameURI& uri) {
    ORVASNCBuffer bytes;
    if (int rc = uri.get_value(bytes))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return std::string(bytes.view());
}

// The schemes a distribution point URL is used with, told apart by its first four characters
// (so https counts as HTTP).
enum class CRLURLKind { LDAP, HTTP, FILE, OTHER };

CRLURLKind classifyURL(const std::string& url) {
    if (url.size() < 4)
        return CRLURLKind::OTHER;
    const ORVString head(url.substr(0, 4));
    if (head.compare_ignorecase("LDAP") == 0)
        return CRLURLKind::LDAP;
    if (head.compare_ignorecase("HTTP") == 0)
        return CRLURLKind::HTTP;
    if (head.compare_ignorecase("FILE") == 0)
        return CRLURLKind::FILE;
    return CRLURLKind::OTHER;
}

// The "Rejected CRL" record: issuer, issue time and the reason a CRL was not used.
void traceRejectedCRL(const ORVASNCertificateList& crl, int code) {
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    if (!trace->isEnabled(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE))
        return;
    try {
        std::ostringstream text;
        text << "\nRejected CRL\n  Issuer: ";
        try {
            text << nameText(crl.tbsCertList.issuer);
        } catch (...) {
            text << "Unable to determine";
        }
        text << "\n  Issued: ";
        int64_t seconds = 0;
        if (crl.tbsCertList.thisUpdate.get_value(seconds) == 0)
            text << orv_ctime(seconds);
        else
            text << "Unable to determine";
        text << "\n  Reason: " << ORVUtility::getErrorString(code) << "\n" << std::ends;
        (void)trace->write(__FILE__, __LINE__, ORVTrace::COMPONENT_VALIDATOR,
                           ORVTrace::LEVEL_FAILURE, text);
    } catch (...) {
        // Tracing never changes a result.
    }
}

// The certificate's identity appended to the method's details when its revocation status
// could not be determined.
void recordUndetermined(ORVVALMethod::OBJECT& method, const ORVValCert& issuer,
                        const ORVValCert& subject) {
    traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
              "Failed to determined revocation status");
    method.setRevocationUndetermined(true);
    auto renderName = [](const ORVASNx500Name& name) {
        try {
            return nameText(name);
        } catch (...) {
            return std::string("(Undecipherable)");
        }
    };
    const ORVASNTBSCertificate& tbs = subject.certificate->tbsCertificate;
    std::string details = "[IssuerName=]" + renderName(issuer.certificate->tbsCertificate.subject);
    details += "[Serial#=]";
    ORVASNCBuffer serial;
    if (tbs.serialNumber.get_bytes(serial) == 0)
        details += ORVUtility::binaryToHexString(serial).str();
    details += "[SubjectName=]" + renderName(tbs.subject);
    method.appendRevocationUndeterminedDetails(ORVString(std::move(details)));
}

// --- CRLs named by file URLs ---

// The local path of a file URL: "file://" then an absolute path, optionally after the host
// "localhost"; %XX escapes are decoded. False with the reason for any other form.
bool parseFileURL(const std::string& url, std::string& path, std::string& why) {
    static constexpr size_t kPrefix = 7; // "file://"
    if (url.size() < kPrefix || ORVString(url.substr(0, kPrefix)).compare_ignorecase("file://"))
        return why = "not a file:// URL", false;
    std::string rest = url.substr(kPrefix);
    if (!rest.empty() && rest.front() != '/') {
        const size_t slash = rest.find('/');
        const std::string host = rest.substr(0, slash);
        if (ORVString(host).compare_ignorecase("localhost") != 0)
            return why = "host '" + host + "' is not the local host", false;
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    if (rest.empty())
        return why = "empty path", false;

    auto hexValue = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        const bool complete = i + 2 < rest.size();
        const int high = complete ? hexValue(rest[i + 1]) : -1;
        const int low = complete ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0)
            return why = "bad percent escape", false;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0')
            return why = "NUL character in the path", false;
        path += c;
        i += 2;
    }
    return true;
}

// A descriptor closed on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            (void)::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads a whole regular file of at most maxBytes. The path comes from a certificate, so
// nothing else is read: FIFOs, devices and directories are refused without waiting on them.
bool readRegularFile(const std::string& path, size_t maxBytes, ORVBuffer& out, std::string& why) {
    struct stat info {};
    // Looked at before opening, so that a device is never opened at all.
    if (::stat(path.c_str(), &info) != 0)
        return why = std::strerror(errno), false;
    if (!S_ISREG(info.st_mode))
        return why = "not a regular file", false;
    // Non-blocking, in case the path was replaced by a FIFO since; checked again once open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return why = std::strerror(errno), false;
    if (::fstat(fd.get(), &info) != 0)
        return why = std::strerror(errno), false;
    if (!S_ISREG(info.st_mode))
        return why = "not a regular file", false;
    const std::string limit = "larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return why = limit, false;

    out.clear();
    out.reserve(static_cast<size_t>(info.st_size));
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return why = std::strerror(errno), false;
        if (n == 0)
            break;
        // The file may have grown since it was measured.
        if (out.getLength() + static_cast<size_t>(n) > maxBytes)
            return why = limit, false;
        out.append(chunk, static_cast<size_t>(n));
    }
    if (out.getLength() == 0)
        return why = "empty file", false;
    return true;
}

// What one CRL came through: a directory name or a URL (the other null). Both are borrowed
// from the certificate object under test, or its issuer name, which outlive the search.
struct CRLSourceRecord {
    std::unique_ptr<ORVASNCertificateList> crl;
    const ORVASNx500Name* directoryName = nullptr;
    const ORVASNGeneralNameURI* uri = nullptr;
};

// CRLs past their nextUpdate, the last resort: the latest nextUpdate first, one CRL per
// nextUpdate time.
class OldCRLSet {
public:
    void insert(CRLSourceRecord record) {
        const ORVASNPelanTime& next = record.crl->tbsCertList.nextUpdate;
        auto at = m_records.begin();
        for (; at != m_records.end(); ++at) {
            const int order = ORVASNPelanTime::compare(next, at->crl->tbsCertList.nextUpdate);
            if (order == 0)
                return; // the same nextUpdate as one kept: dropped
            if (order > 0)
                break;
        }
        m_records.insert(at, std::move(record));
    }
    bool empty() const { return m_records.empty(); }
    CRLSourceRecord takeLatest() {
        CRLSourceRecord first = std::move(m_records.front());
        m_records.erase(m_records.begin());
        return first;
    }

private:
    std::vector<CRLSourceRecord> m_records;
};

// The CRL search for one certificate: obtains candidate CRLs, judges each with an ORVValCRL
// and keeps the outcome (status, whether a current CRL answered, whether anything was found).
class CRLSearch {
public:
    // HTTP responses and CRL files are capped alike; this applies when no HTTP client is set.
    static constexpr size_t kDefaultMaxCRLBytes = size_t(32) << 20;

    CRLSearch(ORVValCert& subject, ORVValCert& issuer, ORVVALMethod::OBJECT& method,
              ORVKRYAlgorithmFactory& algorithmFactory)
        : m_subject(subject), m_issuer(issuer), m_method(method), m_factory(algorithmFactory) {}

    // Every data source asked under one directory name; stops only at a revocation.
    void lookupByName(const ORVASNx500Name& name, const ORVDataSourceSet& sources, bool isCA) {
        for (ORVDataSource* source : sources) {
            if (status != 0)
                break;
            try {
                process(isCA ? source->lookupARLs(name) : source->lookupCRLs(name), &name, nullptr);
            } catch (const ORVException& e) {
                e.trace();
            }
        }
    }

    // One distribution point URL, once per data source (LDAP URLs are the sources' to resolve).
    void lookupByURL(const ORVASNGeneralNameURI& uri, const ORVDataSourceSet& sources) {
        const std::string url = uriText(uri);
        for (ORVDataSource* source : sources) {
            if (status != 0)
                break;
            try {
                if (classifyURL(url) == CRLURLKind::LDAP) {
                    process(source->lookupCRLsByURL(ORVString(url)), nullptr, &uri);
                    continue;
                }
                traceTryingURL(url);
                std::unique_ptr<ORVASNCertificateList> crl = fetch(url);
                if (crl == nullptr)
                    continue;
                auto container = std::make_unique<ORVASNCRLContainer>();
                container->push_back(std::move(crl));
                process(std::move(container), nullptr, &uri);
            } catch (const ORVException& e) {
                e.trace();
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "Check if a HTTP Client has been added to validator");
            } catch (const std::bad_alloc&) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "unexpected exception 'bad_alloc' caught");
            } catch (int) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "unexpected exception 'int' caught");
            } catch (...) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "unexpected exception 'unknown' caught");
            }
        }
    }

    // The expired CRLs, latest first, until one answers.
    void tryOldCRLs() {
        int last = 0;
        while (!m_oldCRLs.empty() && !determined && status == 0 && last != orvval::CRL_NOT_LISTED) {
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Trying Old CRL's");
            CRLSourceRecord record = m_oldCRLs.takeLatest();
            try {
                ORVValCRL judge(record.crl.release());
                last = judge.validate(m_subject, m_issuer, record.directoryName, record.uri,
                                      m_factory);
                if (last == 0) {
                    traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Revoked by Old CRL");
                    status = orvval::CERTIFICATE_REVOKED;
                }
            } catch (const ORVException& e) {
                e.trace();
            }
        }
    }

    int status = 0;
    bool determined = false; // a current CRL has answered
    bool queried = false;    // some lookup or fetch produced a container

private:
    // Judges the CRLs of one lookup or fetch; stale ones are kept for the last resort.
    void process(std::unique_ptr<ORVASNCRLContainer> container, const ORVASNx500Name* directoryName,
                 const ORVASNGeneralNameURI* uri) {
        if (container == nullptr)
            return;
        queried = true;
        const ORVASNx500Name& issuerName = m_subject.certificate->tbsCertificate.issuer;
        for (size_t i = container->size(); i-- > 0;) {
            const ORVASNCertificateList* crl = (*container)[i];
            if (crl == nullptr || ORVASNx500Name::compare(crl->tbsCertList.issuer, issuerName) != 0)
                container->erase(i);
        }
        ORVASNPelanTime now;
        if (int rc = now.set_now())
            raiseToolkitError(__FILE__, __LINE__, rc);

        while (!container->empty() && status == 0) {
            std::unique_ptr<ORVASNCertificateList> crl = container->pop_front();
            const ORVASNPelanTime& nextUpdate = crl->tbsCertList.nextUpdate;
            if (nextUpdate.is_present() && ORVASNPelanTime::compare(nextUpdate, now) < 0) {
                m_oldCRLs.insert({std::move(crl), directoryName, uri});
                continue;
            }
            try {
                ORVValCRL judge(crl.release());
                const int result =
                    judge.validate(m_subject, m_issuer, directoryName, uri, m_factory);
                if (result == 0) {
                    status = orvval::CERTIFICATE_REVOKED;
                    determined = true;
                } else if (result == orvval::CRL_NOT_LISTED) {
                    determined = true;
                } else {
                    traceRejectedCRL(*judge.crl, result);
                }
            } catch (const ORVException& e) {
                e.trace();
            }
        }
    }

    static void traceTryingURL(const std::string& url) {
        ORVTrace* trace = ORVTrace::s_defaultTracePtr;
        if (!trace->isEnabled(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_PROGRESS))
            return;
        try {
            std::ostringstream text;
            text << "\n CDP trying URL: " << url << "\n" << std::ends;
            (void)trace->write(__FILE__, __LINE__, ORVTrace::COMPONENT_VALIDATOR,
                               ORVTrace::LEVEL_PROGRESS, text);
        } catch (...) {
            // Tracing never changes a result.
        }
    }

    // The one CRL at an HTTP or file URL, or null when this URL gives nothing.
    std::unique_ptr<ORVASNCertificateList> fetch(const std::string& url) {
        ORVBuffer bytes;
        if (classifyURL(url) == CRLURLKind::HTTP) {
            const ORVBuffer request(url.data(), url.size());
            if (m_method.getCRLHttpClient()->sendRequest(request, ORVBuffer(), bytes) != 0)
                return nullptr;
        } else if (!readFile(url, bytes)) {
            return nullptr;
        }
        return decode(bytes);
    }

    bool readFile(const std::string& url, ORVBuffer& bytes) {
        const size_t maxBytes = m_method.hasCRLHttpClient()
                                    ? m_method.getCRLHttpClient()->settings().maxResponseBytes
                                    : kDefaultMaxCRLBytes;
        std::string path;
        std::string why;
        if (parseFileURL(url, path, why) && readRegularFile(path, maxBytes, bytes, why))
            return true;
        const std::string text = "CRL file not read: " + url + ": " + why;
        traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, text.c_str());
        return false;
    }

    // DER, or Base64 text of DER as some servers publish it.
    std::unique_ptr<ORVASNCertificateList> decode(ORVBuffer& bytes) {
        try {
            auto shared =
                std::make_shared<const std::vector<unsigned char>>(std::move(bytes.bytes()));
            auto crl = std::make_unique<ORVASNCertificateList>();
            try {
                if (int rc = crl->read(shared))
                    raiseToolkitError(__FILE__, __LINE__, rc);
                return crl;
            } catch (const ORVException& e) {
                e.trace();
            }
            ORVBuffer der;
            crl = std::make_unique<ORVASNCertificateList>();
            if (!ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(*shared), der, m_factory) ||
                crl->read(der.get()) != 0) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "CRL not base64 on retry");
                return nullptr;
            }
            return crl;
        } catch (...) {
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Unexpected exception");
            return nullptr;
        }
    }

    ORVValCert& m_subject;
    ORVValCert& m_issuer;
    ORVVALMethod::OBJECT& m_method;
    ORVKRYAlgorithmFactory& m_factory;
    OldCRLSet m_oldCRLs;
};

} // namespace

int ORVValCert::validateNotRevoked(ORVValCert& issuer, ORVChainState& chainState,
                                   const ORVDataSourceSet& crlSources,
                                   ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateNotRevoked");
    ORVVALMethod::OBJECT& method = getValidator().getValidationMethod();
    bool cdpCritical = false;
    const auto* cdp = getExtensionAs<ORVASNSequenceOf<ORVASNDistributionPoint>>(
        EXT_CRL_DISTRIBUTION_POINTS, cdpCritical);
    bool aiaCritical = false;
    const auto* aia = getExtensionAs<ORVASNSequenceOf<ORVASNAccessDescription>>(
        EXT_AUTHORITY_INFO_ACCESS, aiaCritical);
    const bool criticalCdp = cdp != nullptr && cdpCritical;
    int status = 0;
    bool ocspTried = false;

    // OCSP first, unless the certificate insists on its distribution points.
    if (!criticalCdp && ((method.isOCSPUseAIA() && aia != nullptr) ||
                         method.getOCSPResponderURL().getLength() != 0)) {
        const int ocsp = validateNotRevokedOCSP(issuer, chainState, algorithmFactory);
        switch (ocsp) {
        case 0:
            return 0;
        case orvval::CERTIFICATE_REVOKED:
            return orvval::CERTIFICATE_REVOKED;
        case orvval::OCSP_STALE_GOOD:
            status = 0;
            break;
        case orvval::OCSP_STALE_REVOKED:
            status = orvval::CERTIFICATE_REVOKED;
            break;
        default: {
            const std::string text =
                "validateNotRevokedOCSP - " + ORVUtility::getErrorString(ocsp).str();
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, text.c_str());
            status = 0;
            break;
        }
        }
        ocspTried = true;
    }

    if (crlSources.empty()) {
        // A critical distribution point cannot be honoured without CRL sources.
        if (criticalCdp)
            return orvval::CRITICAL_CDP_NO_CRL_SOURCE;
        if (ocspTried)
            recordUndetermined(method, issuer, *this);
        return status;
    }

    // The names the distribution points give.
    std::vector<const ORVASNx500Name*> dirNames;
    std::vector<const ORVASNGeneralNameURI*> uris;
    if (cdp != nullptr) {
        const bool urlsDisabled = method.isCDPURLDisabled();
        for (int i = 0; i < cdp->get_child_count(); ++i) {
            const ORVASNDistributionPoint& point = *cdp->get_child(i);
            if (!point.distributionPoint.is_present() ||
                point.distributionPoint->selected() != ORVASNDistributionPointName::FULL_NAME)
                continue;
            const ORVASNGeneralNames& names = point.distributionPoint->fullName;
            for (int k = 0; k < names.get_child_count(); ++k) {
                const ORVASNGeneralName& name = *names.get_child(k);
                if (name.selected() == ORVASNGeneralName::DIRECTORY_NAME)
                    dirNames.push_back(&name.directoryName.get());
                else if (name.selected() == ORVASNGeneralName::URI && !urlsDisabled)
                    uris.push_back(&name.uniformResourceIdentifier);
            }
        }
        std::erase_if(uris, [](const ORVASNGeneralNameURI* uri) {
            return classifyURL(uriText(*uri)) == CRLURLKind::OTHER;
        });
        if (dirNames.empty() && uris.empty() && criticalCdp)
            status = orvval::CRITICAL_CDP_NOT_CONSULTED;
    }
    const ORVASNx500Name& issuerName = certificate->tbsCertificate.issuer;
    bool isCA = chainState.index != chainState.length;
    if (!isCA) {
        bool bcCritical = false;
        const auto* constraints =
            getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, bcCritical);
        isCA = constraints != nullptr && ::isCA(*constraints);
    }

    CRLSearch search(*this, issuer, method, algorithmFactory);
    search.status = status;
    // Every directory name and source is consulted, even after an answer, unless revoked.
    for (const ORVASNx500Name* name : dirNames) {
        if (search.status != 0)
            break;
        search.lookupByName(*name, crlSources, isCA);
    }
    for (const ORVASNGeneralNameURI* uri : uris) {
        if (search.determined || search.status != 0)
            break;
        search.lookupByURL(*uri, crlSources);
    }
    if (criticalCdp && !search.determined && !search.queried)
        search.status = orvval::CRITICAL_CDP_NOT_CONSULTED;
    if (!search.determined && search.status == 0)
        search.lookupByName(issuerName, crlSources, isCA);

    if (!search.queried) {
        if (search.status == 0)
            search.status = orvval::NO_CRL_FOUND;
    } else {
        search.tryOldCRLs();
    }
    if (!search.determined)
        recordUndetermined(method, issuer, *this);
    return search.status;
}

int ORVValCert::validateNotRevokedOCSP(ORVValCert& issuer, ORVChainState& /*chainState*/,
                                       ORVKRYAlgorithmFactory& algorithmFactory) {
    return ORVValOCSP::validateNotRevokedOCSP(*this, issuer, algorithmFactory);
}

int ORVValCert::validateAuthorityKeyIdentifier() {
    ORV_TRACE_SCOPE("validateAuthorityKeyIdentifier");
    return 0;
}

int ORVValCert::validateSubjectKeyIdentifier() {
    ORV_TRACE_SCOPE("validateSubjectKeyIdentifier");
    return 0;
}

int ORVValCert::validatePrivateKeyUsagePeriod() {
    ORV_TRACE_SCOPE("validatePrivateKeyUsagePeriod");
    return 0;
}
