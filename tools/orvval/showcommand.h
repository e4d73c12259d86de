// orvval show FILE... [--json]: prints the certificates and CRLs of a file as the toolkit
// decodes them.
#pragma once

#include "command.h"
#include "options.h"

class ORVShowCommand : public ORVCommand {
public:
    ORVShowCommand();
    const char* name() const override { return "show"; }
    const char* summary() const override {
        return "print the certificates and CRLs of files as the toolkit decodes them";
    }
    std::string usage() const override;
    [[nodiscard]] int run(const std::vector<std::string>& args, ORVCommandIO& io) override;

private:
    // Shows one file; returns its exit status. oneLine: JSON on one line (several files).
    int showFile(const std::string& file, bool json, bool oneLine, ORVCommandIO& io);

    ORVOptionParser m_options;
};
