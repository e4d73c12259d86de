// Obtaining the CRLs of distribution points: HTTP downloads and files within the call's network
// bounds, and the URLs that data sources (LDAP) resolve, each remembered for the call.
#include "orvcrlfetch.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "asnutility.h"
#include "orvexception.h"
#include "orvfilefetch.h"
#include "orvhttp.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalsupport.h"
#include "orvverdictrecorder.h"

ORVCRLFetch::ORVCRLFetch(ORVVALMethod::OBJECT& method, ORVFetchMemo& memo,
                         ORVKRYAlgorithmFactory& factory)
    : m_method(method), m_memo(memo), m_factory(factory) {}

std::string ORVCRLFetch::uriText(const ORVASNGeneralNameURI& uri) {
    ORVASNCBuffer bytes;
    if (int rc = uri.get_value(bytes))
        raiseToolkitError(__FILE__, __LINE__, rc);
    return std::string(bytes.view());
}

ORVCRLFetch::URLKind ORVCRLFetch::classify(const std::string& url) {
    if (url.size() < 4)
        return URLKind::OTHER;
    const ORVString head(url.substr(0, 4));
    if (head.compare_ignorecase("LDAP") == 0)
        return URLKind::LDAP;
    if (head.compare_ignorecase("HTTP") == 0)
        return URLKind::HTTP;
    if (head.compare_ignorecase("FILE") == 0)
        return URLKind::FILE;
    return URLKind::OTHER;
}

// The one CRL at an HTTP or file URL, or null when this URL gives nothing. A URL is
// fetched once per call: what it gave before is used again.
std::unique_ptr<ORVASNCertificateList> ORVCRLFetch::fetch(const std::string& url) {
    if (const ORVFetchMemo::Outcome* known = m_memo.find(url))
        return known->bytes ? decode(known->bytes) : nullptr;
    ORVFetchMemo::Bytes bytes;
    if (classify(url) == URLKind::HTTP) {
        ORVHTTPClient& client = *m_method.getCRLHttpClient();
        if (!mayFetch(url))
            return nullptr;
        bytes = download(client, url);
    } else {
        bytes = readFile(url);
    }
    return bytes ? decode(bytes) : nullptr;
}

bool ORVCRLFetch::mayFetch(const std::string& url) {
    std::string why;
    if (m_memo.mayFetch(why))
        return true;
    if (m_limitReason.empty())
        m_limitReason = why;
    failed(ORVVerdictRecorder::Problem::NETWORK_BUDGET_SPENT, 0, "CDP URL not fetched", url, why);
    return false;
}

void ORVCRLFetch::failed(ORVVerdictRecorder::Problem problem, int32_t status,
                         const std::string& what, const std::string& url, const std::string& why) {
    const std::string text = what + ": " + ORVUtility::maskURLUserInfo(url) + ": " + why;
    traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, text);
    ORVVerdictRecorder::revocationIssue(m_method, problem, status, text);
}

// One download, within what is left of the call's network time and the CRL size limit.
ORVFetchMemo::Bytes ORVCRLFetch::download(ORVHTTPClient& client, const std::string& url) {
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
    else
        ORVVerdictRecorder::revocationIssue(m_method, ORVVerdictRecorder::Problem::FETCH_FAILED, rc,
                                            client.lastError().empty()
                                                ? ORVUtility::maskURLUserInfo(url) + ": " +
                                                      ORVUtility::getErrorString(rc).str()
                                                : client.lastError());
    m_memo.record(url, bytes);
    return bytes;
}

// The largest CRL taken: the method's limit, and the HTTP client's own response limit.
size_t ORVCRLFetch::crlLimit() const {
    size_t limit = static_cast<size_t>(
        std::min<uint64_t>(m_memo.maxCRLBytes(), std::numeric_limits<size_t>::max()));
    if (m_method.hasCRLHttpClient())
        limit = std::min(limit, m_method.getCRLHttpClient()->settings().maxResponseBytes);
    return limit;
}

// CRL files are capped as downloads are.
ORVFetchMemo::Bytes ORVCRLFetch::readFile(const std::string& url) {
    const ORVFileFetcher fetcher(crlLimit());
    ORVBuffer bytes;
    std::string why;
    ORVFetchMemo::Bytes kept;
    if (fetcher.fetch(url, bytes, why))
        kept = shareBytes(std::move(bytes.bytes()));
    else
        failed(ORVVerdictRecorder::Problem::FETCH_FAILED, 0, "CRL file not read", url, why);
    m_memo.record(url, kept);
    return kept;
}

// A distribution point that a data source resolves. A remote source (LDAP) is asked once
// per call for each URL, within the call's network limits, and what it gave is used again;
// a source in memory is asked every time.
std::unique_ptr<ORVASNCRLContainer> ORVCRLFetch::lookupByURL(ORVDataSource& source,
                                                             const std::string& url) {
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
    if (!mayFetch(url))
        return nullptr;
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
std::unique_ptr<ORVASNCertificateList> ORVCRLFetch::decode(const ORVFetchMemo::Bytes& shared) {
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
            ORVVerdictRecorder::revocationIssue(m_method, ORVVerdictRecorder::Problem::FETCH_FAILED,
                                                0,
                                                "a fetched CRL is neither DER nor Base64 of DER");
            return nullptr;
        }
        return crl;
    } catch (...) {
        traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, "Unexpected exception");
        return nullptr;
    }
}
