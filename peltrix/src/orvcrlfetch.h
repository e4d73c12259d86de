// Obtaining the CRLs a certificate's distribution points name: the one CRL at an HTTP or file
// URL, and the CRLs a data source gives for a URL it resolves (LDAP), each within the call's
// network bounds and the CRL size limit, and each URL fetched once per call (what it gave is
// kept in the call's fetch memory and used again). Fetched bytes are DER, or Base64 of DER.
#pragma once

#include <memory>
#include <string>

#include "asncrl.h"
#include "orvdatasource.h"
#include "orvfetchmemo.h"
#include "orvkry.h"
#include "orvvalcrl.h"
#include "orvvalmethod.h"
#include "orvverdictrecorder.h"

class ORVHTTPClient;

class ORVCRLFetch {
public:
    // The schemes a distribution point URL is used with, told apart by its first four
    // characters (so https counts as HTTP).
    enum class URLKind { LDAP, HTTP, FILE, OTHER };
    [[nodiscard]] static URLKind classify(const std::string& url);
    // The text of a distribution point's URI name (IA5 bytes as they are).
    [[nodiscard]] static std::string uriText(const ORVASNGeneralNameURI& uri);

    // method gives the HTTP client and limits, memo is the call's fetch memory; all borrowed.
    ORVCRLFetch(ORVVALMethod::OBJECT& method, ORVFetchMemo& memo, ORVKRYAlgorithmFactory& factory);

    // The one CRL at an HTTP or file URL, or null when this URL gives nothing.
    std::unique_ptr<ORVASNCertificateList> fetch(const std::string& url);
    // The CRLs source gives for url. A remote source (LDAP) is asked once per call for each
    // URL, within the call's network limits; a source in memory is asked every time.
    std::unique_ptr<ORVASNCRLContainer> lookupByURL(ORVDataSource& source, const std::string& url);
    // The first bound of the call's fetches that left a URL unfetched; empty when none did.
    const std::string& limitReason() const { return m_limitReason; }

private:
    // Whether the call's network limits leave room for one more fetch of url; when not, the
    // first limit met is kept and the refusal traced and reported.
    bool mayFetch(const std::string& url);
    // A failure to get what url names ("CRL file not read"), traced and reported.
    void failed(ORVVerdictRecorder::Problem problem, int32_t status, const std::string& what,
                const std::string& url, const std::string& why);
    ORVFetchMemo::Bytes download(ORVHTTPClient& client, const std::string& url);
    size_t crlLimit() const;
    ORVFetchMemo::Bytes readFile(const std::string& url);
    std::unique_ptr<ORVASNCertificateList> decode(const ORVFetchMemo::Bytes& shared);

    ORVVALMethod::OBJECT& m_method;
    ORVFetchMemo& m_memo;
    ORVKRYAlgorithmFactory& m_factory;
    std::string m_limitReason;
};
