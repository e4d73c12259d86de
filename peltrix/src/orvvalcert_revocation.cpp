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
#include "orvchainstate.h"
#include "orvcrlnote.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfetchmemo.h"
#include "orvfilefetch.h"
#include "orvhttp.h"
#include "orvnativevalidator.h"
#include "orvsys.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalcrl.h"
#include "orvvalerrors.h"
#include "orvvalmethod.h"
#include "orvvalocsp.h"
#include "orvvalsupport.h"

namespace {

// The text of a distribution point's URI name (IA5 bytes as they are).
std::string uriText(const ORVASNGeneralNameURI& uri) {
    ORVASNCBuffer bytes;
    if (int rc = uri.get_value(bytes))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return std::string(bytes.view());
}

// The schemes a distribution point URL is used with, told apart by its first four characters
// (so https counts as HTTP).
enum class CRLURLKind { LDAP, HTTP, FILE, OTHER };

CRLURLKind classifyURL(const std::string& url) {
    if (url.size() < 4)
        return CRLURLKind::OTHER;
    const ORVString head(url.substr(0, 4));
    if (head.compare_ignorecase("LDAP") == 0)
        return CRLURLKind::LDAP;
    if (head.compare_ignorecase("HTTP") == 0)
        return CRLURLKind::HTTP;
    if (head.compare_ignorecase("FILE") == 0)
        return CRLURLKind::FILE;
    return CRLURLKind::OTHER;
}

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
          m_ownMemo(subject.callBudget ? nullptr : std::make_unique<ORVFetchMemo>(method)),
          m_memo(subject.callBudget ? subject.callBudget->fetches : *m_ownMemo) {}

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
            }
        }
    }

    // One distribution point URL, once per data source (LDAP URLs are the sources' to resolve).
    void lookupByURL(const ORVASNGeneralNameURI& uri, const ORVDataSourceSet& sources) {
        noteable = false; // what a URL gives is not stamped
        const std::string url = uriText(uri);
        for (ORVDataSource* source : sources) {
            if (status != 0)
                break;
            try {
                if (classifyURL(url) == CRLURLKind::LDAP) {
                    process(ownedLists(lookupByURL(*source, url)), nullptr, &uri);
                    continue;
                }
                traceTryingURL(url);
                std::unique_ptr<ORVASNCertificateList> crl = fetch(url);
                if (crl == nullptr)
                    continue;
                process(SharedCRLs{SharedCRL(std::move(crl))}, nullptr, &uri);
            } catch (const ORVException& e) {
                e.trace();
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
        int last = 0;
        while (!m_oldCRLs.empty() && !determined && status == 0 && last != orvval::CRL_NOT_LISTED) {
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Trying Old CRL's");
            CRLSourceRecord record = m_oldCRLs.takeLatest();
            try {
                ORVValCRL judge(std::move(record.crl));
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

    int status = 0;
    // Current CRLs that do not list the certificate answer together: the status is
    // determined once the reasons they cover add up to every reason (RFC 5280 6.3.3).
    bool determined = false;
    uint32_t reasonsCovered = 0;
    bool queried = false;    // some lookup or fetch produced a container
    std::string limitReason; // the bound of the call's fetches that left a URL unfetched
    // Whether the outcome may be noted (see ORVCRLNote): every list of the issuer was stale,
    // or current and answered by the quick judgement without an entry for the certificate,
    // and nothing raised. Then the instants between which that stays so, and the signature
    // cache's holding token under which the lists' signatures were found verified.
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

    // Notes that a lookup or fetch produced a container; the instant its CRLs are judged at.
    int64_t startBatch() {
        queried = true;
        int64_t now = 0;
        if (int rc = ORVASNPelanTime::now(now))
            raiseToolkitError(__FILE__, __LINE__, rc);
        return now;
    }

    // One list of a batch, which the caller holds while it is judged; hold gives it to keep.
    template <class Hold>
    void judge(const ORVASNCertificateList& crl, Hold&& hold, const ORVASNx500Name* directoryName,
               const ORVASNGeneralNameURI* uri, int64_t now) {
        if (ORVASNx500Name::compare(crl.tbsCertList.issuer,
                                    m_subject.certificate->tbsCertificate.issuer) != 0)
            return;
        if (ORVValCRL::pastNextUpdate(crl, now)) {
            // Stale for as long as the clock stays past its nextUpdate.
            if (const std::optional<int64_t> next = ORVValCRL::nextUpdateOf(crl))
                noteFrom = std::max(noteFrom, *next + 1);
            m_oldCRLs.insert({hold(), directoryName, uri});
            return;
        }
        // A list judged before is mostly answered from what it remembers (only while the
        // trace is off, so the method's kind is asked then only).
        if (!ORVTrace::s_defaultTracePtr->isEnabled())
            if (const std::optional<ORVValCRL::QuickOutcome> quick =
                    ORVValCRL::quickJudge(crl, m_subject, m_issuer, m_factory, now, pkix())) {
                noteQuick(crl, *quick);
                takeAnswer(quick->status, quick->reasons);
                return;
            }
        noteable = false;
        try {
            ORVValCRL judge(crl);
            const int result = judge.validate(m_subject, m_issuer, directoryName, uri, m_factory);
            if (result == 0 || result == orvval::CRL_NOT_LISTED)
                takeAnswer(result, result == 0 ? 0 : judge.coveredReasons());
            else
                traceRejectedCRL(*judge.crl, result);
        } catch (const ORVException& e) {
            e.trace();
        }
    }

    // What a quickly judged list adds to the note.
    void noteQuick(const ORVASNCertificateList& crl, const ORVValCRL::QuickOutcome& quick) {
        const ORVASNSignedMemo* memo = crl.signedMemo();
        const uint64_t holding = memo != nullptr ? memo->cacheHolding() : 0;
        if (quick.entryFound || holding == 0 || (noteHolding != 0 && holding != noteHolding)) {
            noteable = false;
            return;
        }
        noteHolding = holding;
        noteFrom = std::max(noteFrom, quick.currentFrom);
        noteUntil = std::min(noteUntil, quick.currentUntil);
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

    // Whether the issuer's validator is of the PKIX kind, told once per search.
    bool pkix() {
        if (!m_pkix)
            m_pkix = ORVValCRL::isPKIXKind(m_issuer.getValidator());
        return *m_pkix;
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

    // The one CRL at an HTTP or file URL, or null when this URL gives nothing. A URL is
    // fetched once per call: what it gave before is used again.
    std::unique_ptr<ORVASNCertificateList> fetch(const std::string& url) {
        if (const ORVFetchMemo::Outcome* known = m_memo.find(url))
            return known->bytes ? decode(known->bytes) : nullptr;
        ORVFetchMemo::Bytes bytes;
        if (classifyURL(url) == CRLURLKind::HTTP) {
            ORVHTTPClient& client = *m_method.getCRLHttpClient();
            std::string why;
            if (!m_memo.mayFetch(why)) {
                if (limitReason.empty())
                    limitReason = why;
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "CDP URL not fetched: " + ORVUtility::maskURLUserInfo(url) + ": " + why);
                return nullptr;
            }
            bytes = download(client, url);
        } else {
            bytes = readFile(url);
        }
        return bytes ? decode(bytes) : nullptr;
    }

    // One download, within what is left of the call's network time and the CRL size limit.
    ORVFetchMemo::Bytes download(ORVHTTPClient& client, const std::string& url) {
        const ORVBuffer request(url.data(), url.size());
        ORVBuffer response;
        int rc = -1;
        try {
            rc = m_memo.send(client, request, ORVBuffer(), response, crlLimit());
        } catch (...) {
            m_memo.record(url, nullptr);
            throw;
        }
        ORVFetchMemo::Bytes bytes;
        if (rc == 0)
            bytes = shareBytes(std::move(response.bytes()));
        m_memo.record(url, bytes);
        return bytes;
    }

    // The largest CRL taken: the method's limit, and the HTTP client's own response limit.
    size_t crlLimit() const {
        size_t limit = static_cast<size_t>(
            std::min<uint64_t>(m_memo.maxCRLBytes(), std::numeric_limits<size_t>::max()));
        if (m_method.hasCRLHttpClient())
            limit = std::min(limit, m_method.getCRLHttpClient()->settings().maxResponseBytes);
        return limit;
    }

    // CRL files are capped as downloads are.
    ORVFetchMemo::Bytes readFile(const std::string& url) {
        const ORVFileFetcher fetcher(crlLimit());
        ORVBuffer bytes;
        std::string why;
        ORVFetchMemo::Bytes kept;
        if (fetcher.fetch(url, bytes, why))
            kept = shareBytes(std::move(bytes.bytes()));
        else
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                      "CRL file not read: " + ORVUtility::maskURLUserInfo(url) + ": " + why);
        m_memo.record(url, kept);
        return kept;
    }

    // A distribution point that a data source resolves. A remote source (LDAP) is asked once
    // per call for each URL, within the call's network limits, and what it gave is used again;
    // a source in memory is asked every time.
    std::unique_ptr<ORVASNCRLContainer> lookupByURL(ORVDataSource& source, const std::string& url) {
        if (!source.isRemote())
            return source.lookupCRLsByURL(ORVString(url));
        const std::string key = decimal(reinterpret_cast<std::uintptr_t>(&source)) + " " + url;
        if (const ORVFetchMemo::CRLList* known = m_memo.findList(key)) {
            auto container = std::make_unique<ORVASNCRLContainer>();
            for (const ORVFetchMemo::Bytes& bytes : *known)
                if (std::unique_ptr<ORVASNCertificateList> crl = decode(bytes))
                    container->push_back(std::move(crl));
            return container;
        }
        std::string why;
        if (!m_memo.mayFetch(why)) {
            if (limitReason.empty())
                limitReason = why;
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                      "CDP URL not fetched: " + ORVUtility::maskURLUserInfo(url) + ": " + why);
            return nullptr;
        }
        const auto start = ORVFetchMemo::Clock::now();
        std::unique_ptr<ORVASNCRLContainer> found;
        try {
            found = source.lookupCRLsByURL(ORVString(url));
        } catch (...) {
            m_memo.recordList(key, {}, ORVFetchMemo::Clock::now() - start);
            throw;
        }
        ORVFetchMemo::CRLList kept;
        for (size_t i = 0; found && i < found->size(); ++i) {
            ORVBuffer der;
            if (const ORVASNCertificateList* crl = (*found)[i];
                crl != nullptr && ORVASNUtility::getDEREncoding(*crl, der) == 0)
                kept.push_back(shareBytes(std::move(der.bytes())));
        }
        m_memo.recordList(key, std::move(kept), ORVFetchMemo::Clock::now() - start);
        return found;
    }

    // DER, or Base64 text of DER as some servers publish it.
    std::unique_ptr<ORVASNCertificateList> decode(const ORVFetchMemo::Bytes& shared) {
        try {
            auto crl = std::make_unique<ORVASNCertificateList>();
            try {
                if (int rc = crl->read(shared))
                    raiseToolkitError(__FILE__, __LINE__, rc);
                return crl;
            } catch (const ORVException& e) {
                e.trace();
            }
            ORVBuffer der;
            crl = std::make_unique<ORVASNCertificateList>();
            if (!ORVKRYUtility::decodeData_BASE64(ORVASNCBuffer(*shared), der, m_factory) ||
                crl->read(der.get()) != 0) {
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "CRL not base64 on retry");
                return nullptr;
            }
            return crl;
        } catch (...) {
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Unexpected exception");
            return nullptr;
        }
    }

    ORVValCert& m_subject;
    ORVValCert& m_issuer;
    ORVVALMethod::OBJECT& m_method;
    ORVKRYAlgorithmFactory& m_factory;
    std::unique_ptr<ORVFetchMemo> m_ownMemo; // when the call keeps none: this certificate's own
    ORVFetchMemo& m_memo;
    OldCRLSet m_oldCRLs;
    std::optional<bool> m_pkix;
};

} // namespace

int ORVValCert::validateNotRevoked(ORVValCert& issuer, ORVChainState& chainState,
                                   const ORVDataSourceSet& crlSources,
                                   ORVKRYAlgorithmFactory& algorithmFactory) {
    ORV_TRACE_SCOPE("validateNotRevoked");
    ORVVALMethod::OBJECT& method = getValidator().getValidationMethod();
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
            return classifyURL(uriText(*uri)) == CRLURLKind::OTHER;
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
    // (only while the trace is off: with it on, the search runs and is recorded).
    std::optional<ORVCRLNote::Key> noteKey;
    if (status == 0 && !ocspTried && uris.empty() && !ORVTrace::s_defaultTracePtr->isEnabled()) {
        noteKey = ORVCRLNote::keyFor(*this, issuer, crlSources, algorithmFactory, isCA,
                                     ORVValCRL::isPKIXKind(issuer.getValidator()));
        int64_t now = 0;
        if (noteKey && ORVASNPelanTime::now(now) == 0 &&
            ORVCRLNote::holds(*this, *noteKey, algorithmFactory, now))
            return 0;
    }

    CRLSearch search(*this, issuer, method, algorithmFactory);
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
        recordUndetermined(method, issuer, *this, uncovered, search.limitReason);
    }
    return search.status;
}

int ORVValCert::validateNotRevokedOCSP(ORVValCert& issuer, ORVChainState& /*chainState*/,
                                       ORVKRYAlgorithmFactory& algorithmFactory) {
    return ORVValOCSP::validateNotRevokedOCSP(*this, issuer, algorithmFactory);
}
