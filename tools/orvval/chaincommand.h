// orvval chain FILE...: is this given path valid? Validates the certificates of the files, in
// order, trust anchor first (validateCertificateChain); no data source supplies issuers.
#pragma once

#include "validationcommand.h"

class ORVChainCommand : public ORVValidationCommand {
public:
    ORVChainCommand() : ORVValidationCommand(Operands::Chain) {}
    const char* name() const override { return "chain"; }
    const char* summary() const override {
        return "validate a given path, trust anchor first, exactly as given";
    }

protected:
    std::string synopsis() const override;
    std::string description() const override;
    ORVVerdict validate(ORVValidator& validator, ORVValidationInput& input,
                        ORVCommandIO& io) override;

private:
    // What to say about a refused chain that is given end entity first (each certificate
    // issued by the next, the first not self-issued); empty otherwise.
    static std::string orderHint(const ORVASNCertificateContainer& chain);
};
