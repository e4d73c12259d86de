// orvval build CERT [--out FILE]: builds a valid path for the certificate
// (buildCertificateChain) and writes it as PEM, trust anchor first.
#pragma once

#include "validationcommand.h"

class ORVBuildCommand : public ORVValidationCommand {
public:
    ORVBuildCommand();
    const char* name() const override { return "build"; }
    const char* summary() const override {
        return "build a valid path for a certificate and write it as PEM, anchor first";
    }

protected:
    std::string synopsis() const override;
    std::string description() const override;
    void checkOptions(const ORVParsedOptions& options) override;
    ORVVerdict validate(ORVValidator& validator, ORVValidationInput& input,
                        ORVCommandIO& io) override;
    int writeResult(const ORVVerdict& verdict, const ORVValidationSettings& settings,
                    const ORVParsedOptions& options, ORVCommandIO& io,
                    const std::string* file) override;
};
