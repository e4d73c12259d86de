/*
 * Checks the given certificates as one path, without building anything. validate moves them from
 * the input into a container, has the validator judge it, and keeps it in the verdict only on
 * success.
 */
#include "chaincommand.h"

std::string ORVChainCommand::synopsis() const {
    return "orvval chain FILE... [OPTIONS]";
}

std::string ORVChainCommand::description() const {
    return "Validates the certificates of the FILEs as one path, in the order given: the first\n"
           "must be a trust anchor (in the trust points, or self-signed with --no-trust-store)\n"
           "and the last is the target. A file may hold several PEM certificates. Only the\n"
           "path given is checked: no issuer is looked up, so --certs and --extra do not\n"
           "change the result.\n";
}

ORVVerdict ORVChainCommand::validate(ORVValidator& validator, ORVValidationInput& input,
                                     ORVCommandIO&) {
    auto chain = std::make_unique<ORVASNCertificateContainer>();
    // The container's order is the path's order, anchor first. This empties input.certificates.
    ORVCertificateFiles::append(std::move(input.certificates), *chain);
    ORVVerdict verdict;
    verdict.status = validator.validateCertificateChain(*chain);
    verdict.readRevocation(validator.getValidationMethod());
    // With any other status the chain is freed on return.
    if (verdict.status == 0)
        verdict.path = std::move(chain);
    return verdict;
}
