// orvval verify CERT...: is this certificate valid? Builds a path to a trust anchor and
// validates it, once per certificate (buildCertificateChain, which answers with the status and
// the path together).
#pragma once

#include "validationcommand.h"

class ORVVerifyCommand : public ORVValidationCommand {
public:
    ORVVerifyCommand() : ORVValidationCommand(Operands::Target) {}
    const char* name() const override { return "verify"; }
    const char* summary() const override {
        return "validate a certificate: build a path to a trust anchor and check it";
    }

protected:
    std::string synopsis() const override;
    std::string description() const override;
    ORVVerdict validate(ORVValidator& validator, ORVValidationInput& input,
                        ORVCommandIO& io) override;
    bool acceptsSeveralTargets() const override { return true; }
};
