#include "buildcommand.h"

#include "outputfile.h"
#include "reportrender.h"

ORVBuildCommand::ORVBuildCommand() : ORVValidationCommand(Operands::Target) {
    m_options.option("--out", "FILE",
                     "write the path's PEM to FILE (replaced only when there is a path) "
                     "instead of stdout");
}

std::string ORVBuildCommand::synopsis() const {
    return "orvval build CERT [--out FILE] [OPTIONS]";
}

std::string ORVBuildCommand::description() const {
    return "Builds a valid path for the first certificate in CERT, as verify does, and writes\n"
           "it as PEM certificates, trust anchor first and the target last: after the status\n"
           "and the path on stdout, or alone to --out FILE. Without a valid path nothing is\n"
           "written.\n";
}

void ORVBuildCommand::checkOptions(const ORVParsedOptions& options) {
    if (const std::string* out = options.value("--out"); out && out->empty())
        throw ORVUsageError("option '--out' needs a file name");
}

ORVVerdict ORVBuildCommand::validate(ORVValidator& validator, ORVValidationInput& input,
                                     ORVCommandIO& io) {
    auto [chain, status] =
        validator.buildCertificateChain(*input.certificates.front(), input.extraOrNull());
    ORVVerdict verdict;
    verdict.status = status;
    // The chain is the caller's whatever the status; only a valid one is shown.
    std::unique_ptr<ORVASNCertificateContainer> path(chain);
    if (status == 0)
        verdict.path = std::move(path);
    if (status == 0 && !verdict.path)
        io.err << "orvval build: the validator reports a valid path but hands over none\n";
    verdict.readRevocation(validator.getValidationMethod());
    return verdict;
}

int ORVBuildCommand::writeResult(const ORVVerdict& verdict, const ORVValidationSettings& settings,
                                 const ORVParsedOptions& options, ORVCommandIO& io,
                                 const std::string*) {
    const std::string* out = options.value("--out");
    if (out && verdict.path)
        ORVOutputFile::replace(*out, ORVVerdictReport::pem(*verdict.path));
    if (settings.json) {
        ORVReportNode report = ORVVerdictReport::describe(name(), verdict, !out);
        if (out && verdict.path)
            report.add("out", *out);
        ORVJsonRenderer::write(report, io.out);
    } else {
        ORVVerdictReport::writeText(verdict, io.out);
        if (out && verdict.path)
            io.out << "written: " << *out << "\n";
        else if (verdict.path)
            io.out << ORVVerdictReport::pem(*verdict.path);
    }
    if (out && !verdict.path)
        io.err << "orvval build: no valid path; " << *out << " is not written\n";
    return exitStatus(verdict.status);
}
