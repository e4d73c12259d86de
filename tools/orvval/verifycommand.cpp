#include "verifycommand.h"

std::string ORVVerifyCommand::synopsis() const {
    return "orvval verify CERT... [OPTIONS]";
}

std::string ORVVerifyCommand::description() const {
    return "Validates the first certificate in CERT (DER or PEM): builds a path from it to a\n"
           "trust anchor, from the trust points, the --extra certificates, the further\n"
           "certificates of CERT and the --certs data source, and checks every certificate on\n"
           "it. When it is valid, the path is shown, trust anchor first; when it is not, which\n"
           "certificate failed which check, under which issuer. With several CERT files each is\n"
           "validated in turn with the same plug-in and data sources: each verdict starts with a\n"
           "\"file: CERT\" line (with --json: one JSON object per line, with \"file\"); the exit\n"
           "status is 0 only when every certificate is valid, 2 when a file could not be read.\n";
}

ORVVerdict ORVVerifyCommand::validate(ORVValidator& validator, ORVValidationInput& input,
                                      ORVCommandIO&) {
    // One search answers both questions: buildCertificateChain validates the path it returns,
    // so the verdict and the path shown come from the same call, lookups and fetches included.
    auto [chain, status] =
        validator.buildCertificateChain(*input.certificates.front(), input.extraOrNull());
    std::unique_ptr<ORVASNCertificateContainer> path(chain);
    ORVVerdict verdict;
    verdict.status = status;
    if (status == 0)
        verdict.path = std::move(path);
    verdict.readRevocation(validator.getValidationMethod());
    return verdict;
}
