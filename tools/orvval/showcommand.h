// orvval show FILE [--json]: prints the certificates and CRLs of a file as the toolkit
// decodes them.
#pragma once

#include "command.h"
#include "options.h"

class ORVShowCommand : public ORVCommand {
public:
    ORVShowCommand();
    const char* name() const override { return "show"; }
    const char* summary() const override {
        return "print the certificates and CRLs of a file as the toolkit decodes them";
    }
    std::string usage() const override;
    [[nodiscard]] int run(const std::vector<std::string>& args, ORVCommandIO& io) override;

private:
    ORVOptionParser m_options;
};
