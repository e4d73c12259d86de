#include "verifycommand.h"

#include "asntext.h"

std::string ORVVerifyCommand::synopsis() const {
    return "orvval verify CERT [OPTIONS]";
}

std::string ORVVerifyCommand::description() const {
    return "Validates the first certificate in CERT (DER or PEM): builds a path from it to a\n"
           "trust anchor, from the trust points, the --extra certificates, the further\n"
           "certificates of CERT and the --certs data source, and checks every certificate on\n"
           "it. When it is valid, the path is shown, trust anchor first.\n";
}

ORVVerdict ORVVerifyCommand::validate(ORVValidator& validator, ORVValidationInput& input,
                                      ORVCommandIO& io) {
    // One validation gives both the verdict and the path: the chain building call validates
    // as validateCertificate does and hands the valid path over with its status.
    auto [chain, status] =
        validator.buildCertificateChain(*input.certificates.front(), input.extraOrNull());
    std::unique_ptr<ORVASNCertificateContainer> path(chain);
    ORVVerdict verdict;
    verdict.status = status;
    verdict.readRevocation(validator.getValidationMethod());
    // A path is shown only for a valid verdict, which the host's policy may still refuse.
    if (status != 0 || (m_revocationRequired && verdict.revocationUndetermined))
        return verdict;
    if (path)
        verdict.path = std::move(path);
    else
        io.err << "orvval verify: the validator reports a valid path but hands over none\n";
    return verdict;
}
