/*
 * Decides whether one certificate revocation list may be used for a certificate and, if so,
 * whether it lists that certificate. validate runs kSteps in order and stops at the first nonzero
 * status. The last step looks up the serial number, so 0 means revoked, CRL_NOT_LISTED means
 * usable but without an effective entry, and other statuses mean the list was refused. judge adds
 * the covered reasons and the span in which the answer may be noted. Results that depend on the
 * list alone are packed into its memo by judgeList, read back by recalled and held in m_judged,
 * unless the call records every check.
 */
#include "orvvalcrl.h"

#include <cstdint>
#include <iterator>
#include <limits>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvcallcontext.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvprofilerules.h"
#include "orvsys.h"
#include "orvtrace.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalsupport.h"

namespace {

// The extensions a CRL object recognises, in the order they are tested. Everything else
// (CRL number and delta-CRL indicator included) is unrecognised; the delta-CRL indicator is
// looked for by itself, critical or not.
const ORVValWrapper::KnownExtension kKnownExtensions[] = {
    {ORVASNOID::VALUE_AuthorityKeyIdentifier, orvOidArcs(ORVASNOID::VALUE_AuthorityKeyIdentifier),
     ORVValWrapper::EXT_AUTHORITY_KEY_ID, &ORVValWrapper::newExtensionValue<ORVASNXAuthorityKeyID>},
    {ORVASNOID::VALUE_IssuerAlternativeName, orvOidArcs(ORVASNOID::VALUE_IssuerAlternativeName),
     ORVValWrapper::EXT_ISSUER_ALT_NAME,
     &ORVValWrapper::newExtensionValue<ORVASNSequenceOf<ORVASNGeneralName>>},
    {ORVASNOID::VALUE_IssuingDistributionPoint,
     orvOidArcs(ORVASNOID::VALUE_IssuingDistributionPoint),
     ORVValWrapper::EXT_ISSUING_DISTRIBUTION_POINT,
     &ORVValWrapper::newExtensionValue<ORVASNXIssuingDistributionPoint>},
};

// The tag of this class's extension table in a CRL's memo: names the mapping of
// kKnownExtensions, and changes with it.
constexpr uint32_t kExtensionTableTag = 0x43524C31u;

constexpr const char* kSignatureMismatchText = "ORVVAL_ERR_SIGNATURE_MISMATCH";

// ReasonFlags bit names, by bit number.
constexpr const char* kReasonNames[] = {
    "unused",      "keyCompromise",        "cACompromise",    "affiliationChanged",
    "superseded",  "cessationOfOperation", "certificateHold", "privilegeWithdrawn",
    "aACompromise"};

// Walks the raw extension entries, because the indicator has no row in kKnownExtensions and so is
// not mapped to a kind of its own. The first match settles it, and a list without extensions is
// not a delta.
bool hasDeltaIndicator(const ORVASNCertificateList& crl) {
    const ORVASNx509Extensions& extensions = crl.tbsCertList.crlExtensions.get();
    if (!extensions.is_present())
        return false;
    for (int i = 0; i < extensions.get_child_count(); ++i)
        if (extensions.get_child(i)->extnID.is_equal(
                ORVASNOID::VALUE_DeltaCRLIndicator, orvOidArcs(ORVASNOID::VALUE_DeltaCRLIndicator)))
            return true;
    return false;
}

// The tag of this judge's remembered judgement in a CRL's memo: names the layout below, and
// changes with it.
constexpr uint32_t kJudgementTag = 0x4A4C5231u;
// One bit for each fact about the times, so they can be ORed together: a list whose two times are
// present and were read gives 1 + 2 + 4 = 7.
constexpr int64_t kThisRead = 1, kNextPresent = 2, kNextRead = 4;
// The shift has to stay above the highest time flag. With flags 7 and keyCompromise alone covered
// (mask 2), the packed value is 2 << 8 | 7 = 519, and 519 >> 8 gives the mask 2 back.
constexpr int kReasonsShift = 8; // the covered reasons above the time flags

// Puts two values into one memo word, low in bits 0 to 31 and high above them. Only the lower 32
// bits of high survive the shift.
int64_t packPair(int low, int64_t high) {
    // The cast through uint32_t keeps the sign bits of a negative low out of the upper half: low
    // -1 and high 5 give 0x00000005FFFFFFFF, from which lowOf reads -1 and highOf reads 5.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(low)) |
                                (static_cast<uint64_t>(high) << 32));
}
int lowOf(int64_t packed) {
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(packed)));
}
// The shift is done on the signed value, so the sign of the upper half is kept, and a negative
// status stored there comes back negative.
int64_t highOf(int64_t packed) {
    return static_cast<int64_t>(static_cast<uint64_t>(packed) >> 32);
}

// The order ORVASNPelanTime::compare gives, from times already read: a time that could not be
// read orders first.
int compareRead(bool aRead, int64_t a, bool bRead, int64_t b) {
    // Two unread times count as equal, and if just one was read it is the later. Callers pass true
    // along with the current time, so an unread time orders before now.
    if (!aRead || !bRead)
        return aRead == bRead ? 0 : (aRead ? 1 : -1);
    // Compared instead of subtracted, since the difference of two int64_t values can overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Reads a flag of the issuing distribution point. One that cannot be read raises, so a damaged
// scope flag ends the judgement and does not pass for false.
bool flagSet(const ORVASNBoolean& flag) {
    bool value = false;
    if (int rc = flag.get_value(value))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return value;
}

} // namespace

// Hands the raw pointer to m_owned. The parameter hides the member of the same name, hence
// this->crl in the body. Without a context, the extensions are cached as they would be for a call
// that records every check.
ORVValCRL::ORVValCRL(ORVASNCertificateList* crl, const ORVCallContext* context)
    : crl(crl), m_context(context), m_owned(crl) {
    ORV_TRACE_SCOPE("ORVValCRL::ctor");
    if (this->crl == nullptr)
        throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT, "");
    cacheExtensions(this->crl->tbsCertList.crlExtensions.get(), this->crl->signedMemo(),
                    kExtensionTableTag, context == nullptr || context->recording());
}

// crl is taken from shared before shared is moved into m_shared. Members are initialised in the
// order the class declares them, so crl has to stay declared ahead of m_shared or it would be read
// from an emptied pointer.
ORVValCRL::ORVValCRL(std::shared_ptr<const ORVASNCertificateList> shared,
                     const ORVCallContext* context)
    : crl(shared.get()), m_context(context), m_shared(std::move(shared)) {
    ORV_TRACE_SCOPE("ORVValCRL::ctor");
    if (crl == nullptr)
        throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT, "");
    cacheExtensions(crl->tbsCertList.crlExtensions.get(), crl->signedMemo(), kExtensionTableTag,
                    context == nullptr || context->recording());
}

// Nothing is held here: the caller must keep the list alive for as long as this object is used.
// CRLSearch::judge works this way to avoid taking a share of each list it looks at.
ORVValCRL::ORVValCRL(const ORVASNCertificateList& borrowed, const ORVCallContext* context)
    : crl(&borrowed), m_context(context) {
    ORV_TRACE_SCOPE("ORVValCRL::ctor");
    cacheExtensions(crl->tbsCertList.crlExtensions.get(), crl->signedMemo(), kExtensionTableTag,
                    context == nullptr || context->recording());
}

ORVValCRL::~ORVValCRL() {
    ORV_TRACE_SCOPE("ORVValCRL::dtor");
}

ORVValWrapper::ExtensionMapping
ORVValCRL::mapExtension(const ORVASNx509Extension& extension) const {
    ORV_TRACE_SCOPE("mapExtension");
    return mapByTable(extension, kKnownExtensions);
}

// Records whether each time could be read beside its value, so that timesStatus can tell an absent
// nextUpdate from an unreadable one. No clock is consulted, which is what allows the result to be
// remembered with the list.
ORVValCRL::Times ORVValCRL::readTimes(const ORVASNCertificateList& list) {
    const ORVASNTBSCertList& tbs = list.tbsCertList;
    Times times;
    times.thisRead = tbs.thisUpdate.get_value(times.thisUpdate) == 0;
    times.nextPresent = tbs.nextUpdate.is_present();
    times.nextRead = tbs.nextUpdate.get_value(times.nextUpdate) == 0;
    return times;
}

// Unpacks what judgeList stored: word 0 holds the version and algorithm statuses, word 1 the
// extension status below the flags and reasons, words 2 and 3 the two times. The layout must
// mirror the rememberJudgement call, and a change to it needs a new kJudgementTag. Being static,
// it also serves pastNextUpdate and nextUpdateOf, which have a list but no ORVValCRL.
std::optional<ORVValCRL::Judgement> ORVValCRL::recalled(const ORVASNCertificateList& list) {
    const ORVASNSignedMemo* memo = list.signedMemo();
    const ORVASNSignedMemo::Judgement* kept = memo ? memo->judged(kJudgementTag) : nullptr;
    if (kept == nullptr)
        return std::nullopt;
    const ORVASNSignedMemo::Judgement& packed = *kept;
    Judgement judgement;
    judgement.version = lowOf(packed[0]);
    judgement.algorithms = static_cast<int>(highOf(packed[0]));
    judgement.extensions = lowOf(packed[1]);
    const int64_t flags = highOf(packed[1]);
    judgement.reasons = static_cast<uint32_t>(flags >> kReasonsShift);
    judgement.times.thisRead = (flags & kThisRead) != 0;
    judgement.times.nextPresent = (flags & kNextPresent) != 0;
    judgement.times.nextRead = (flags & kNextRead) != 0;
    judgement.times.thisUpdate = packed[2];
    judgement.times.nextUpdate = packed[3];
    return judgement;
}

// Fills m_judged with the answers that depend on the list alone, not on the certificate, the
// issuer or the clock. If m_judged stays empty, each step works out its own answer, so the outcome
// does not rest on the memo.
void ORVValCRL::judgeList(bool recording) {
    m_judged.reset();
    // A call that records every check has each run and write its records as it always does.
    if (recording)
        return;
    ORVASNSignedMemo* memo = crl->signedMemo();
    if (memo == nullptr)
        return;
    // The assignment is the test: a remembered judgement is taken as it is, and the checks below
    // run just for a list that has none yet.
    if ((m_judged = recalled(*crl)))
        return;
    Judgement judgement;
    try {
        judgement.version = versionStatus();
        judgement.algorithms = algorithmStatus();
        judgement.extensions = extensionsPresent ? listExtensionStatus() : 0;
        judgement.reasons = listReasons();
    } catch (...) {
        // Nothing is remembered when a check throws. m_judged is still empty, so the steps run the
        // checks again in their own order and the failure surfaces at the step it belongs to.
        return;
    }
    // The times are stored, not a verdict on them, because whether the list is current changes
    // with the clock. validateValidityTimeFrame compares them afresh each time.
    judgement.times = readTimes(*crl);
    const Times& t = judgement.times;
    const int64_t flags = (t.thisRead ? kThisRead : 0) | (t.nextPresent ? kNextPresent : 0) |
                          (t.nextRead ? kNextRead : 0) |
                          (static_cast<int64_t>(judgement.reasons) << kReasonsShift);
    // The algorithm status passes through uint32_t on its way into the upper half, and recalled
    // turns it back into an int. Word 1 has room for the flags, since the reason mask reaches bit
    // 8 at most and so ends at bit 16 after its shift.
    memo->rememberJudgement(
        kJudgementTag, {packPair(judgement.version, static_cast<uint32_t>(judgement.algorithms)),
                        packPair(judgement.extensions, flags), t.thisUpdate, t.nextUpdate});
    m_judged = judgement;
}

// Prefers the context of the running validate, then the one given to the constructor. The system
// clock is the last choice, so that the checks of one call do not see different instants.
int64_t ORVValCRL::currentTime() const {
    if (m_call)
        return m_call->now();
    if (m_context)
        return m_context->now();
    // A step asked on its own, outside any call.
    int64_t now = 0;
    if (int rc = ORVASNPelanTime::now(now))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return now;
}

// Strictly past: with a nextUpdate of 1000 the list is still current at 1000 and stale at 1001,
// which is why CRLSearch notes staleness from nextUpdate + 1. A list without a nextUpdate does not
// become stale. The remembered and the direct path must give the same answer.
bool ORVValCRL::pastNextUpdate(const ORVASNCertificateList& list, int64_t now, bool recording) {
    if (!recording)
        if (const std::optional<Judgement> judged = recalled(list))
            return judged->times.nextPresent &&
                   compareRead(judged->times.nextRead, judged->times.nextUpdate, true, now) < 0;
    const ORVASNPelanTime& nextUpdate = list.tbsCertList.nextUpdate;
    return nextUpdate.is_present() && ORVASNPelanTime::compare(nextUpdate, now) < 0;
}

// Empty when the time could not be read, so a caller cannot take a default value for a real
// instant.
std::optional<int64_t> ORVValCRL::nextUpdateOf(const ORVASNCertificateList& list, bool recording) {
    if (!recording)
        if (const std::optional<Judgement> judged = recalled(list))
            return judged->times.nextRead ? std::optional<int64_t>(judged->times.nextUpdate)
                                          : std::nullopt;
    int64_t seconds = 0;
    if (list.tbsCertList.nextUpdate.get_value(seconds) != 0)
        return std::nullopt;
    return seconds;
}

// What the steps of one judgement read.
struct ORVValCRL::Judging {
    ORVValCert& certificate;
    ORVValCert& issuer;
    const ORVASNx500Name* directoryName;
    const ORVASNGeneralNameURI* uri;
    ORVKRYAlgorithmFactory& factory;
    bool pkix; // the call's method is of the PKIX kind
};

// One step: whether it applies to a judgement (null: always), and the check it runs.
struct ORVValCRL::Step {
    // Plain function pointers, so the lambdas in kSteps cannot capture anything: what a step needs
    // must come through the ORVValCRL or the Judging passed to it.
    bool (*applies)(const Judging&);
    int (*run)(ORVValCRL&, const Judging&);
};

// The judgement's one order of checks. A step that can answer from what the list remembers
// does so itself unless the call records every check.
const ORVValCRL::Step ORVValCRL::kSteps[] = {
    {nullptr, [](ORVValCRL& c, const Judging&) { return c.validateVersion(); }},
    {nullptr,
     [](ORVValCRL& c, const Judging& j) {
         // Gets the certificate and the issuer as well as the list, so its result is not part of
         // the remembered judgement and it runs for each certificate.
         return ORVProfileRules::checkCRL(*c.crl, j.certificate, j.issuer);
     }},
    {nullptr,
     [](ORVValCRL& c, const Judging&) { return c.validateInnerOuterSignatureAlgorithm(); }},
    {nullptr, [](ORVValCRL& c, const Judging&) { return c.validateValidityTimeFrame(); }},
    {nullptr,
     [](ORVValCRL& c, const Judging& j) { return c.validateAuthorityKeyIdentifier(j.issuer); }},
    {nullptr,
     [](ORVValCRL& c, const Judging& j) {
         return c.validateExtensions(j.certificate, j.directoryName, j.uri);
     }},
    // Only the PKIX method asks the CRL issuer's key usage for cRLSign.
    {[](const Judging& j) { return j.pkix; },
     [](ORVValCRL& c, const Judging& j) { return c.validateKeyUsage(j.issuer); }},
    {nullptr,
     [](ORVValCRL& c, const Judging& j) { return c.validateSignature(j.issuer, j.factory); }},
    {nullptr,
     [](ORVValCRL& c, const Judging& j) { return c.validateCertificateInChain(j.certificate); }},
};

// Runs the steps until one returns nonzero. The signature comes before the lookup, so an entry
// counts only in a list whose signature verified. The lookup must stay last: in the other steps 0
// means go on, and in that one it means revoked.
int ORVValCRL::validate(ORVValCert& certificate, ORVValCert& issuer,
                        const ORVASNx500Name* directoryName, const ORVASNGeneralNameURI* uri,
                        ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("ORVValCRL::validate");
    // One instant for the whole judgement, the call's: its checks of the times and of the
    // entry's revocation date see the same clock.
    struct Call {
        // Sets m_call for the length of the judgement. The destructor clears it on each way out,
        // exceptions included, so currentTime cannot later follow a pointer to a context that has
        // ended.
        Call(const ORVCallContext*& call, const ORVCallContext& context) : call(call) {
            call = &context;
        }
        ~Call() { call = nullptr; }
        const ORVCallContext*& call;
    };
    try {
        const ORVCallContext& context = certificate.context();
        const Call call(m_call, context);
        // Both flags are reset because an object can be validated more than once, and a judgement
        // that stops before the signature or lookup step would otherwise keep the values of the
        // one before.
        m_entryFound = false;
        m_signedAsReceived = false;
        judgeList(context.recording());
        const Judging judging{certificate, issuer,           directoryName,
                              uri,         algorithmFactory, context.isPKIX()};
        int status = 0;
        for (const Step& step : kSteps) {
            if (step.applies != nullptr && !step.applies(judging))
                continue;
            if ((status = step.run(*this, judging)) != 0)
                break;
        }
        return status;
    } catch (const ORVASNException& e) {
        e.trace();
        return orvval::ASN_EXCEPTION;
    } catch (...) {
        // Exceptions become statuses here, so the caller sees a refused list and can go on to the
        // next one.
        return orvval::UNEXPECTED_EXCEPTION;
    }
}

// Reasons are filled in just for CRL_NOT_LISTED, since a revoked or refused result does not add to
// the covered reasons.
ORVValCRL::Outcome ORVValCRL::judge(ORVValCert& certificate, ORVValCert& issuer,
                                    const ORVASNx500Name* directoryName,
                                    const ORVASNGeneralNameURI* uri,
                                    ORVKRYAlgorithmFactory& algorithmFactory) {
    Outcome outcome;
    outcome.status = validate(certificate, issuer, directoryName, uri, algorithmFactory);
    if (outcome.status != orvval::CRL_NOT_LISTED)
        return outcome;
    // m_judged stays set after validate: the judgement of this call.
    outcome.reasons = coveredReasons();
    // The answer is noted only if it will hold until nextUpdate for the same certificate and list.
    // An issuing distribution point ties it to the name the list was found under. An entry found
    // although the status is not listed is dated now or later and will take effect. A signature
    // that verified only over a re-encoded form is not noted either.
    if (!m_judged || hasExtension(EXT_ISSUING_DISTRIBUTION_POINT) || m_entryFound ||
        !m_signedAsReceived)
        return outcome;
    const Times& t = m_judged->times;
    outcome.noteable = true;
    // A missing bound becomes the extreme value, so that it has no effect when CRLSearch narrows
    // its span with max and min. Lists current over 100 to 500 and 200 to 900 together give 200 to
    // 500.
    outcome.currentFrom = t.thisRead ? t.thisUpdate : std::numeric_limits<int64_t>::min();
    outcome.currentUntil = t.nextPresent ? t.nextUpdate : std::numeric_limits<int64_t>::max();
    return outcome;
}

int ORVValCRL::validateVersion() {
    ORV_TRACE_SCOPE("validateVersion");
    return m_judged ? m_judged->version : versionStatus();
}

int ORVValCRL::versionStatus() const {
    const ORVASNInteger& version = crl->tbsCertList.version;
    if (version.is_present()) {
        long value = 0;
        if (int rc = version.get_value(value))
            raiseToolkitError(__FILE__, __LINE__, rc);
        // The encoded value is one less than the version's name, so 1 is v2, the only value a
        // present version field may have here. A v1 list leaves the field out.
        return value == 1 ? 0 : orvval::UNSUPPORTED_VERSION;
    }
    // A v1 CRL has no extensions to speak of; a critical one cannot be honoured.
    return criticalExtensionSeen ? orvval::CRL_V1_CRITICAL_EXTENSION : 0;
}

int ORVValCRL::validateInnerOuterSignatureAlgorithm() {
    ORV_TRACE_SCOPE("validateInnerOuterSignatureAlgorithm");
    return m_judged ? m_judged->algorithms : algorithmStatus();
}

int ORVValCRL::algorithmStatus() const {
    // Only the algorithm OIDs are compared, not their parameters.
    return ORVASNObjectID::compare(crl->tbsCertList.signature.algorithm,
                                   crl->signatureAlgorithm.algorithm) != 0
               ? orvval::SIGNATURE_ALGORITHM_MISMATCH
               : 0;
}

int ORVValCRL::validateValidityTimeFrame() {
    ORV_TRACE_SCOPE("validateValidityTimeFrame");
    return timesStatus(m_judged ? m_judged->times : readTimes(*crl), currentTime());
}

int ORVValCRL::timesStatus(const Times& t, int64_t now) {
    // Tested before the clock is looked at. A nextUpdate that is present but unreadable orders
    // before a readable thisUpdate, so such a list is refused here as inverted.
    if (t.nextPresent && compareRead(t.nextRead, t.nextUpdate, t.thisRead, t.thisUpdate) < 0)
        return orvval::VALIDITY_PERIOD_INVERTED;
    // A list issued at this very second is accepted: only a thisUpdate later than now is refused.
    if (compareRead(t.thisRead, t.thisUpdate, true, now) > 0)
        return orvval::CRL_NOT_YET_VALID;
    if (t.nextPresent && compareRead(t.nextRead, t.nextUpdate, true, now) < 0) {
        // A stale CRL is still used; the host is only warned.
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Warning: using CRL which expired on: ";
            if (t.nextRead)
                text << orv_ctime(t.nextUpdate);
            else
                text << "unknown date/time";
        });
    }
    return 0;
}

int ORVValCRL::validateAuthorityKeyIdentifier(ORVValCert& issuer) {
    ORV_TRACE_SCOPE("ORVValCRL::validateAuthorityKeyIdentifier");
    bool akiCritical = false;
    return keyIdentifierStatus(
        getExtensionAs<ORVASNXAuthorityKeyID>(EXT_AUTHORITY_KEY_ID, akiCritical), issuer);
}

// Compares key identifiers only when both sides carry one. If either is missing the check passes,
// and the signature step is left to show whether the issuer's key signed the list.
int ORVValCRL::keyIdentifierStatus(const ORVASNXAuthorityKeyID* authorityKeyId,
                                   ORVValCert& issuer) {
    bool skiCritical = false;
    const auto* subjectKeyId =
        issuer.getExtensionAs<ORVASNOctetString>(EXT_SUBJECT_KEY_ID, skiCritical);
    if (subjectKeyId == nullptr || authorityKeyId == nullptr ||
        !authorityKeyId->keyIdentifier.is_present())
        return 0;
    ORVASNCBuffer expected;
    if (int rc = subjectKeyId->get_value(expected))
        raiseToolkitError(__FILE__, __LINE__, rc);
    ORVASNCBuffer actual;
    if (int rc = authorityKeyId->keyIdentifier.get_value(actual))
        raiseToolkitError(__FILE__, __LINE__, rc);
    // The issuer name and serial forms of the identifier are not compared.
    return actual == expected ? 0 : orvval::AUTHORITY_KEY_ID_MISMATCH;
}

// Splits the work in two: the part that rests on the list alone may come from m_judged, while the
// issuing distribution point is checked each time because it depends on the certificate and on the
// name the list was found under.
int ORVValCRL::validateExtensions(ORVValCert& certificate, const ORVASNx500Name* directoryName,
                                  const ORVASNGeneralNameURI* uri) {
    ORV_TRACE_SCOPE("validateExtensions");
    if (!extensionsPresent)
        return 0;
    if (int status = m_judged ? m_judged->extensions : listExtensionStatus())
        return status;
    return validateIssuingDistributionPoint(certificate, directoryName, uri);
}

// The order decides which status is reported when several apply. The result is remembered for all
// certificates, so a check that depends on the certificate or the source must not be added here.
int ORVValCRL::listExtensionStatus() {
    // A CRL whose critical extension we cannot interpret must not be used (RFC 5280 5.2):
    // it may narrow the CRL's scope in a way we would miss.
    if (unknownCriticalExtension)
        return orvval::UNKNOWN_CRITICAL_EXTENSION;
    if (duplicateExtension)
        return orvval::DUPLICATE_EXTENSION;
    // A delta CRL lists only the changes since its base: never a complete answer by itself.
    if (hasDeltaIndicator(*crl))
        return orvval::CRL_DELTA;
    return validateIssuerAltName();
}

int ORVValCRL::validateIssuerAltName() {
    ORV_TRACE_SCOPE("validateIssuerAltName");
    return unsupportedCriticalAltName(*this, EXT_ISSUER_ALT_NAME)
               ? orvval::ISSUER_ALT_NAME_UNSUPPORTED
               : 0;
}

// Checks that the list's stated scope takes in this certificate and the place the list came from.
// One of directoryName and uri is null, depending on the lookup, and a name of the other form then
// cannot match.
int ORVValCRL::validateIssuingDistributionPoint(ORVValCert& certificate,
                                                const ORVASNx500Name* directoryName,
                                                const ORVASNGeneralNameURI* uri) {
    ORV_TRACE_SCOPE("validateIssuingDistributionPoint");
    bool critical = false;
    const auto* idp =
        getExtensionAs<ORVASNXIssuingDistributionPoint>(EXT_ISSUING_DISTRIBUTION_POINT, critical);
    if (idp == nullptr)
        return 0;

    // Entries of an indirect list may belong to other issuers, and listedStatus looks up by serial
    // number alone, so such a list cannot be read correctly here.
    if (flagSet(idp->indirectCRL))
        return orvval::CRL_INDIRECT;

    // A CRL scoped to another kind of certificate says nothing about this one (RFC 5280
    // 6.3.3 (b)(2)); CA means basic constraints with cA asserted.
    if (flagSet(idp->onlyContainsAttributeCerts))
        return orvval::CRL_ONLY_ATTRIBUTE_CERTS;
    const bool onlyUser = flagSet(idp->onlyContainsUserCerts);
    const bool onlyCA = flagSet(idp->onlyContainsCACerts);
    // If both flags are set, no certificate fits: a CA certificate fails the first test and any
    // other fails the second.
    if (onlyUser || onlyCA) {
        bool bcCritical = false;
        const auto* constraints =
            certificate.getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, bcCritical);
        const bool ca = constraints != nullptr && isCA(*constraints);
        if (onlyUser && ca)
            return orvval::CRL_ONLY_USER_CERTS;
        if (onlyCA && !ca)
            return orvval::CRL_ONLY_CA_CERTS;
    }

    if (!idp->distributionPoint.is_present()) {
        // A CRL that names no distribution point cannot stand for one the certificate names.
        bool cdpCritical = false;
        const auto* cdp = certificate.getExtensionAs<ORVASNSequenceOf<ORVASNDistributionPoint>>(
            EXT_CRL_DISTRIBUTION_POINTS, cdpCritical);
        return cdp != nullptr ? orvval::CRL_DISTRIBUTION_POINT_UNNAMED : 0;
    }

    const ORVASNDistributionPointName& name = idp->distributionPoint.get();
    // A name given relative to the CRL issuer is not resolved, so it cannot be matched and the
    // list is refused.
    if (name.selected() != ORVASNDistributionPointName::FULL_NAME)
        return orvval::CRL_DISTRIBUTION_POINT_MISMATCH;

    const ORVASNGeneralNames& fullName = name.fullName;
    // One matching name is enough. A list found under the certificate's issuer name but naming
    // only URLs falls through to the mismatch, because uri is null in that lookup.
    for (int i = 0; i < fullName.get_child_count(); ++i) {
        const ORVASNGeneralName& candidate = *fullName.get_child(i);
        switch (candidate.selected()) {
        case ORVASNGeneralName::DIRECTORY_NAME:
            if (directoryName != nullptr &&
                ORVASNx500Name::compare(candidate.directoryName.get(), *directoryName) == 0)
                return 0;
            break;
        case ORVASNGeneralName::URI:
            if (uri != nullptr &&
                ORVASNObject::compare(candidate.uniformResourceIdentifier, *uri) == 0)
                return 0;
            break;
        default:
            break;
        }
    }
    return orvval::CRL_DISTRIBUTION_POINT_MISMATCH;
}

int ORVValCRL::validateKeyUsage(ORVValCert& issuer) {
    ORV_TRACE_SCOPE("ORVValCRL::validateKeyUsage");
    return keyUsageStatus(issuer);
}

int ORVValCRL::keyUsageStatus(ORVValCert& issuer) {
    bool critical = false;
    const auto* keyUsage = issuer.getExtensionAs<ORVASNXKeyUsage>(EXT_KEY_USAGE, critical);
    // Without a key usage extension the issuer's key is not restricted, so the step passes.
    if (keyUsage == nullptr)
        return 0;
    // Whatever its criticality: a key usage that leaves out cRLSign forbids signing CRLs.
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    // The bits are not used afterwards; the read is there so that an unreadable key usage raises
    // before is_set is asked.
    if (int rc = keyUsage->get_value(bits, bitCount))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return keyUsage->is_set(ORVASNXKeyUsage::cRLSign) ? 0 : orvval::KEY_USAGE_NOT_PERMITTED;
}

// Tries the received bytes first, or a fresh encoding if the list kept none, and then the
// canonical form. An ORVException in the first attempt is traced and counts as a failed attempt,
// so the second still runs.
int ORVValCRL::validateSignature(ORVValCert& issuer, ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateSignature");
    try {
        // The list as received is verified in place (no copy of a large list's bytes), its
        // digest shared by every copy a data source handed out.
        bool verified;
        if (!crl->tbsCertList.encoding().empty()) {
            verified = ORVKRYUtility::isSignedBy(*crl, *issuer.certificate, algorithmFactory);
            // Set only for bytes verified as received; judge requires it before it lets the
            // outcome be noted.
            m_signedAsReceived = verified;
        } else {
            ORVBuffer tbs;
            if (int rc = ORVASNUtility::getDEREncoding(crl->tbsCertList, tbs))
                raiseToolkitError(__FILE__, __LINE__, rc);
            verified = ORVKRYUtility::verifyData(issuer.certificate->publicKey(algorithmFactory),
                                                 crl->signatureAlgorithm, tbs.get(),
                                                 crl->signatureValue, algorithmFactory);
        }
        if (verified)
            return 0;
        traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, kSignatureMismatchText);
    } catch (const ORVException& e) {
        e.trace();
    }
    // Some issuers sign the canonical form of a list they emit otherwise.
    return validateSignatureEx(issuer, algorithmFactory);
}

// Encodes the whole list, decodes it as ORVASNCertificateListEx and encodes the signed part again,
// which gives the form to verify. Errors are not caught here and reach the handlers in validate,
// so this last attempt ends in 0 or in a status that refuses the list.
int ORVValCRL::validateSignatureEx(ORVValCert& issuer, ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateSignatureEx");
    ORVBuffer whole;
    if (int rc = ORVASNUtility::getDEREncoding(*crl, whole))
        raiseToolkitError(__FILE__, __LINE__, rc);
    ORVASNCertificateListEx canonical;
    if (int rc = ORVASNUtility::setDEREncoding(whole.get(), canonical))
        raiseToolkitError(__FILE__, __LINE__, rc);
    ORVBuffer tbs;
    if (int rc = ORVASNUtility::getDEREncoding(canonical.tbsCertList, tbs))
        raiseToolkitError(__FILE__, __LINE__, rc);
    if (ORVKRYUtility::verifyData(issuer.certificate->publicKey(algorithmFactory),
                                  canonical.signatureAlgorithm, tbs.get(), canonical.signatureValue,
                                  algorithmFactory))
        return 0;
    traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, kSignatureMismatchText);
    return orvval::SIGNATURE_MISMATCH;
}

int ORVValCRL::validateCertificateInChain(ORVValCert& certificate) {
    ORV_TRACE_SCOPE("ORVValCRL::validateCertificateInChain");
    return listedStatus(*crl, certificate, currentTime(), &m_entryFound);
}

// Looks the certificate up by serial number alone. That suffices because CRLSearch passes over
// lists of another issuer and indirect lists are refused by an earlier step. A list with no
// revoked entries answers not listed.
int ORVValCRL::listedStatus(const ORVASNCertificateList& list, ORVValCert& certificate, int64_t now,
                            bool* entryFound) {
    const ORVASNTBSCertList& tbs = list.tbsCertList;
    if (entryFound != nullptr)
        *entryFound = false;
    if (!tbs.revokedCertificates.is_present())
        return orvval::CRL_NOT_LISTED;
    std::unique_ptr<ORVASNRevokedCertificate> entry;
    // A nonzero code is a failed lookup and raises; a serial that is not in the list shows as a
    // null entry instead.
    if (int rc =
            tbs.findRevokedCertificate(certificate.certificate->tbsCertificate.serialNumber, entry))
        raiseToolkitError(__FILE__, __LINE__, rc);
    // Reported apart from the status, so that judge can tell a certificate with no entry from one
    // whose revocation is still to come. For an entry dated 1000, a call at 1000 returns not
    // listed with this flag true, and a call at 1001 returns 0.
    if (entryFound != nullptr)
        *entryFound = entry != nullptr;
    // A revocation dated now or later has not taken effect yet.
    if (entry != nullptr && ORVASNPelanTime::compare(entry->revocationDate, now) < 0) {
        traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Certificate Found");
        return 0;
    }
    return orvval::CRL_NOT_LISTED;
}

uint32_t ORVValCRL::coveredReasons() {
    ORV_TRACE_SCOPE("coveredReasons");
    return m_judged ? m_judged->reasons : listReasons();
}

// Builds the mask that CRLSearch ORs over several lists until every reason is covered. A list that
// does not limit its reasons covers them all at once.
uint32_t ORVValCRL::listReasons() {
    bool critical = false;
    const auto* idp =
        getExtensionAs<ORVASNXIssuingDistributionPoint>(EXT_ISSUING_DISTRIBUTION_POINT, critical);
    if (idp == nullptr || !idp->onlySomeReasons.is_present())
        return kAllReasons;
    ORVASNCBuffer bits;
    size_t bitCount = 0;
    if (int rc = idp->onlySomeReasons.get_value(bits, bitCount))
        raiseToolkitError(__FILE__, __LINE__, rc);
    uint32_t reasons = 0;
    // Starts at 1 because bit 0 is the unused one. With bits 1 and 4 set the mask is 2 + 16 = 18,
    // which reasonNames renders as keyCompromise,superseded. If none is set the result is 0 and
    // the list covers nothing.
    for (size_t bit = 1; bit < std::size(kReasonNames); ++bit)
        if (idp->onlySomeReasons.is_set(bit))
            reasons |= 1u << bit;
    return reasons;
}

// Names come out in bit order with commas between them. Bits beyond the table are ignored, and an
// empty mask gives an empty string.
std::string ORVValCRL::reasonNames(uint32_t reasons) {
    std::string names;
    for (size_t bit = 0; bit < std::size(kReasonNames); ++bit) {
        if ((reasons & (1u << bit)) == 0)
            continue;
        if (!names.empty())
            names += ',';
        names += kReasonNames[bit];
    }
    return names;
}
