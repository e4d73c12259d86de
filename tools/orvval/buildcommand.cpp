/*
 * Implements the build command: it has the validator build a path for the target certificate and
 * writes that path as PEM. checkOptions refuses an --out that would overwrite an input, validate
 * turns the validator's answer into a verdict, and writeResult writes the verdict as text or JSON.
 * verdict.path links the last two: it is set only for status 0, and no PEM is written without it.
 */
#include "buildcommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "inputfile.h"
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

namespace {

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Both numbers are needed: an inode number is unique only within its own device.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void ORVBuildCommand::checkOptions(const ORVParsedOptions& options) {
    const std::string* out = options.value("--out");
    // Without --out the result goes to stdout and there is nothing to compare.
    if (!out)
        return;
    if (out->empty())
        throw ORVUsageError("option '--out' needs a file name");
    // --out never replaces an input: the same file (device and inode, whatever name or link
    // reaches it), or a file of a directory given as an input.
    struct stat target {};
    if (::stat(out->c_str(), &target) != 0)
        return; // a new file cannot be an input
    // The folder is needed to recognize a target that lies in a directory given as an input. If it
    // cannot be examined, only the comparison with the inputs themselves remains.
    struct stat folder {};
    const bool haveFolder = ::stat(folderOf(*out).c_str(), &folder) == 0;
    std::vector<std::pair<std::string, std::string>> inputs; // option, path
    for (const auto& file : options.positionals())
        inputs.emplace_back("CERT", file);
    // These are the options whose values are compared with --out as paths. A new option that names
    // an input file or directory has to be added here, or --out could replace what it names.
    for (const char* option :
         {"--extra", "--trust", "--certs", "--crls", "--ldap-password-file", "--ocsp-signer-key",
          "--ocsp-signer-cert", "--ocsp-responder-cert", "--trace"})
        for (const auto& path : options.values(option))
            inputs.emplace_back(option, path);
    for (const auto& [option, path] : inputs) {
        struct stat input {};
        // "-" is standard input, which may be the file itself.
        if ((path == ORVInputFile::kStandardInput ? ::fstat(STDIN_FILENO, &input)
                                                  : ::stat(path.c_str(), &input)) != 0)
            continue;
        // Decides the wording as well as the refusal. With --certs certs and --out certs/a.pem the
        // message says that certs/a.pem "is in an input (--certs certs)"; if the file itself was
        // given, it says "is an input".
        const bool same = sameFile(input, target);
        if (same || (S_ISDIR(input.st_mode) && haveFolder && sameFile(input, folder)))
            throw ORVInputError("--out " + *out + " is " + (same ? "" : "in ") + "an input (" +
                                (option == "CERT" ? path : option + " " + path) +
                                "): not written, choose another file");
    }
}

ORVVerdict ORVBuildCommand::validate(ORVValidator& validator, ORVValidationInput& input,
                                     ORVCommandIO& io) {
    // The target is the first certificate read, so input.certificates must not be empty here.
    auto [chain, status] =
        validator.buildCertificateChain(*input.certificates.front(), input.extraOrNull());
    ORVVerdict verdict;
    verdict.status = status;
    // The chain is the caller's whatever the status; only a valid one is shown.
    std::unique_ptr<ORVASNCertificateContainer> path(chain);
    // On any other status the local owner still holds the chain and frees it on return.
    if (status == 0)
        verdict.path = std::move(path);
    // This only prints a message. The status stays 0, and writeResult then treats the verdict as
    // one without a path.
    if (status == 0 && !verdict.path)
        io.err << "orvval build: the validator reports a valid path but hands over none\n";
    verdict.readRevocation(validator.getValidationMethod());
    return verdict;
}

int ORVBuildCommand::writeResult(const ORVVerdict& verdict, const ORVValidationSettings& settings,
                                 const ORVParsedOptions& options, ORVCommandIO& io,
                                 const std::string*) {
    const std::string* out = options.value("--out");
    // The file is replaced before anything is reported, so the "written:" line and the "out" field
    // appear only once replace has returned.
    if (out && verdict.path)
        ORVOutputFile::replace(*out, ORVVerdictReport::pem(*verdict.path));
    if (settings.json) {
        // The last argument is true only without --out, the same condition under which the text
        // form prints the PEM itself.
        ORVReportNode report = ORVVerdictReport::describe(name(), verdict, !out);
        settings.method.addProfile(report, verdict.status);
        if (out && verdict.path)
            report.add("out", *out);
        ORVJsonRenderer::write(report, io.out);
    } else {
        ORVVerdictReport::writeText(verdict, io.out);
        settings.method.writeProfile(io.out, verdict.status);
        if (out && verdict.path)
            io.out << "written: " << *out << "\n";
        else if (verdict.path)
            io.out << ORVVerdictReport::pem(*verdict.path);
    }
    // Goes to err, so JSON on stdout remains a single document.
    if (out && !verdict.path)
        io.err << "orvval build: no valid path; " << *out << " is not written\n";
    return exitStatus(verdict.status);
}
