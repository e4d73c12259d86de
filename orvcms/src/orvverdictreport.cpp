// A reported certificate's names and serial, read from its bytes when a host asks.
#include "orvverdictreport.h"

#include "asnutility.h"
#include "asnx509.h"

namespace {

constexpr const char* kUndecipherable = "(Undecipherable)";

// The certificate decoded from its bytes; false when it cannot be.
bool decode(const ORVASNSharedBytes& der, ORVASNx509Certificate& cert) {
    return der && cert.read(der) == 0;
}

std::string nameText(const ORVASNSharedBytes& der, bool subject) {
    ORVASNx509Certificate cert;
    if (!decode(der, cert))
        return kUndecipherable;
    try {
        const ORVASNx500Name& name =
            subject ? cert.tbsCertificate.subject : cert.tbsCertificate.issuer;
        return ORVASNUtility::getRFC2253String(name, false, 5).str();
    } catch (...) {
        return kUndecipherable;
    }
}

} // namespace

std::string ORVVALMethod::VerdictReport::Certificate::subject() const {
    return nameText(der, true);
}

std::string ORVVALMethod::VerdictReport::Certificate::issuer() const {
    return nameText(der, false);
}

std::vector<unsigned char> ORVVALMethod::VerdictReport::Certificate::serial() const {
    ORVASNx509Certificate cert;
    ORVASNCBuffer bytes;
    if (!decode(der, cert) || cert.tbsCertificate.serialNumber.get_bytes(bytes) != 0)
        return {};
    return std::vector<unsigned char>(bytes.data(), bytes.data() + bytes.length());
}
