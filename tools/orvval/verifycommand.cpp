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
    const ORVASNx509Certificate& target = *input.certificates.front();
    ORVVerdict verdict;
    verdict.status = validator.validateCertificate(target, input.extraOrNull());
    // Read before the path is built: the results belong to the validation asked for.
    verdict.readRevocation(validator.getValidationMethod());
    // A path is shown only for a valid verdict, which the host's policy may still refuse.
    if (verdict.status != 0 || (m_revocationRequired && verdict.revocationUndetermined))
        return verdict;

    // Both operations build the same path, so this one answers as the validation did.
    auto [chain, status] = validator.buildCertificateChain(target, input.extraOrNull());
    std::unique_ptr<ORVASNCertificateContainer> path(chain);
    if (status == 0 && path)
        verdict.path = std::move(path);
    else
        io.err << "orvval verify: the path of the valid certificate could not be built again ("
               << status << " " << ORVAsnText::errorText(status) << "); it is not shown\n";
    return verdict;
}
