// The frame of the validation commands (verify, build, chain): options, inputs, the
// validator, the verdict and the exit status. Each command supplies the validator call and,
// if it needs one, its own output.
#pragma once

#include <string>
#include <vector>

#include "certificatefiles.h"
#include "command.h"
#include "options.h"
#include "orvmemds.h"
#include "orvvalidator.h"
#include "validationsetup.h"
#include "verdictreport.h"

// What the command line hands to the validator.
struct ORVValidationInput {
    // The operands' certificates in order (for verify and build only the target).
    ORVCertificateFiles::Certificates certificates;
    // --extra, and for verify and build the further certificates of the target's file.
    ORVASNCertificateContainer extra;
    // For verify and build, instead of extra: the same certificates kept as DER, for the
    // source the validator asks before the --certs sources, as it asks extra; only those the
    // source refuses (a name it cannot index) stay in extra. Null when there are none.
    std::unique_ptr<ORVMemoryDataSource> further;

    // The extra certificates as the validator takes them: null when there are none.
    const ORVASNCertificateContainer* extraOrNull() const {
        return extra.empty() ? nullptr : &extra;
    }
};

class ORVValidationCommand : public ORVCommand {
public:
    // How the operands are read.
    enum class Operands {
        Target, // one CERT file: its first certificate is the target, the others join extra
        Chain,  // one or more files: every certificate, in order, is the chain
    };

    std::string usage() const override;
    [[nodiscard]] int run(const std::vector<std::string>& args, ORVCommandIO& io) override;

protected:
    explicit ORVValidationCommand(Operands operands);

    // "orvval verify CERT [OPTIONS]".
    virtual std::string synopsis() const = 0;
    // What the command does, a paragraph ending with a newline.
    virtual std::string description() const = 0;
    // Checks the command's own options (usage errors) before anything is read.
    virtual void checkOptions(const ORVParsedOptions& options);
    // Calls the validator; the verdict carries the status, the path and the method's
    // revocation results. The frame then applies the host's revocation policy.
    virtual ORVVerdict validate(ORVValidator& validator, ORVValidationInput& input,
                                ORVCommandIO& io) = 0;
    // Writes the verdict (text or JSON as the settings say); returns the exit status. file is
    // set when the run validates several files: text then starts with a "file: " line, JSON is
    // one object on one line with a "file" member.
    virtual int writeResult(const ORVVerdict& verdict, const ORVValidationSettings& settings,
                            const ORVParsedOptions& options, ORVCommandIO& io,
                            const std::string* file);
    // Whether the command takes several CERT operands, validating each in turn.
    virtual bool acceptsSeveralTargets() const { return false; }

    // The exit status of a validation status.
    static int exitStatus(int32_t status) { return status == 0 ? ORV_EXIT_OK : ORV_EXIT_STATUS; }

    ORVOptionParser m_options;
    // Whether the host refuses an undetermined revocation status (--revocation-required); set
    // before validate is called, so that a command can skip work for a verdict that is refused.
    bool m_revocationRequired = false;

private:
    // The --help paragraph on the public keys the crypto layer refuses.
    static std::string keyLimits();
    ORVValidationInput readInput(const std::vector<std::string>& operands,
                                 const ORVValidationSettings& settings, ORVCommandIO& io) const;

    Operands m_operands;
};
