/*
 * Rebuilds the course of a validation from trace records fed one at a time to consume(), by
 * comparing their text with fixed phrases. Each record goes first to consumeRevocation(), which
 * gathers sources and problems in m_checking until an undetermined status files them; validator
 * records then feed the path, failure and dead-end state. Order matters: a failure record is
 * resolved against the path dump before it, and a dead end against the last search dump. reset()
 * belongs between validations, or the counts and lists of one carry over into the next.
 */
#include "failurecollector.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Compared literally with the record text, so a change of wording where the records are written
// makes them go unnoticed here.
constexpr const char* kValidatingChain = " - Validating chain:\n";
constexpr const char* kBuiltChain = " - Current built chain:\n";
constexpr const char* kFailedBecause = " failed because: ";
constexpr const char* kDeadEnd = "Dead End!";
constexpr const char* kNotFound = "Failed to find certificate with subjectName: ";
constexpr const char* kSearchBound = "Search bound reached";

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The revocation records the validator and the HTTP client write.
constexpr const char* kValidating = "\n Validating: ";
constexpr const char* kUndetermined = "Failed to determined revocation status";
constexpr const char* kTryingURL = "\n CDP trying URL: ";
constexpr const char* kRejectedCRL = "\nRejected CRL\n";
constexpr const char* kOldCRLs = "Trying Old CRL's";
constexpr const char* kOcspFailed = "validateNotRevokedOCSP - ";
constexpr const char* kHttpFailed = "HTTP request failed (";
constexpr uint32_t kHttpComponent = 2; // ORVHTTPClient::TRACE_COMPONENT

// The text after prefix up to the end of its line.
std::string lineAfter(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    // A missing prefix gives an empty string; a last line without a newline runs to the end of the
    // text.
    if (at == std::string::npos)
        return {};
    const size_t start = at + prefix.size();
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void addOnce(std::vector<std::string>& list, std::string item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(std::move(item));
}

// Data-source failures reach the trace as the exceptions the plug-in caught.
bool isDataSourceProblem(const std::string& text) {
    return startsWith(text, "ORVDIRException: ") || startsWith(text, "ORVDBException: ");
}

// An exception's record ends with " at FILE:LINE", which says nothing to a user.
std::string withoutSourcePosition(const std::string& text) {
    const size_t at = text.rfind(" at ");
    if (at == std::string::npos)
        return text;
    // The cut is made only when the last colon follows " at " and nothing but digits comes after
    // it: "ORVDBException: locked at db.cpp:42" becomes "ORVDBException: locked", while
    // "ORVDBException: no table at start" stays whole.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon < at || colon + 1 == text.size() ||
        text.find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return text;
    return text.substr(0, at);
}

// The octets of a buffer dump's lines: an eight-digit offset, then two-digit hex octets.
void appendDumpOctets(const std::string& line, std::vector<unsigned char>& out) {
    std::istringstream in(line);
    std::string token;
    if (!(in >> token)) // the offset
        return;
    while (in >> token) {
        // A token of another length ends the line's octets, so "00000000 01 A3 xyz" yields 01 and
        // A3.
        if (token.size() != 2)
            return;
        char* end = nullptr;
        const unsigned long v = std::strtoul(token.c_str(), &end, 16);
        if (end != token.c_str() + 2)
            return;
        out.push_back(static_cast<unsigned char>(v));
    }
}

} // namespace

std::vector<ORVTracedCertificate> ORVFailureCollector::parseDump(const std::string& text) {
    std::vector<ORVTracedCertificate> certificates;
    std::istringstream in(text);
    std::string line;
    bool inSerial = false;
    while (std::getline(in, line)) {
        // One leading space marks a new certificate and two mark its fields; whatever precedes the
        // first certificate, such as the dump's title, is skipped.
        if (startsWith(line, " Cert")) {
            certificates.emplace_back();
            inSerial = false;
        } else if (certificates.empty()) {
            continue;
        } else if (startsWith(line, "  DN: ")) {
            certificates.back().subject = line.substr(6);
            inSerial = false;
        } else if (startsWith(line, "  S#: ")) {
            inSerial = true;
            appendDumpOctets(line.substr(6), certificates.back().serial);
        } else if (inSerial && !line.empty() && line[0] != ' ') {
            appendDumpOctets(line, certificates.back().serial); // a long serial's next line
        } else {
            inSerial = false;
        }
    }
    return certificates;
}

void ORVFailureCollector::reset() {
    *this = ORVFailureCollector();
}

// Called before the component filter of consume(), so apart from the HTTP client's records the
// level and text alone decide, whichever component wrote them.
void ORVFailureCollector::consumeRevocation(const ORVTraceRecord& record) {
    const std::string& text = record.text;
    if (record.component == kHttpComponent) {
        if (record.level == ORVTrace::LEVEL_FAILURE && startsWith(text, kHttpFailed)) {
            const size_t colon = text.find("): ");
            addOnce(m_checking.problems,
                    colon == std::string::npos ? text : text.substr(colon + 3));
        } else if (record.level == ORVTrace::LEVEL_PROGRESS) {
            // An OCSP request goes by POST, or by GET with the request in the path; a plain GET
            // is a distribution point, recorded by the validator already.
            const bool post = startsWith(text, "POST ");
            if (post || text.find(" bytes of request in the path)") != std::string::npos) {
                // The URL starts after the 5 characters of "POST " or the 4 of the GET form and
                // ends at the next space; with no space the count stays huge and substr takes the
                // rest.
                const std::string url =
                    text.substr(post ? 5 : 4, text.find(' ', post ? 5 : 4) - (post ? 5 : 4));
                addOnce(m_checking.tried, "OCSP responder " + url);
            }
        }
        return;
    }
    if (record.level == ORVTrace::LEVEL_PROGRESS) {
        if (startsWith(text, kValidating)) {
            // Starts with empty lists, so whatever was gathered for a certificate that was never
            // reported undetermined is discarded here.
            m_checking = ORVTracedRevocation{lineAfter(text, kValidating), {}, {}};
        } else if (startsWith(text, kTryingURL)) {
            addOnce(m_checking.tried, "CRL distribution point " + lineAfter(text, kTryingURL));
        }
        return;
    }
    if (record.level != ORVTrace::LEVEL_FAILURE)
        return;
    if (startsWith(text, kUndetermined)) {
        m_undetermined.push_back(m_checking);
        // The subject stays: a further undetermined record before the next "Validating" one is
        // filed under the same certificate, with only what was gathered since.
        m_checking.tried.clear();
        m_checking.problems.clear();
    } else if (startsWith(text, kRejectedCRL)) {
        addOnce(m_checking.problems, "a CRL of " + lineAfter(text, "  Issuer: ") + " issued " +
                                         lineAfter(text, "  Issued: ") +
                                         " was rejected: " + lineAfter(text, "  Reason: "));
    } else if (startsWith(text, kOldCRLs)) {
        addOnce(m_checking.problems,
                "the only CRLs of the issuer found are past their next update (stale)");
    } else if (startsWith(text, kOcspFailed)) {
        addOnce(m_checking.problems, "OCSP: " + text.substr(std::strlen(kOcspFailed)));
    } else if (startsWith(text, "CDP URL not fetched: ") ||
               startsWith(text, "CRL file not read: ") ||
               startsWith(text, "CRL not base64 on retry")) {
        addOnce(m_checking.problems, text);
    }
}

void ORVFailureCollector::consume(const ORVTraceRecord& record) {
    consumeRevocation(record);
    if (record.component != ORVTrace::COMPONENT_VALIDATOR)
        return;
    const std::string& text = record.text;
    if (record.level == ORVTrace::LEVEL_PROGRESS) {
        if (text.find(kValidatingChain) != std::string::npos) {
            ++m_pathsTried;
            // Replaces the previous path, because the failure records that follow are numbered
            // within this one.
            m_path = parseDump(text);
        } else if (text.find(kBuiltChain) != std::string::npos) {
            m_lastBuilt = parseDump(text);
        } else if (startsWith(text, "Cert")) {
            const size_t because = text.find(kFailedBecause);
            if (because == std::string::npos)
                return;
            // strtoul gives 0 when no digits follow "Cert"; that and a number beyond the dumped
            // path are dropped, since position indexes m_path.
            const size_t position = std::strtoul(text.c_str() + 4, nullptr, 10);
            if (position == 0 || position > m_path.size())
                return;
            ORVTracedFailure failure;
            failure.position = position;
            failure.pathLength = m_path.size();
            failure.certificate = m_path[position - 1];
            // Positions count from 1 at the anchor: "Cert3" on a path of 3 takes m_path[2] as the
            // certificate and m_path[1] as its issuer, while "Cert1" takes m_path[0] for both.
            failure.issuer = m_path[position > 1 ? position - 2 : 0];
            failure.statusText =
                text.substr(because + std::char_traits<char>::length(kFailedBecause));
            m_lastFailure = std::move(failure);
        }
        return;
    }
    if (record.level != ORVTrace::LEVEL_FAILURE)
        return;
    if (startsWith(text, kDeadEnd)) {
        // A dead end comes as two records: this one arms the flag and the not-found record
        // supplies the name. Only the first is kept, and a search dump must have been seen, since
        // its front vertex becomes the certificate.
        m_awaitingDeadEndName = !m_firstDeadEnd && !m_lastBuilt.empty();
    } else if (startsWith(text, kNotFound)) {
        if (m_awaitingDeadEndName)
            m_firstDeadEnd = ORVTracedDeadEnd{
                m_lastBuilt.front(), text.substr(std::char_traits<char>::length(kNotFound))};
        m_awaitingDeadEndName = false;
    } else if (startsWith(text, kSearchBound)) {
        m_searchBounds.push_back(text);
    } else if (isDataSourceProblem(text)) {
        // The position is removed before comparing, so the same failure raised at two places in
        // the sources is listed once.
        const std::string problem = withoutSourcePosition(text);
        if (std::find(m_dataSourceProblems.begin(), m_dataSourceProblems.end(), problem) ==
            m_dataSourceProblems.end())
            m_dataSourceProblems.push_back(problem);
    }
}
