/*
 * Supplies the verify command's help text and its validation step, which turns one chain-building
 * call on the validator into a verdict holding the status, the path on success and the revocation
 * details.
 */
#include "verifycommand.h"

std::string ORVVerifyCommand::synopsis() const {
    return "orvval verify CERT... [OPTIONS]";
}

std::string ORVVerifyCommand::description() const {
    return "Validates the first certificate in CERT (DER or PEM): builds a path from it to a\n"
           "trust anchor, from the trust points, the --extra certificates, the further\n"
           "certificates of CERT and the --certs and --ldap data sources, and checks every\n"
           "certificate on it. When it is valid, the path is shown, trust anchor first; when it\n"
           "is not, which certificate failed which check, under which issuer. With several CERT\n"
           "files each is validated in turn with the same plug-in and data sources: each\n"
           "verdict starts with a \"file: CERT\" line (with --json: one JSON object per line,\n"
           "with \"file\"); the exit status is 0 only when every certificate is valid, 2 when a\n"
           "file could not be read.\n";
}

// input.certificates must not be empty, since front() on an empty container is undefined.
ORVVerdict ORVVerifyCommand::validate(ORVValidator& validator, ORVValidationInput& input,
                                      ORVCommandIO&) {
    // One search answers both questions: buildCertificateChain validates the path it returns,
    // so the verdict and the path shown come from the same call, lookups and fetches included.
    auto [chain, status] =
        validator.buildCertificateChain(*input.certificates.front(), input.extraOrNull());
    // Takes ownership of the raw pointer at once, so a chain returned with a failing status is
    // still deleted on return.
    std::unique_ptr<ORVASNCertificateContainer> path(chain);
    ORVVerdict verdict;
    verdict.status = status;
    // Status 0 means valid; for any other value verdict.path keeps its default.
    if (status == 0)
        verdict.path = std::move(path);
    // Runs after the search and for failures too.
    verdict.readRevocation(validator.getValidationMethod());
    return verdict;
}
