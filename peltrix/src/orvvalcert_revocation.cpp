// The revocation step of ORVValCert: the certificate's status decided by OCSP and by CRLs
// from its distribution points and the CRL data sources.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvcallbudget.h"
#include "orvcallcontext.h"
#include "orvchainstate.h"
#include "orvcrlfetch.h"
#include "orvcrlnote.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfetchmemo.h"
#include "orvnativevalidator.h"
#include "orvprofilerules.h"
#include "orvsys.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalcrl.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"
#include "orvvalocsp.h"
#include "orvvalsupport.h"
#include "orvverdictrecorder.h"

namespace {

// The "Rejected CRL" record: issuer, issue time and the reason a CRL was not used.
void traceRejectedCRL(const ORVASNCertificateList& crl, int code) {
    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
        text << "\nRejected CRL\n  Issuer: ";
        try {
            text << nameText(crl.tbsCertList.issuer);
        } catch (...) {
            text << "Unable to determine";
        }
        text << "\n  Issued: ";
        int64_t seconds = 0;
        if (crl.tbsCertList.thisUpdate.get_value(seconds) == 0)
            text << orv_ctime(seconds);
        else
            text << "Unable to determine";
        text << "\n  Reason: " << ORVUtility::getErrorString(code) << "\n";
    });
}

// The certificate's identity appended to the method's details when its revocation status
// could not be determined; uncovered (a reason mask) names the reasons that no usable CRL
// covered when some CRL covered only some of them, and is 0 otherwise.
void recordUndetermined(ORVVALMethod::OBJECT& method, const ORVValCert& issuer,
                        const ORVValCert& subject, uint32_t uncovered = 0,
                        const std::string& reason = std::string()) {
    traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
              "Failed to determined revocation status");
    method.setRevocationUndetermined(true);
    auto renderName = [](const ORVASNx500Name& name) {
        try {
            return nameText(name);
        } catch (...) {
            return std::string("(Undecipherable)");
        }
    };
    const ORVASNTBSCertificate& tbs = subject.certificate->tbsCertificate;
    std::string details = "[IssuerName=]" + renderName(issuer.certificate->tbsCertificate.subject);
    details += "[Serial#=]";
    ORVASNCBuffer serial;
    if (tbs.serialNumber.get_bytes(serial) == 0)
        details += ORVUtility::binaryToHexString(serial).str();
    details += "[SubjectName=]" + renderName(tbs.subject);
    if (uncovered != 0)
        details += "[UncoveredReasons=]" + ORVValCRL::reasonNames(uncovered);
    // A bound of the call's revocation work that left this certificate open.
    if (!reason.empty())
        details += "[Reason=]" + reason;
    method.appendRevocationUndeterminedDetails(ORVString(std::move(details)));
    ORVVerdictRecorder::revocationUndetermined(
        method, uncovered != 0 ? ORVValCRL::reasonNames(uncovered) : std::string());
}

using SharedCRL = std::shared_ptr<const ORVASNCertificateList>;
using SharedCRLs = std::vector<SharedCRL>;

// The lists of a container the search owns, each held on its own.
std::optional<SharedCRLs> ownedLists(std::unique_ptr<ORVASNCRLContainer> container) {
    if (container == nullptr)
        return std::nullopt;
    SharedCRLs out;
    while (!container->empty())
        if (std::unique_ptr<ORVASNCertificateList> crl = container->pop_front())
            out.emplace_back(std::move(crl));
    return out;
}

// What one CRL came through: a directory name or a URL (the other null). Both are borrowed
// from the certificate object under test, or its issuer name, which outlive the search.
struct CRLSourceRecord {
    SharedCRL crl;
    const ORVASNx500Name* directoryName = nullptr;
    const ORVASNGeneralNameURI* uri = nullptr;
};

// CRLs past their nextUpdate, the last resort: the latest nextUpdate first, one CRL per
// nextUpdate time.
class OldCRLSet {
public:
    void insert(CRLSourceRecord record) {
        const ORVASNPelanTime& next = record.crl->tbsCertList.nextUpdate;
        auto at = m_records.begin();
        for (; at != m_records.end(); ++at) {
            const int order = ORVASNPelanTime::compare(next, at->crl->tbsCertList.nextUpdate);
            if (order == 0)
                return; // the same nextUpdate as one kept: dropped
            if (order > 0)
                break;
        }
        m_records.insert(at, std::move(record));
    }
    bool empty() const { return m_records.empty(); }
    CRLSourceRecord takeLatest() {
        CRLSourceRecord first = std::move(m_records.front());
        m_records.erase(m_records.begin());
        return first;
    }

private:
    std::vector<CRLSourceRecord> m_records;
};

// The CRL search for one certificate: obtains candidate CRLs, judges each with an ORVValCRL
// and keeps the outcome (status, whether a current CRL answered, whether anything was found).
class CRLSearch {
public:
    CRLSearch(ORVValCert& subject, ORVValCert& issuer, ORVVALMethod::OBJECT& method,
              ORVKRYAlgorithmFactory& algorithmFactory)
        : m_subject(subject), m_issuer(issuer), m_method(method), m_factory(algorithmFactory),
          m_context(subject.context()),
          m_fetch(method, m_context.budget().fetches, algorithmFactory) {}

    // Every data source asked under one directory name; stops only at a revocation.
    void lookupByName(const ORVASNx500Name& name, const ORVDataSourceSet& sources, bool isCA) {
        for (ORVDataSource* source : sources) {
            if (status != 0)
                break;
            try {
                // Read only here: the source's kept answers, not copies.
                process(isCA ? source->sharedARLs(name) : source->sharedCRLs(name), &name, nullptr);
            } catch (const ORVException& e) {
                noteable = false;
                e.trace();
                ORVVerdictRecorder::sourceFailed(m_method, e);
            }
        }
    }

    // One distribution point URL, once per data source (LDAP URLs are the sources' to resolve).
    void lookupByURL(const ORVASNGeneralNameURI& uri, const ORVDataSourceSet& sources) {
        noteable = false; // what a URL gives is not stamped
        const std::string url = ORVCRLFetch::uriText(uri);
        for (ORVDataSource* source : sources) {
            if (status != 0)
                break;
            try {
                if (ORVCRLFetch::classify(url) == ORVCRLFetch::URLKind::LDAP) {
                    process(ownedLists(m_fetch.lookupByURL(*source, url)), nullptr, &uri);
                    continue;
                }
                traceTryingURL(url);
                ORVVerdictRecorder::revocationTried(m_method, "CRL distribution point " +
                                                                  ORVUtility::maskURLUserInfo(url));
                std::unique_ptr<ORVASNCertificateList> crl = m_fetch.fetch(url);
                if (crl == nullptr)
                    continue;
                process(SharedCRLs{SharedCRL(std::move(crl))}, nullptr, &uri);
            } catch (const ORVException& e) {
                e.trace();
                ORVVerdictRecorder::sourceFailed(m_method, e);
                ORVVerdictRecorder::revocationIssue(
                    m_method, ORVVerdictRecorder::Problem::FETCH_FAILED, e.getError(),
                    ORVUtility::maskURLUserInfo(url) + ": " +
                        ORVUtility::getErrorString(e.getError()).str());
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "Check if a HTTP Client has been added to validator");
            } catch (const std::bad_alloc&) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "unexpected exception 'bad_alloc' caught");
            } catch (int) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "unexpected exception 'int' caught");
            } catch (...) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "unexpected exception 'unknown' caught");
            }
        }
    }

    // The expired CRLs, latest first, until one answers.
    void tryOldCRLs() {
        if (!m_oldCRLs.empty() && !determined && status == 0)
            ORVVerdictRecorder::revocationIssue(
                m_method, ORVVerdictRecorder::Problem::CRL_STALE, 0,
                "the only CRLs of the issuer found are past their next update (stale)");
        int last = 0;
        while (!m_oldCRLs.empty() && !determined && status == 0 && last != orvval::CRL_NOT_LISTED) {
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Trying Old CRL's");
            CRLSourceRecord record = m_oldCRLs.takeLatest();
            try {
                ORVValCRL judge(std::move(record.crl), &m_context);
                last = judge.validate(m_subject, m_issuer, record.directoryName, record.uri,
                                      m_factory);
                if (last == 0) {
                    traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Revoked by Old CRL");
                    status = orvval::CERTIFICATE_REVOKED;
                }
            } catch (const ORVException& e) {
                e.trace();
            }
        }
    }

    // The first bound of the call's fetches that left a URL unfetched; empty when none did.
    const std::string& limitReason() const { return m_fetch.limitReason(); }

    int status = 0;
    // Current CRLs that do not list the certificate answer together: the status is
    // determined once the reasons they cover add up to every reason (RFC 5280 6.3.3).
    bool determined = false;
    uint32_t reasonsCovered = 0;
    bool queried = false; // some lookup or fetch produced a container
    // Whether the outcome may be noted (see ORVCRLNote): every list of the issuer was stale,
    // or current with a noteable outcome (ORVValCRL::Outcome), and nothing raised. Then the
    // instants between which that stays so, and the signature cache's holding token under which the
    // lists' signatures were found verified.
    bool noteable = true;
    int64_t noteFrom = std::numeric_limits<int64_t>::min();
    int64_t noteUntil = std::numeric_limits<int64_t>::max();
    uint64_t noteHolding = 0;

private:
    // Judges the CRLs of one lookup or fetch (those of another issuer are passed over); stale
    // ones are kept for the last resort.
    void process(std::optional<SharedCRLs> found, const ORVASNx500Name* directoryName,
                 const ORVASNGeneralNameURI* uri) {
        if (!found)
            return;
        const int64_t now = startBatch();
        for (SharedCRL& crl : *found) {
            if (status != 0)
                break;
            if (crl != nullptr)
                judge(
                    *crl, [&crl] { return std::move(crl); }, directoryName, uri, now);
        }
    }
    // The same for a data source's shared answer, read in place: a list is held on its own
    // only when it is kept for the last resort.
    void process(const std::shared_ptr<const ORVASNCRLContainer>& answer,
                 const ORVASNx500Name* directoryName, const ORVASNGeneralNameURI* uri) {
        if (answer == nullptr)
            return;
        const int64_t now = startBatch();
        for (size_t i = 0; i < answer->size() && status == 0; ++i)
            if (const ORVASNCertificateList* crl = (*answer)[i])
                judge(
                    *crl, [&] { return SharedCRL(answer, crl); }, directoryName, uri, now);
    }

    // Notes that a lookup or fetch produced a container; the instant its CRLs are judged at,
    // the call's.
    int64_t startBatch() {
        queried = true;
        return m_context.now();
    }

    // One list of a batch, which the caller holds while it is judged; hold gives it to keep.
    template <class Hold>
    void judge(const ORVASNCertificateList& crl, Hold&& hold, const ORVASNx500Name* directoryName,
               const ORVASNGeneralNameURI* uri, int64_t now) {
        if (ORVASNx500Name::compare(crl.tbsCertList.issuer,
                                    m_subject.certificate->tbsCertificate.issuer) != 0)
            return;
        const bool recording = m_context.recording();
        if (ORVValCRL::pastNextUpdate(crl, now, recording)) {
            // Stale for as long as the clock stays past its nextUpdate.
            if (const std::optional<int64_t> next = ORVValCRL::nextUpdateOf(crl, recording))
                noteFrom = std::max(noteFrom, *next + 1);
            m_oldCRLs.insert({hold(), directoryName, uri});
            return;
        }
        try {
            // One judgement, one outcome; a list judged before answers its steps from what it
            // remembers unless the call records every check.
            ORVValCRL judge(crl, &m_context);
            const ORVValCRL::Outcome outcome =
                judge.judge(m_subject, m_issuer, directoryName, uri, m_factory);
            const int result = outcome.status;
            note(crl, outcome);
            if (result == 0 || result == orvval::CRL_NOT_LISTED)
                takeAnswer(result, outcome.reasons);
            else {
                traceRejectedCRL(*judge.crl, result);
                ORVVerdictRecorder::crlRejected(m_method, *judge.crl, result);
            }
        } catch (const ORVException& e) {
            noteable = false;
            e.trace();
        }
    }

    // What a judged list adds to the note.
    void note(const ORVASNCertificateList& crl, const ORVValCRL::Outcome& outcome) {
        const ORVASNSignedMemo* memo = crl.signedMemo();
        const uint64_t holding = memo != nullptr ? memo->cacheHolding() : 0;
        if (!outcome.noteable || holding == 0 || (noteHolding != 0 && holding != noteHolding)) {
            noteable = false;
            return;
        }
        noteHolding = holding;
        noteFrom = std::max(noteFrom, outcome.currentFrom);
        noteUntil = std::min(noteUntil, outcome.currentUntil);
    }

    // What a usable list answered: 0, the certificate is revoked; 575035, it is not listed and
    // the list covers reasons.
    void takeAnswer(int result, uint32_t reasons) {
        if (result == 0) {
            status = orvval::CERTIFICATE_REVOKED;
            determined = true;
        } else {
            coverReasons(reasons);
        }
    }

    void coverReasons(uint32_t reasons) {
        reasonsCovered |= reasons;
        determined = (reasonsCovered & ORVValCRL::kAllReasons) == ORVValCRL::kAllReasons;
        if (!determined)
            traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
                text << "CRL covers only some reasons; not yet covered: "
                     << ORVValCRL::reasonNames(ORVValCRL::kAllReasons & ~reasonsCovered);
            });
    }

    static void traceTryingURL(const std::string& url) {
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& text) {
            text << "\n CDP trying URL: " << ORVUtility::maskURLUserInfo(url) << "\n";
        });
    }

    ORVValCert& m_subject;
    ORVValCert& m_issuer;
    ORVVALMethod::OBJECT& m_method;
    ORVKRYAlgorithmFactory& m_factory;
    ORVCallContext& m_context; // the call's, through the certificate under test
    ORVCRLFetch m_fetch;
    OldCRLSet m_oldCRLs;
};

} // namespace

int ORVValCert::validateNotRevoked(ORVValCert& issuer, ORVChainState& chainState,
                                   const ORVDataSourceSet& crlSources,
                                   ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateNotRevoked");
    ORVVALMethod::OBJECT& method = getValidator().getValidationMethod();
    ORVVerdictRecorder::revocationStarted(method, chainState.index, *certificate);
    bool cdpCritical = false;
    const auto* cdp = getExtensionAs<ORVASNSequenceOf<ORVASNDistributionPoint>>(
        EXT_CRL_DISTRIBUTION_POINTS, cdpCritical);
    bool aiaCritical = false;
    const auto* aia = getExtensionAs<ORVASNSequenceOf<ORVASNAccessDescription>>(
        EXT_AUTHORITY_INFO_ACCESS, aiaCritical);
    const bool criticalCdp = cdp != nullptr && cdpCritical;
    int status = 0;
    bool ocspTried = false;

    // OCSP first, unless the certificate insists on its distribution points.
    if (!criticalCdp && ((method.isOCSPUseAIA() && aia != nullptr) ||
                         method.getOCSPResponderURL().getLength() != 0)) {
        const int ocsp = validateNotRevokedOCSP(issuer, chainState, algorithmFactory);
        ORVVerdictRecorder::ocspJudged(method, ocsp);
        switch (ocsp) {
        case 0:
            return 0;
        case orvval::CERTIFICATE_REVOKED:
            return orvval::CERTIFICATE_REVOKED;
        case orvval::OCSP_STALE_GOOD:
            status = 0;
            break;
        case orvval::OCSP_STALE_REVOKED:
            status = orvval::CERTIFICATE_REVOKED;
            break;
        default: {
            const std::string text =
                "validateNotRevokedOCSP - " + ORVUtility::getErrorString(ocsp).str();
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, text.c_str());
            status = 0;
            break;
        }
        }
        ocspTried = true;
    }

    if (crlSources.empty()) {
        // A critical distribution point cannot be honoured without CRL sources.
        if (criticalCdp)
            return orvval::CRITICAL_CDP_NO_CRL_SOURCE;
        if (ocspTried)
            recordUndetermined(method, issuer, *this);
        return status;
    }

    // The names the distribution points give.
    std::vector<const ORVASNx500Name*> dirNames;
    std::vector<const ORVASNGeneralNameURI*> uris;
    if (cdp != nullptr) {
        const bool urlsDisabled = method.isCDPURLDisabled();
        for (int i = 0; i < cdp->get_child_count(); ++i) {
            const ORVASNDistributionPoint& point = *cdp->get_child(i);
            if (!point.distributionPoint.is_present() ||
                point.distributionPoint->selected() != ORVASNDistributionPointName::FULL_NAME)
                continue;
            const ORVASNGeneralNames& names = point.distributionPoint->fullName;
            for (int k = 0; k < names.get_child_count(); ++k) {
                const ORVASNGeneralName& name = *names.get_child(k);
                if (name.selected() == ORVASNGeneralName::DIRECTORY_NAME)
                    dirNames.push_back(&name.directoryName.get());
                else if (name.selected() == ORVASNGeneralName::URI && !urlsDisabled)
                    uris.push_back(&name.uniformResourceIdentifier);
            }
        }
        std::erase_if(uris, [](const ORVASNGeneralNameURI* uri) {
            return ORVCRLFetch::classify(ORVCRLFetch::uriText(*uri)) == ORVCRLFetch::URLKind::OTHER;
        });
        if (dirNames.empty() && uris.empty() && criticalCdp)
            status = orvval::CRITICAL_CDP_NOT_CONSULTED;
    }
    const ORVASNx500Name& issuerName = certificate->tbsCertificate.issuer;
    bool isCA = chainState.index != chainState.length;
    if (!isCA) {
        bool bcCritical = false;
        const auto* constraints =
            getExtensionAs<ORVASNXBasicConstraints>(EXT_BASIC_CONSTRAINTS, bcCritical);
        isCA = constraints != nullptr && ::isCA(*constraints);
    }

    // A search noted before for this certificate answers while nothing it drew on changed
    // (unless the call records every check: then the search runs and is recorded).
    const ORVCallContext& call = context();
    std::optional<ORVCRLNote::Key> noteKey;
    if (status == 0 && !ocspTried && uris.empty() && !call.recording()) {
        noteKey =
            ORVCRLNote::keyFor(*this, issuer, crlSources, algorithmFactory, isCA, call.isPKIX());
        if (noteKey && ORVCRLNote::holds(*this, *noteKey, algorithmFactory, call.now())) {
            ORVVerdictRecorder::crlSearched(method, true);
            return 0;
        }
    }

    CRLSearch search(*this, issuer, method, algorithmFactory);
    ORVVerdictRecorder::crlSearched(method, false);
    search.status = status;
    // Every directory name and source is consulted, even after an answer, unless revoked.
    for (const ORVASNx500Name* name : dirNames) {
        if (search.status != 0)
            break;
        search.lookupByName(*name, crlSources, isCA);
    }
    for (const ORVASNGeneralNameURI* uri : uris) {
        if (search.determined || search.status != 0)
            break;
        search.lookupByURL(*uri, crlSources);
    }
    if (criticalCdp && !search.determined && !search.queried)
        search.status = orvval::CRITICAL_CDP_NOT_CONSULTED;
    if (!search.determined && search.status == 0)
        search.lookupByName(issuerName, crlSources, isCA);

    if (!search.queried) {
        if (search.status == 0)
            search.status = orvval::NO_CRL_FOUND;
    } else {
        search.tryOldCRLs();
    }
    if (noteKey && search.queried && search.determined && search.status == 0 && search.noteable)
        ORVCRLNote::keep(*this, *noteKey, search.noteHolding, search.noteFrom, search.noteUntil);
    if (!search.determined) {
        const uint32_t uncovered =
            search.reasonsCovered == 0 ? 0 : ORVValCRL::kAllReasons & ~search.reasonsCovered;
        recordUndetermined(method, issuer, *this, uncovered, search.limitReason());
    }
    return search.determined ? search.status
                             : ORVProfileRules::undeterminedRevocation(*this, search.status);
}

int ORVValCert::validateNotRevokedOCSP(ORVValCert& issuer, ORVChainState& /*chainState*/,
                                       ORVKRYAlgorithmFactory& algorithmFactory) {
    return ORVValOCSP::validateNotRevokedOCSP(*this, issuer, algorithmFactory);
}
