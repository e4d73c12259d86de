#include "verdictreport.h"

#include <algorithm>
#include <set>

#include "asntext.h"
#include "asnutility.h"
#include "orvexception.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "reportrender.h"

void ORVVerdict::readRevocation(const ORVVALMethod::OBJECT& method) {
    revocationUndetermined = method.isRevocationUndetermined();
    revocationUndeterminedDetails = method.getRevocationUndeterminedDetails().str();
    searchBoundReached = method.getSearchBoundReached();
    searchWork = method.getSearchWork();
    if (method.getOCSPResponderURL().getLength() != 0 || method.isOCSPUseAIA())
        ocspStatus = method.getLastOCSPStatus();
    revocationSources.clear();
    for (const ORVDataSource* source : method.getCrlDSList())
        revocationSources.push_back("CRL source: " + source->describe().str());
    if (method.getOCSPResponderURL().getLength() != 0)
        revocationSources.push_back("OCSP responder " +
                                    std::string(method.getOCSPResponderURL().get().view()));
    cdpURLsDisabled = method.isCDPURLDisabled();
}

namespace {

// What a search cut short by each bound leaves open, for the text form.
const char* boundMeaning(ORVVALMethod::SearchBound bound) {
    switch (bound) {
    case ORVVALMethod::SearchBound::SIGNATURES:
        return "the signature verification budget (--max-signatures) was spent";
    case ORVVALMethod::SearchBound::CANDIDATES:
        return "the issuer candidate budget (--max-candidates) was spent";
    case ORVVALMethod::SearchBound::VERTICES:
        return "the search made as many path vertices as it may";
    case ORVVALMethod::SearchBound::DEPTH:
        return "longer paths were refused (--max-depth, or the path length of 32)";
    case ORVVALMethod::SearchBound::NONE:
        break;
    }
    return "";
}

std::string serialText(const ORVASNx509Certificate& certificate) {
    try {
        return ORVAsnText::integerHex(certificate.tbsCertificate.serialNumber);
    } catch (const ORVException& e) {
        return ORVAsnText::undecodable(e.getError());
    }
}

ORVReportNode identityNode(const ORVIdentityResult& id) {
    ORVReportNode n = ORVReportNode::object();
    n.add("option", id.option);
    n.add("type", ORVReferenceIdentity::typeName(id.reference.type()));
    n.add("reference", id.reference.text());
    n.add("checked", ORVReportNode::boolean(id.checked));
    if (id.checked)
        n.add("matched", ORVReportNode::boolean(id.matched));
    n.add("subjectAltName", ORVReportNode::boolean(id.presented.hasSubjectAltName));
    ORVReportNode names = ORVReportNode::list();
    for (const auto& name : id.presented.names)
        names.append(name);
    n.add("presented", std::move(names));
    return n;
}

const char* pluralName(ORVReferenceIdentity::Type type) {
    switch (type) {
    case ORVReferenceIdentity::Type::DNS_NAME:
        return "DNS names";
    case ORVReferenceIdentity::Type::IP_ADDRESS:
        return "IP addresses";
    case ORVReferenceIdentity::Type::EMAIL:
        break;
    }
    return "e-mail addresses";
}

void writeIdentityText(const ORVIdentityResult& id, std::ostream& out) {
    const char* type = pluralName(id.reference.type());
    out << "identity: " << id.option << " " << ORVTextRenderer::escape(id.reference.text()) << ": "
        << (!id.checked  ? "not checked (no valid path)"
            : id.matched ? "matches"
                         : "does not match")
        << "\n";
    if (!id.presented.hasSubjectAltName) {
        out << "presented " << type << ": none (no readable subjectAltName)\n";
        return;
    }
    out << "presented " << type << ":" << (id.presented.names.empty() ? " none" : "") << "\n";
    for (const auto& name : id.presented.names)
        out << "  " << ORVTextRenderer::escape(name) << "\n";
}

std::string serialText(const ORVTracedCertificate& certificate) {
    return ORVAsnText::integerHex(ORVASNCBuffer(certificate.serial));
}

// The validator appends one undetermined-revocation entry per certificate, each starting with
// the issuer's name.
const std::string kEntryStart = "[IssuerName=]";

std::vector<std::string> revocationEntries(const std::string& details) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < details.size()) {
        size_t next = details.find(kEntryStart, start + 1);
        if (next == std::string::npos)
            next = details.size();
        entries.push_back(details.substr(start, next - start));
        start = next;
    }
    return entries;
}

// "[Serial#=]<hex>[SubjectName=]<name>" of a certificate, as the validator writes it.
std::string entryKey(const std::string& serialHex, const std::string& subject) {
    return "[Serial#=]" + serialHex + "[SubjectName=]" + subject;
}

ORVReportNode tracedNode(const ORVTracedCertificate& c) {
    ORVReportNode n = ORVReportNode::object();
    n.add("subject", c.subject);
    n.add("serial", serialText(c));
    return n;
}

// The status of a failure record's text: the verdict's own when the texts agree, else the
// validator code with that text.
int32_t statusOfText(const std::string& text, int32_t verdictStatus) {
    if (ORVUtility::getErrorString(verdictStatus).str() == text)
        return verdictStatus;
    for (int32_t code = 575000; code < 575100; ++code)
        if (ORVUtility::getErrorString(code).str() == text)
            return code;
    return verdictStatus;
}

} // namespace

void ORVVerdict::readTrace(const ORVFailureCollector& collector) {
    pathsTried = collector.pathsTried();
    tracedRevocations = collector.undetermined();
    searchBounds = collector.searchBounds();
    dataSourceProblems = collector.dataSourceProblems();
    failure.reset();
    deadEnd.reset();
    if (status == 0)
        return;
    failure = collector.lastFailure();
    if (!failure)
        deadEnd = collector.firstDeadEnd();
}

void ORVVerdict::keepPathRevocationEntries() {
    // A valid verdict without its path (none was asked for) keeps every entry.
    if (revocationUndeterminedDetails.empty() || (!path && pluginStatus.value_or(status) == 0))
        return;
    std::vector<std::string> keys;
    if (path) {
        for (size_t i = 0; i < path->size(); ++i) {
            const ORVASNx509Certificate& c = *(*path)[i];
            ORVASNCBuffer serial;
            if (c.tbsCertificate.serialNumber.get_bytes(serial) != 0)
                continue;
            std::string subject;
            try {
                subject = ORVAsnText::name(c.tbsCertificate.subject);
            } catch (const ORVException&) {
                subject = "(Undecipherable)";
            }
            keys.push_back(entryKey(ORVUtility::binaryToHexString(serial).str(), subject));
        }
    } else if (failure) {
        // The refused path, up to the certificate that failed.
        std::vector<ORVTracedCertificate> onPath = {failure->issuer, failure->certificate};
        for (const auto& c : onPath)
            keys.push_back(
                entryKey(ORVUtility::binaryToHexString(ORVASNCBuffer(c.serial)).str(), c.subject));
    }
    // Each certificate once: a later path through the same certificate repeats its entry.
    std::string kept;
    std::set<std::string> seen;
    size_t dropped = 0;
    for (const auto& entry : revocationEntries(revocationUndeterminedDetails)) {
        if (!seen.insert(entry).second)
            continue;
        bool onPath = false;
        for (const auto& key : keys)
            onPath = onPath || (entry.size() >= key.size() &&
                                entry.compare(entry.size() - key.size(), key.size(), key) == 0);
        if (onPath)
            kept += entry;
        else
            ++dropped;
    }
    revocationUndeterminedDetails = kept;
    revocationEntriesDropped = dropped;
}

namespace {

// The value after marker in a details entry, up to the next marker ("[Name=]") or the end.
std::string entryField(const std::string& entry, const std::string& marker) {
    const size_t at = entry.find(marker);
    if (at == std::string::npos)
        return {};
    const size_t start = at + marker.size();
    static const char* const kMarkers[] = {"[IssuerName=]", "[Serial#=]", "[SubjectName=]",
                                           "[UncoveredReasons=]", "[Reason=]"};
    size_t end = entry.size();
    for (const char* m : kMarkers) {
        const size_t next = entry.find(m, start);
        if (next != std::string::npos && next < end)
            end = next;
    }
    return entry.substr(start, end - start);
}

} // namespace

void ORVVerdict::explainRevocation() {
    undeterminedCertificates.clear();
    std::vector<bool> used(tracedRevocations.size(), false);
    std::set<std::string> seen;
    for (const auto& entry : revocationEntries(revocationUndeterminedDetails)) {
        if (!seen.insert(entry).second)
            continue;
        ORVUndeterminedCertificate c;
        c.entry = entry;
        c.issuer = entryField(entry, "[IssuerName=]");
        c.serial = entryField(entry, "[Serial#=]");
        c.subject = entryField(entry, "[SubjectName=]");
        c.sourcesTried = revocationSources;
        if (const std::string reason = entryField(entry, "[Reason=]"); !reason.empty())
            c.reasons.push_back(reason);
        if (const std::string uncovered = entryField(entry, "[UncoveredReasons=]");
            !uncovered.empty())
            c.reasons.push_back("no usable CRL covers the revocation reasons " + uncovered);
        // What the trace told about the first record of this certificate not taken yet.
        for (size_t i = 0; i < tracedRevocations.size(); ++i) {
            if (used[i] || tracedRevocations[i].subject != c.subject)
                continue;
            used[i] = true;
            for (const auto& t : tracedRevocations[i].tried)
                if (std::find(c.sourcesTried.begin(), c.sourcesTried.end(), t) ==
                    c.sourcesTried.end())
                    c.sourcesTried.push_back(t);
            for (const auto& p : tracedRevocations[i].problems)
                c.reasons.push_back(p);
            break;
        }
        if (c.reasons.empty()) {
            // Nothing failed on the way: nothing was there to ask, or nothing answered.
            bool crlSource = false;
            for (const auto& s : revocationSources)
                crlSource = crlSource || s.rfind("CRL source: ", 0) == 0;
            if (crlSource)
                c.reasons.push_back("no CRL issued by " + c.issuer +
                                    " was found in the CRL sources" +
                                    (cdpURLsDisabled ? " (distribution points are not fetched: "
                                                       "--no-cdp-urls)"
                                                     : ""));
            if (ocspStatus)
                c.reasons.push_back("OCSP gave no answer (last OCSP status: " +
                                    ORVAsnText::errorText(*ocspStatus) + ")");
            if (c.reasons.empty())
                c.reasons.push_back("no revocation source gave an answer");
        }
        if (c.sourcesTried.empty())
            c.sourcesTried.push_back("none");
        undeterminedCertificates.push_back(std::move(c));
    }
}

std::string ORVVerdictReport::checkName(int32_t status) {
    using namespace orvval;
    switch (status) {
    case NAME_CHAINING:
    case EMPTY_ISSUER_NAME:
        return "name chaining";
    case SIGNATURE_ALGORITHM_MISMATCH:
        return "signature algorithm";
    case SIGNATURE_MISMATCH:
        return "signature";
    case V1_UNIQUE_IDENTIFIER:
    case EXTENSIONS_NOT_ALLOWED:
    case UNSUPPORTED_VERSION:
        return "version";
    case VALIDITY_PERIOD_INVERTED:
    case NOT_YET_VALID:
    case EXPIRED:
        return "validity period";
    case UNKNOWN_CRITICAL_EXTENSION:
    case DUPLICATE_EXTENSION:
        return "extensions";
    case AUTHORITY_KEY_ID_MISMATCH:
        return "authority key identifier";
    case ISSUER_ALT_NAME_UNSUPPORTED:
    case SUBJECT_ALT_NAME_UNSUPPORTED:
    case EMPTY_SUBJECT:
    case UNIQUE_IDENTIFIER_MISMATCH:
        return "names";
    case NOT_A_CA:
    case CA_BASIC_CONSTRAINTS_NOT_CRITICAL:
        return "basic constraints";
    case PATH_LENGTH_EXCEEDED:
        return "path length";
    case KEY_USAGE_NOT_PERMITTED:
    case KEY_USAGE_CA_CONFLICT:
        return "key usage";
    case EXTENDED_KEY_USAGE:
        return "extended key usage";
    case NAME_NOT_PERMITTED:
    case NAME_EXCLUDED:
    case NAME_CONSTRAINTS_NOT_CRITICAL:
    case SUBTREE_MINIMUM_NOT_ZERO:
    case SUBTREE_MAXIMUM_PRESENT:
    case SUBTREE_UNSUPPORTED_FORM:
    case SUBTREE_MALFORMED:
    case NAME_MALFORMED:
        return "name constraints";
    case POLICY_CONSTRAINTS_EMPTY:
    case EXPLICIT_POLICY_REQUIRED:
    case NO_COMMON_CRITICAL_POLICY:
    case NO_ACCEPTABLE_POLICY:
    case POLICY_MAPPINGS_CRITICAL:
    case INHIBIT_ANY_POLICY_NOT_CRITICAL:
        return "certificate policies";
    case CERTIFICATE_REVOKED:
    case CRITICAL_CDP_NOT_CONSULTED:
    case CRITICAL_CDP_NO_CRL_SOURCE:
    case NO_CRL_FOUND:
    case REVOCATIONSTATUS_UNDETERMINED:
    case OCSP_BAD_RESPONSE_STATUS:
    case OCSP_NONCE_MISMATCH:
    case OCSP_NONCE_MISSING:
    case NO_HTTP_CLIENT:
    case OCSP_STALE_GOOD:
    case OCSP_STALE_REVOKED:
    case OCSP_THIS_UPDATE_IN_FUTURE:
        return "revocation";
    case NO_CHAIN:
    case CHAIN_NOT_ANCHORED:
        return "path building";
    case ASN_EXCEPTION:
        return "decoding";
    case KRY_EXCEPTION:
        return "cryptography";
    case DB_EXCEPTION:
    case DIR_EXCEPTION:
        return "data source";
    default:
        return "validation";
    }
}

std::string ORVVerdictReport::statusLine(int32_t status) {
    return "status: " + std::to_string(status) + " " + ORVAsnText::errorText(status);
}

std::string ORVVerdictReport::pem(const ORVASNx509Certificate& certificate) {
    ORVBuffer der;
    ORVAsnText::check(ORVASNUtility::getDEREncoding(certificate, der), "a certificate");
    return ORVASNUtility::encodePEM(der.get(), "CERTIFICATE");
}

std::string ORVVerdictReport::pem(const ORVASNCertificateContainer& path) {
    std::string text;
    for (size_t i = 0; i < path.size(); ++i)
        text += pem(*path[i]);
    return text;
}

ORVReportNode ORVVerdictReport::describe(const std::string& command, const ORVVerdict& verdict,
                                         bool withPem) {
    ORVReportNode root = ORVReportNode::object();
    root.add("command", command);
    root.add("status", ORVReportNode::integer(verdict.status));
    root.add("name", ORVUtility::getErrorName(verdict.status).str());
    root.add("text", ORVUtility::getErrorString(verdict.status).str());
    root.add("pluginStatus", ORVReportNode::integer(verdict.pluginStatus.value_or(verdict.status)));
    root.add("revocationRequired", ORVReportNode::boolean(verdict.revocationRequired));
    if (verdict.path) {
        ORVReportNode chain = ORVReportNode::list();
        for (size_t i = 0; i < verdict.path->size(); ++i) {
            const ORVASNx509Certificate& c = *(*verdict.path)[i];
            ORVReportNode entry = ORVReportNode::object();
            entry.add("subject", ORVAsnText::name(c.tbsCertificate.subject));
            entry.add("serial", serialText(c));
            if (withPem)
                entry.add("pem", pem(c));
            chain.append(std::move(entry));
        }
        root.add("chain", std::move(chain));
    }
    root.add("revocationUndetermined", ORVReportNode::boolean(verdict.revocationUndetermined));
    root.add("revocationUndeterminedDetails", verdict.revocationUndeterminedDetails);
    ORVReportNode undetermined = ORVReportNode::list();
    for (const auto& c : verdict.undeterminedCertificates) {
        ORVReportNode n = ORVReportNode::object();
        n.add("subject", c.subject);
        n.add("serial", c.serial);
        n.add("issuer", c.issuer);
        ORVReportNode tried = ORVReportNode::list();
        for (const auto& t : c.sourcesTried)
            tried.append(ORVReportNode::string(t));
        n.add("sourcesTried", std::move(tried));
        std::string reason;
        for (const auto& r : c.reasons)
            reason += (reason.empty() ? "" : "; ") + r;
        n.add("reason", reason);
        undetermined.append(std::move(n));
    }
    root.add("revocationUndeterminedCertificates", std::move(undetermined));
    if (verdict.searchBoundReached == ORVVALMethod::SearchBound::NONE)
        root.add("searchBoundReached", ORVReportNode());
    else
        root.add("searchBoundReached", ORVVALMethod::searchBoundName(verdict.searchBoundReached));
    ORVReportNode work = ORVReportNode::object();
    work.add("signatureVerifications", ORVReportNode::integer(static_cast<int64_t>(
                                           verdict.searchWork.signatureVerifications)));
    work.add("candidatesExamined",
             ORVReportNode::integer(static_cast<int64_t>(verdict.searchWork.candidatesExamined)));
    work.add("verticesCreated",
             ORVReportNode::integer(static_cast<int64_t>(verdict.searchWork.verticesCreated)));
    root.add("searchWork", std::move(work));
    if (verdict.ocspStatus) {
        ORVReportNode ocsp = ORVReportNode::object();
        ocsp.add("code", ORVReportNode::integer(*verdict.ocspStatus));
        ocsp.add("name", ORVUtility::getErrorName(*verdict.ocspStatus).str());
        ocsp.add("text", ORVUtility::getErrorString(*verdict.ocspStatus).str());
        root.add("ocspStatus", std::move(ocsp));
    }
    if (verdict.revocationEntriesDropped)
        root.add("revocationUndeterminedOffPath",
                 ORVReportNode::integer(static_cast<int64_t>(verdict.revocationEntriesDropped)));
    root.add("pathsTried", ORVReportNode::integer(static_cast<int64_t>(verdict.pathsTried)));
    if (verdict.failure) {
        const ORVTracedFailure& f = *verdict.failure;
        const int32_t status =
            statusOfText(f.statusText, verdict.pluginStatus.value_or(verdict.status));
        ORVReportNode n = ORVReportNode::object();
        n.add("position", ORVReportNode::integer(static_cast<int64_t>(f.position)));
        n.add("pathLength", ORVReportNode::integer(static_cast<int64_t>(f.pathLength)));
        n.add("subject", f.certificate.subject);
        n.add("serial", serialText(f.certificate));
        n.add("check", ORVVerdictReport::checkName(status));
        n.add("status", ORVReportNode::integer(status));
        n.add("name", ORVUtility::getErrorName(status).str());
        n.add("text", f.statusText);
        n.add("issuer", tracedNode(f.issuer));
        root.add("failure", std::move(n));
    } else if (verdict.deadEnd) {
        const int32_t status = verdict.pluginStatus.value_or(verdict.status);
        ORVReportNode n = ORVReportNode::object();
        n.add("subject", verdict.deadEnd->certificate.subject);
        n.add("serial", serialText(verdict.deadEnd->certificate));
        n.add("check", ORVVerdictReport::checkName(status));
        n.add("status", ORVReportNode::integer(status));
        n.add("name", ORVUtility::getErrorName(status).str());
        n.add("text", ORVUtility::getErrorString(status).str());
        n.add("issuerNotFound", verdict.deadEnd->issuerName);
        root.add("failure", std::move(n));
    }
    if (!verdict.searchBounds.empty()) {
        ORVReportNode bounds = ORVReportNode::list();
        for (const auto& b : verdict.searchBounds)
            bounds.append(ORVReportNode::string(b));
        root.add("searchBounds", std::move(bounds));
    }
    if (!verdict.dataSourceProblems.empty()) {
        ORVReportNode problems = ORVReportNode::list();
        for (const auto& p : verdict.dataSourceProblems)
            problems.append(ORVReportNode::string(p));
        root.add("dataSourceProblems", std::move(problems));
    }
    if (verdict.identity)
        root.add("identity", identityNode(*verdict.identity));
    if (verdict.extKeyUsage) {
        const ORVExtKeyUsageResult& e = *verdict.extKeyUsage;
        ORVReportNode n = ORVReportNode::object();
        n.add("role", e.role);
        n.add("checked", ORVReportNode::boolean(e.checked));
        if (e.checked)
            n.add("allowed", ORVReportNode::boolean(e.allowed));
        n.add("present", ORVReportNode::boolean(e.present));
        ORVReportNode purposes = ORVReportNode::list();
        for (const auto& p : e.purposes)
            purposes.append(ORVReportNode::string(p));
        n.add("purposes", std::move(purposes));
        root.add("extKeyUsage", std::move(n));
    }
    if (!verdict.orderHint.empty())
        root.add("hint", verdict.orderHint);
    return root;
}

void ORVVerdictReport::writeText(const ORVVerdict& verdict, std::ostream& out) {
    out << statusLine(verdict.status) << "\n";
    if (verdict.pluginStatus)
        out << "plug-in status: " << *verdict.pluginStatus << " "
            << ORVAsnText::errorText(*verdict.pluginStatus)
            << (verdict.identity && verdict.identity->checked && !verdict.identity->matched
                    ? " (the certificate is not for the " + verdict.identity->option +
                          " asked for)\n"
                : verdict.extKeyUsage && verdict.extKeyUsage->checked &&
                        !verdict.extKeyUsage->allowed
                    ? " (its extended key usage does not allow the --check-eku role " +
                          verdict.extKeyUsage->role + ")\n"
                    : std::string(
                          " (--revocation-required refuses an undetermined revocation status)\n"));
    if (verdict.path) {
        out << "path:\n";
        for (size_t i = 0; i < verdict.path->size(); ++i) {
            const ORVASNx509Certificate& c = *(*verdict.path)[i];
            out << "  " << i + 1 << ". "
                << ORVTextRenderer::escape(ORVAsnText::name(c.tbsCertificate.subject)) << "\n"
                << "     serial: " << serialText(c) << "\n";
        }
    }
    if (verdict.ocspStatus)
        out << "ocsp: " << *verdict.ocspStatus << " " << ORVAsnText::errorText(*verdict.ocspStatus)
            << "\n";
    if (verdict.failure) {
        const ORVTracedFailure& f = *verdict.failure;
        const int32_t status =
            statusOfText(f.statusText, verdict.pluginStatus.value_or(verdict.status));
        out << "failed: the " << ORVVerdictReport::checkName(status) << " check of certificate "
            << f.position << " of " << f.pathLength << ": "
            << ORVTextRenderer::escape(f.certificate.subject) << ", serial "
            << serialText(f.certificate) << "\n";
        // The status of that check, where a later step of the search changed the verdict's.
        if (status != verdict.pluginStatus.value_or(verdict.status))
            out << "  status: " << status << " " << ORVAsnText::errorText(status) << "\n";
        out << "  issuer: " << ORVTextRenderer::escape(f.issuer.subject) << ", serial "
            << serialText(f.issuer) << "\n";
    } else if (verdict.deadEnd) {
        out << "failed: no issuer found for "
            << ORVTextRenderer::escape(verdict.deadEnd->certificate.subject) << ", serial "
            << serialText(verdict.deadEnd->certificate) << "\n"
            << "  looked for: " << ORVTextRenderer::escape(verdict.deadEnd->issuerName) << "\n";
    }
    // Under the failure it belongs to; on its own line when no failure could be named.
    if (verdict.pluginStatus.value_or(verdict.status) != 0)
        out << (verdict.failure || verdict.deadEnd ? "  " : "")
            << "paths tried: " << verdict.pathsTried << "\n";
    // The method's record names the bound; the trace's records stand in when it names none.
    if (verdict.searchBoundReached != ORVVALMethod::SearchBound::NONE)
        out << "search cut short: " << ORVVALMethod::searchBoundName(verdict.searchBoundReached)
            << " (" << boundMeaning(verdict.searchBoundReached)
            << "; a path may exist that was not tried)\n";
    else
        for (const auto& b : verdict.searchBounds)
            out << "search cut short: " << ORVTextRenderer::escape(b) << "\n";
    for (const auto& p : verdict.dataSourceProblems)
        out << "data source failed: " << ORVTextRenderer::escape(p) << "\n";
    if (verdict.revocationUndetermined) {
        // Each certificate of the path whose status could not be determined, with what was
        // asked and why it gave no answer.
        out << "revocation undetermined:\n";
        for (const auto& c : verdict.undeterminedCertificates) {
            out << "  " << ORVTextRenderer::escape(c.subject) << ", serial " << c.serial << "\n"
                << "    issuer: " << ORVTextRenderer::escape(c.issuer) << "\n";
            for (const auto& t : c.sourcesTried)
                out << "    tried: " << ORVTextRenderer::escape(t) << "\n";
            for (const auto& r : c.reasons)
                out << "    reason: " << ORVTextRenderer::escape(r) << "\n";
        }
        if (verdict.revocationEntriesDropped)
            out << "  (and " << verdict.revocationEntriesDropped
                << " certificates of abandoned paths; the trace lists them)\n";
    }
    if (verdict.identity)
        writeIdentityText(*verdict.identity, out);
    if (verdict.extKeyUsage) {
        const ORVExtKeyUsageResult& e = *verdict.extKeyUsage;
        std::string purposes;
        for (const auto& p : e.purposes)
            purposes += (purposes.empty() ? "" : ", ") + p;
        out << "extended key usage: --check-eku " << e.role << ": "
            << (!e.checked  ? "not checked (no valid path)"
                : e.allowed ? "allowed"
                            : "not allowed")
            << " (" << (e.present ? "the certificate lists " + purposes : "no extension") << ")\n";
    }
    if (!verdict.orderHint.empty())
        out << "hint: " << verdict.orderHint << "\n";
}
