#include "validationcommand.h"

#include "ekucheck.h"
#include "identitycheck.h"
#include "inputcertificates.h"
#include "orvcmsglobal.h"
#include "orvvalerrors.h"
#include "reportrender.h"
#include "revocationpolicy.h"
#include "tracesetup.h"

ORVValidationCommand::ORVValidationCommand(Operands operands) : m_operands(operands) {
    ORVValidationSettings::declare(m_options);
    if (operands == Operands::Target)
        ORVIdentitySettings::declare(m_options);
}

std::string ORVValidationCommand::usage() const {
    return "Usage: " + synopsis() + "\n\n" + description() +
           "\nThe first output line is \"status: <code> <NAME>: <text>\"; a path, when there is "
           "one,\nfollows anchor first. Exit status: 0 valid, 1 any other status, 2 bad usage "
           "or input.\n\nOptions:\n" +
           m_options.describe() + keyLimits();
}

std::string ORVValidationCommand::keyLimits() {
    return "\nPublic keys outside these limits are refused by the crypto layer, in certificates\n"
           "and trust anchors alike, the end entity's own key included, so no path goes through\n"
           "them (575003, the trace records 572010 ORVKRY_ERR_KEY_REFUSED): RSA moduli under\n"
           "1024 or over 16384 bits, RSA public exponents above 2^33, DSA keys under 1024 bits,\n"
           "elliptic-curve keys under 224 bits or with explicit curve parameters instead of a\n"
           "named curve.\n";
}

// Does nothing by default, for commands without options of their own.
void ORVValidationCommand::checkOptions(const ORVParsedOptions&) {}

ORVValidationInput ORVValidationCommand::readInput(const std::vector<std::string>& operands,
                                                   const ORVValidationSettings& settings,
                                                   ORVCommandIO& io) const {
    std::vector<std::string> notes;
    ORVValidationInput input;
    if (m_operands == Operands::Chain) {
        for (const auto& file : operands)
            for (auto& c : ORVCertificateFiles::read(file, notes, settings.maxInputBytes))
                input.certificates.push_back(std::move(c));
        for (const auto& file : settings.extra)
            ORVCertificateFiles::append(
                ORVCertificateFiles::read(file, notes, settings.maxInputBytes), input.extra);
    } else {
        input.further = std::make_unique<ORVMemoryDataSource>();
        // A server's bundle (target, then its issuers) is used as it comes: the first
        // certificate is the target, the others are further candidates, as are --extra's.
        // Each is decoded in turn; a further certificate is kept only as DER when a source
        // holds it, so a large bundle costs about its own size.
        auto take = [&input](std::unique_ptr<ORVASNx509Certificate> cert) {
            if (input.certificates.empty()) {
                input.certificates.push_back(std::move(cert));
                return;
            }
            if (input.further) {
                try {
                    ORVASNSharedBytes der = cert->sharedEncoding();
                    (void)(der ? input.further->addCertificate(std::move(der))
                               : input.further->addCertificate(*cert));
                    return;
                } catch (const ORVException&) {
                    // Not indexable here (a name without a comparison key): offered as it is.
                }
            }
            input.extra.push_back(std::move(cert));
        };
        for (const auto& file : operands)
            ORVCertificateFiles::read(file, notes, take, settings.maxInputBytes);
        for (const auto& file : settings.extra)
            ORVCertificateFiles::read(file, notes, take, settings.maxInputBytes);
        if (input.further && input.further->certificateCount() == 0)
            input.further.reset();
    }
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
    const ORVValidationSettings settings = ORVValidationSettings::fromOptions(options);
    checkOptions(options);
    const ORVIdentitySettings identity = m_operands == Operands::Target
                                             ? ORVIdentitySettings::fromOptions(options)
                                             : ORVIdentitySettings{};
    const auto& operands = options.positionals();
    if (operands.empty())
        throw ORVUsageError(m_operands == Operands::Target ? "missing CERT" : "missing FILE");
    if (m_operands == Operands::Target && operands.size() > 1 && !acceptsSeveralTargets())
        throw ORVUsageError("unexpected argument '" + operands[1] + "' (" + name() +
                            " takes one CERT; give further certificates with --extra or "
                            "--certs)");
    // Standard input can be read once: it is gone after that.
    if (ORVInputFile::countStandardInput(operands) +
            ORVInputFile::countStandardInput(settings.extra) >
        1)
        throw ORVUsageError("'-' (standard input) is given more than once: it can be read once");

    // Only when asked for (--trace); before anything is loaded, so that the plug-in's load is
    // traced too.
    std::optional<ORVHostTrace::UserSink> userTrace;
    if (settings.traceSink)
        userTrace = ORVHostTrace::UserSink{*settings.traceSink, settings.traceLevel,
                                           settings.traceMaxBytes};
    ORVHostTrace trace(userTrace);

    // One validation per CERT for verify; every file forms one input otherwise.
    std::vector<std::vector<std::string>> inputs;
    if (m_operands == Operands::Target)
        for (const auto& file : operands)
            inputs.push_back({file});
    else
        inputs.push_back(operands);
    const bool several = inputs.size() > 1;

    // A single input is read before the plug-in is loaded, so that a bad file costs nothing.
    std::optional<ORVValidationInput> first;
    if (!several)
        first = readInput(inputs.front(), settings, io);
    // The further certificates of each input reach the validator through this source, asked
    // first among the certificate sources (where caller-supplied certificates are asked).
    ORVInputCertificates further;
    std::vector<std::string> notes;
    const auto method = ORVMethodBuilder::build(
        settings, m_operands == Operands::Target ? further.copy() : nullptr, &notes);
    for (const auto& note : notes)
        io.err << "orvval " << name() << ": " << note << "\n";
    if (settings.at)
        ORVCMSGlobal::instance().pinClock(*settings.at);

    // The plug-in, the validator and its data sources serve every input of the run.
    ORVValidationSession session(
        ORVPluginLibrary::locate(settings.plugin ? &*settings.plugin : nullptr), *method);
    m_revocationRequired = settings.revocation.required;
    int exit = ORV_EXIT_OK;
    for (const auto& files : inputs) {
        std::optional<ORVValidationInput> input = std::move(first);
        if (!input) {
            try {
                input = readInput(files, settings, io);
            } catch (const ORVInputError& e) {
                // The other files are still validated; the run then ends with exit status 2.
                io.err << "orvval " << name() << ": " << e.what() << "\n";
                if (settings.json) {
                    // One object per file given, this one saying why it has no verdict.
                    ORVReportNode report = ORVReportNode::object();
                    report.add("command", name());
                    report.add("file", files.front());
                    report.add("error", e.what());
                    ORVJsonRenderer::writeLine(report, io.out);
                }
                exit = ORV_EXIT_ERROR;
                continue;
            }
        }
        further.use(std::move(input->further));
        // The method object records each call's revocation results; each input starts afresh.
        ORVVALMethod::OBJECT& record = session.validator().getValidationMethod();
        record.setRevocationUndetermined(false);
        record.clearRevocationUndeterminedDetails();
        // The last OCSP outcome is only written by an exchange: without this a file for which
        // none was made would show the one before it.
        record.setLastOCSPStatus(orvval::REVOCATIONSTATUS_UNDETERMINED);
        // Declared after the session: a path the plug-in made is destroyed before it is unloaded.
        ORVVerdict verdict = validate(session.validator(), *input, io);
        (void)ORVRevocationPolicy::apply(settings.revocation.required, verdict);
        // Only verify and build take a name; chain may have handed its certificates over.
        if (identity.reference)
            ORVIdentityPolicy::apply(identity, *input->certificates.front(), verdict);
        // The PKIX validator checks the extended key usage itself; the X509 one leaves it to
        // the host. chain's target is the last certificate of the path it validated.
        if (!settings.method.pkix) {
            const ORVASNx509Certificate* target =
                m_operands == Operands::Target           ? input->certificates.front().get()
                : verdict.path && !verdict.path->empty() ? (*verdict.path)[verdict.path->size() - 1]
                                                         : nullptr;
            if (target)
                ORVExtKeyUsagePolicy::apply(settings.method.checkExtKeyUsage, *target, verdict);
        }
        verdict.keepPathRevocationEntries();
        verdict.explainRevocation();
        const int status =
            writeResult(verdict, settings, options, io, several ? &files.front() : nullptr);
        if (status > exit)
            exit = status;
        // Dropped before the next file is read, so that a run holds one input at a time.
        further.use(nullptr);
    }
    trace.checkWritten();
    return exit;
}

int ORVValidationCommand::writeResult(const ORVVerdict& verdict,
                                      const ORVValidationSettings& settings,
                                      const ORVParsedOptions&, ORVCommandIO& io,
                                      const std::string* file) {
    if (settings.json) {
        ORVReportNode report = ORVVerdictReport::describe(name(), verdict, false);
        settings.method.addProfile(report, verdict.status);
        if (file) {
            report.add("file", *file);
            ORVJsonRenderer::writeLine(report, io.out);
        } else {
            ORVJsonRenderer::write(report, io.out);
        }
    } else {
        if (file)
            io.out << "file: " << ORVTextRenderer::escape(*file) << "\n";
        ORVVerdictReport::writeText(verdict, io.out);
        settings.method.writeProfile(io.out, verdict.status);
    }
    return exitStatus(verdict.status);
}
