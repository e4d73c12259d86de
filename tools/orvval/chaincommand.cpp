/*
 * Implements the chain command: the certificates read from the files become one container, in the
 * order given, and the validator judges exactly that path. A valid chain moves into the verdict as
 * its path. A refused one is examined by orderHint, which recognizes a path given end entity
 * first.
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
    // Takes the certificates out of input, which is left with an empty list.
    ORVCertificateFiles::append(std::move(input.certificates), *chain);
    ORVVerdict verdict;
    verdict.status = validator.validateCertificateChain(*chain);
    verdict.readRevocation(validator.getValidationMethod());
    // The chain is moved only on success, so the other branch can still read it for the hint.
    if (verdict.status == 0)
        verdict.path = std::move(chain);
    else
        verdict.orderHint = orderHint(*chain);
    return verdict;
}

// Compares names only and checks no signature. For leaf, CA, root each issuer equals the next
// subject and the hint is given; for root, CA, leaf the root's issuer is not the CA's subject and
// the result is empty.
std::string ORVChainCommand::orderHint(const ORVASNCertificateContainer& chain) {
    // Given the other way round, each certificate is issued by the one after it.
    if (chain.size() < 2)
        return {};
    // Every certificate but the last must also have an issuer other than itself. The last is
    // exempt because in a reversed path it is the self-issued anchor.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const ORVASNTBSCertificate& lower = chain[i]->tbsCertificate;
        const ORVASNTBSCertificate& upper = chain[i + 1]->tbsCertificate;
        if (ORVASNx500Name::compare(lower.issuer, upper.subject) != 0 ||
            ORVASNx500Name::compare(lower.subject, lower.issuer) == 0)
            return {};
    }
    return "the certificates seem to be in the reverse order: chain takes them trust anchor "
           "first and the end entity last";
}
