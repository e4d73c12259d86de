/*
 * Runs a validation command from its arguments to its exit status, leaving the validator call to
 * the derived class. Options are checked first, then tracing starts, certificates are read, the
 * method object is built, the clock is pinned and the plug-in session opened. The verdict passes
 * through the revocation policy before it is written, so the output and the exit status both
 * reflect that policy.
 */
#include "validationcommand.h"

#include "orvcmsglobal.h"
#include "reportrender.h"
#include "revocationpolicy.h"
#include "tracesetup.h"

ORVValidationCommand::ORVValidationCommand(Operands operands) : m_operands(operands) {
    ORVValidationSettings::declare(m_options);
}

std::string ORVValidationCommand::usage() const {
    return "Usage: " + synopsis() + "\n\n" + description() +
           "\nThe first output line is \"status: <code> <NAME>: <text>\"; a path, when there is "
           "one,\nfollows anchor first. Exit status: 0 valid, 1 any other status, 2 bad usage "
           "or input.\n\nOptions:\n" +
           m_options.describe();
}

// Does nothing by default, for commands without options of their own.
void ORVValidationCommand::checkOptions(const ORVParsedOptions&) {}

ORVValidationInput ORVValidationCommand::readInput(const std::vector<std::string>& operands,
                                                   const ORVValidationSettings& settings,
                                                   ORVCommandIO& io) const {
    std::vector<std::string> notes;
    ORVValidationInput input;
    for (const auto& file : operands) {
        auto certificates = ORVCertificateFiles::read(file, notes);
        for (auto& c : certificates)
            input.certificates.push_back(std::move(c));
    }
    // Of a bundle holding a target and two issuers, certificates keeps one entry and extra gets
    // two. These go in ahead of the --extra files, and the resize drops the emptied entries.
    if (m_operands == Operands::Target) {
        // A server's bundle (target, then its issuers) is used as it comes.
        for (size_t i = 1; i < input.certificates.size(); ++i)
            input.extra.push_back(std::move(input.certificates[i]));
        input.certificates.resize(1);
    }
    for (const auto& file : settings.extra)
        ORVCertificateFiles::append(ORVCertificateFiles::read(file, notes), input.extra);
    // Notes from the operands and the --extra files are collected together and printed only after
    // all of them were read.
    for (const auto& note : notes)
        io.err << "orvval " << name() << ": " << note << "\n";
    return input;
}

int ORVValidationCommand::run(const std::vector<std::string>& args, ORVCommandIO& io) {
    const ORVParsedOptions options = m_options.parse(args);
    if (options.helpRequested()) {
        io.out << usage();
        return ORV_EXIT_OK;
    }
    // Settings, the command's own options and the operand count are all checked before a
    // certificate file is opened.
    const ORVValidationSettings settings = ORVValidationSettings::fromOptions(options);
    checkOptions(options);
    const auto& operands = options.positionals();
    if (operands.empty())
        throw ORVUsageError(m_operands == Operands::Target ? "missing CERT" : "missing FILE");
    if (m_operands == Operands::Target && operands.size() > 1)
        throw ORVUsageError("unexpected argument '" + operands[1] + "' (" + name() +
                            " takes one CERT; give further certificates with --extra or "
                            "--certs)");

    // Before anything is loaded, so that the plug-in's load is traced too.
    if (settings.traceSink)
        ORVTraceSetup::enable(*settings.traceSink, settings.traceLevel);

    ORVValidationInput input = readInput(operands, settings, io);
    // Declared before the session and therefore destroyed after it, so the method object outlives
    // the validator created from it.
    const auto method = ORVMethodBuilder::build(settings);
    if (settings.at)
        ORVCMSGlobal::instance().pinClock(*settings.at);

    // A null pointer tells locate that --plugin was not given.
    ORVValidationSession session(
        ORVPluginLibrary::locate(settings.plugin ? &*settings.plugin : nullptr), *method);
    m_revocationRequired = settings.revocation.required;
    // Declared after the session: a path the plug-in made is destroyed before it is unloaded.
    ORVVerdict verdict = validate(session.validator(), input, io);
    (void)ORVRevocationPolicy::apply(settings.revocation.required, verdict);
    // Evaluated while the session is still alive, which matters because the verdict may hold
    // objects that the plug-in made.
    return writeResult(verdict, settings, options, io);
}

int ORVValidationCommand::writeResult(const ORVVerdict& verdict,
                                      const ORVValidationSettings& settings,
                                      const ORVParsedOptions&, ORVCommandIO& io) {
    if (settings.json)
        ORVJsonRenderer::write(ORVVerdictReport::describe(name(), verdict, false), io.out);
    else
        ORVVerdictReport::writeText(verdict, io.out);
    // Depends on the verdict's status alone, so both output forms end with the same exit status.
    return exitStatus(verdict.status);
}
