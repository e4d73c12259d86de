/*
 * Turns the outcome of a certificate validation call into a verdict, and renders that verdict
 * either as a tree of report nodes for JSON or as lines of text. Data flows one way:
 * readRevocation fills the verdict from the validator's method object, keepPathRevocationEntries
 * and explainRevocation refine what it stored, and describe and writeText then read the finished
 * verdict without changing it. The refining steps depend on the stored report, so they have to
 * come after readRevocation. The helpers in the unnamed namespace give enum values, serials and
 * certificates their wording, and several serve both output forms.
 */
#include "verdictreport.h"

#include <algorithm>
#include <set>

#include "asntext.h"
#include "asnutility.h"
#include "orvexception.h"
#include "orvutility.h"
#include "orvvalerrors.h"
#include "reportrender.h"

// Needs status and pluginStatus to be set beforehand, because they decide at the end whether a
// failure or a dead end is looked for. The path member is not touched here.
void ORVVerdict::readRevocation(const ORVVALMethod::OBJECT& method) {
    revocationUndetermined = method.isRevocationUndetermined();
    revocationUndeterminedDetails = method.getRevocationUndeterminedDetails().str();
    searchBoundReached = method.getSearchBoundReached();
    searchWork = method.getSearchWork();
    // The last OCSP status means something only if a responder may have been asked, through a
    // configured URL or through the certificate's AIA extension. A fresh verdict keeps ocspStatus
    // empty in the other case, and both output forms then leave the OCSP status out.
    if (method.getOCSPResponderURL().getLength() != 0 || method.isOCSPUseAIA())
        ocspStatus = method.getLastOCSPStatus();
    // Cleared first so that reading a second call into the same verdict does not pile up sources.
    // The texts built here are what explainRevocation later lists as tried, and it compares them
    // as whole strings to avoid duplicates.
    revocationSources.clear();
    for (const ORVDataSource* source : method.getCrlDSList())
        revocationSources.push_back("CRL source: " + source->describe().str());
    if (method.getOCSPResponderURL().getLength() != 0)
        revocationSources.push_back("OCSP responder " +
                                    std::string(method.getOCSPResponderURL().get().view()));
    cdpURLsDisabled = method.isCDPURLDisabled();
    // The verdict holds its own report, and everything below as well as the two refining methods
    // reads it from there, not from the method object.
    report = method.getVerdictReport();
    pathsTried = static_cast<size_t>(report.pathsTried);
    dataSourceProblems = report.dataSourceFailures;
    // Both are emptied before the early return, so a verdict that is reused for an accepted
    // certificate does not show the refusal of an earlier call.
    failure.reset();
    deadEnd.reset();
    // Without a pluginStatus only status counts. If the plug-in accepted but the host policy
    // refused, status is not 0 and the code goes on, but it still records something only if the
    // report names a failed certificate or a dead end.
    if (status == 0 && pluginStatus.value_or(0) == 0)
        return;
    // A named failed certificate takes precedence over a dead end, so at most one of failure and
    // deadEnd is set. Both output forms rely on that with their if and else-if pairs.
    if (const ORVVALMethod::VerdictReport::Certificate* failed = report.failedCertificate()) {
        ORVFailedCertificate f;
        f.position = report.failedPosition;
        f.pathLength = report.path.size();
        f.certificate = *failed;
        // failedPosition counts from 1 and the vector from 0, so the certificate above position p
        // sits at index p - 2. For position 3 that is path[1], the second certificate; for
        // position 1, the anchor, the index is held at 0 and the anchor is named as its own
        // issuer.
        f.issuer = report.path[report.failedPosition > 1 ? report.failedPosition - 2 : 0];
        f.status = report.failedStatus;
        failure = std::move(f);
    } else if (report.deadEnd) {
        deadEnd = report.deadEndCertificate;
    }
}

namespace {

// What a search cut short by each bound leaves open, for the text form.
const char* boundMeaning(ORVVALMethod::SearchBound bound) {
    // The switch has no default, and NONE leaves it for the empty string at the end. Both callers
    // test for NONE first, so the empty text does not reach the output.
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
    // A serial number that cannot be rendered must not cost the user the rest of the report, so
    // the exception is turned into a text that stands in the serial's place.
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
    // The key is left out if no comparison was made, so that a reader of the JSON cannot take "not
    // checked" for "does not match".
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
    // EMAIL leaves the switch and shares the return at the end, which gives the function a result
    // on each path through it.
    case ORVReferenceIdentity::Type::EMAIL:
        break;
    }
    return "e-mail addresses";
}

void writeIdentityText(const ORVIdentityResult& id, std::ostream& out) {
    const char* type = pluralName(id.reference.type());
    // The reference text and the names below pass through escape because they come from the
    // command line or from the certificate. Without a check the line says so and makes no
    // statement about a match.
    out << "identity: " << id.option << " " << ORVTextRenderer::escape(id.reference.text()) << ": "
        << (!id.checked  ? "not checked (no valid path)"
            : id.matched ? "matches"
                         : "does not match")
        << "\n";
    // Without a readable subjectAltName there is no list to print, and the early return keeps this
    // case apart from an extension that is present but holds no name of interest, which prints
    // "none" alone.
    if (!id.presented.hasSubjectAltName) {
        out << "presented " << type << ": none (no readable subjectAltName)\n";
        return;
    }
    out << "presented " << type << ":" << (id.presented.names.empty() ? " none" : "") << "\n";
    for (const auto& name : id.presented.names)
        out << "  " << ORVTextRenderer::escape(name) << "\n";
}

std::string serialText(const ORVVALMethod::VerdictReport::Certificate& certificate) {
    return ORVAsnText::integerHex(ORVASNCBuffer(certificate.serial()));
}

// The validator appends one undetermined-revocation entry per certificate, each starting with
// the issuer's name.
const std::string kEntryStart = "[IssuerName=]";

// Cuts the details at each start marker, and no character is lost: text before a first marker
// would become an entry of its own. Empty details give an empty list. For
// "[IssuerName=]a[IssuerName=]b", 28 characters long, the first search finds 14 and yields
// characters 0 to 13; the next finds nothing, so the end at 28 closes the second entry.
std::vector<std::string> revocationEntries(const std::string& details) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < details.size()) {
        // Searching from start + 1 steps over the marker that opens the current entry. Searching
        // from start would find that same marker again, giving an empty entry and a loop that
        // never advances.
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
    // The labels and their order have to agree with the validator's text character for character,
    // since keepPathRevocationEntries compares the key with the end of an entry. A change here
    // alone would make it drop the entries of the path as well.
    return "[Serial#=]" + serialHex + "[SubjectName=]" + subject;
}

ORVReportNode certificateNode(const ORVVALMethod::VerdictReport::Certificate& c) {
    ORVReportNode n = ORVReportNode::object();
    n.add("subject", c.subject());
    n.add("serial", serialText(c));
    return n;
}

const char* sourceName(ORVVALMethod::VerdictReport::RevocationSource source) {
    switch (source) {
    case ORVVALMethod::VerdictReport::RevocationSource::OCSP:
        return "ocsp";
    case ORVVALMethod::VerdictReport::RevocationSource::CRL:
        return "crl";
    case ORVVALMethod::VerdictReport::RevocationSource::NONE:
        break;
    }
    return "none";
}

const char* problemName(ORVVALMethod::VerdictReport::RevocationProblem problem) {
    using P = ORVVALMethod::VerdictReport::RevocationProblem;
    switch (problem) {
    case P::NO_CRL_FOUND:
        return "no CRL found";
    case P::CRL_STALE:
        return "CRL stale";
    case P::CRL_REJECTED:
        return "CRL rejected";
    case P::SCOPE_NOT_COVERING:
        return "CRL scope not covering";
    case P::REASONS_NOT_COVERED:
        return "reasons not covered";
    case P::FETCH_FAILED:
        return "fetch failed";
    case P::NETWORK_BUDGET_SPENT:
        return "network budget spent";
    case P::RESPONDER_NOT_AUTHORISED:
        return "responder not authorised";
    // OCSP_FAILED shares the final return, which is also what a problem value not listed above
    // would be reported as. A new problem therefore needs its own case to get its own wording.
    case P::OCSP_FAILED:
        break;
    }
    return "OCSP failed";
}

// The revocation outcome of each certificate of a reported path, for the JSON form.
ORVReportNode revocationNode(const std::vector<ORVVALMethod::VerdictReport::Revocation>& list) {
    ORVReportNode out = ORVReportNode::list();
    // Certificates that were not checked or whose status was determined are listed too, with flags
    // that say so. explainRevocation, by contrast, picks out only those that were checked and
    // stayed undetermined.
    for (const auto& r : list) {
        ORVReportNode n = certificateNode(r.certificate);
        n.add("position", ORVReportNode::integer(static_cast<int64_t>(r.certificate.position)));
        n.add("checked", ORVReportNode::boolean(r.checked));
        n.add("determined", ORVReportNode::boolean(r.determined));
        n.add("source", sourceName(r.source));
        n.add("remembered", ORVReportNode::boolean(r.remembered));
        n.add("status", ORVReportNode::integer(r.status));
        ORVReportNode issues = ORVReportNode::list();
        for (const auto& i : r.issues) {
            ORVReportNode issue = ORVReportNode::object();
            issue.add("problem", problemName(i.problem));
            issue.add("text", i.text);
            issues.append(std::move(issue));
        }
        n.add("issues", std::move(issues));
        out.append(std::move(n));
    }
    return out;
}

// An OCSP responder certificate's validation, for the JSON form: its path and, when refused,
// the certificate and check that failed.
ORVReportNode responderNode(const ORVVALMethod::VerdictReport& r) {
    ORVReportNode n = ORVReportNode::object();
    ORVReportNode path = ORVReportNode::list();
    for (const auto& c : r.path)
        path.append(certificateNode(c));
    n.add("path", std::move(path));
    n.add("pathsTried", ORVReportNode::integer(static_cast<int64_t>(r.pathsTried)));
    // The failure object has two shapes. A certificate that failed a check brings position, check
    // and status; a dead end brings issuerNotFound with the name that was looked for. A responder
    // with neither gets no failure key, and readers can tell the cases apart by these keys.
    if (const auto* failed = r.failedCertificate()) {
        ORVReportNode f = certificateNode(*failed);
        f.add("position", ORVReportNode::integer(static_cast<int64_t>(r.failedPosition)));
        f.add("check", ORVVerdictReport::checkName(r.failedStatus));
        f.add("status", ORVReportNode::integer(r.failedStatus));
        n.add("failure", std::move(f));
    } else if (r.deadEnd) {
        ORVReportNode f = certificateNode(r.deadEndCertificate);
        f.add("issuerNotFound", r.deadEndCertificate.issuer());
        n.add("failure", std::move(f));
    }
    return n;
}

// "[Serial#=]<hex>[SubjectName=]<name>" of a reported certificate, as the details write it.
std::string entryKey(const ORVVALMethod::VerdictReport::Certificate& c) {
    // The serial goes through binaryToHexString, as it does for the path certificates in
    // keepPathRevocationEntries, and not through the integerHex used for display. Both kinds of
    // key have to be built alike to match the same details text.
    return entryKey(ORVUtility::binaryToHexString(ORVASNCBuffer(c.serial())).str(), c.subject());
}

} // namespace

// Builds one key for each certificate of the path and keeps the entries that end in one of them.
// It relies on the details and the report from readRevocation and on path, status and
// pluginStatus. Run it once per reading: a second run would see only the kept entries and set the
// count of dropped ones back to 0.
void ORVVerdict::keepPathRevocationEntries() {
    // A valid verdict without its path (none was asked for) keeps every entry.
    if (revocationUndeterminedDetails.empty() || (!path && pluginStatus.value_or(status) == 0))
        return;
    std::vector<std::string> keys;
    // The report's path comes first because it exists for refused certificates as well; the
    // returned path is used only if the report has none. With neither, there are no keys, so a
    // refusal keeps no entry and the distinct ones are merely counted.
    if (!report.path.empty()) {
        for (const auto& c : report.path)
            keys.push_back(entryKey(c));
    } else if (path) {
        for (size_t i = 0; i < path->size(); ++i) {
            const ORVASNx509Certificate& c = *(*path)[i];
            ORVASNCBuffer serial;
            // A certificate whose serial cannot be read gets no key, so an entry about it counts
            // as off the path.
            if (c.tbsCertificate.serialNumber.get_bytes(serial) != 0)
                continue;
            std::string subject;
            try {
                subject = ORVAsnText::name(c.tbsCertificate.subject);
            } catch (const ORVException&) {
                // Stands in for a subject that cannot be rendered, so the certificate still gets a
                // key. An entry matches it only if the details carry this same text after the same
                // serial.
                subject = "(Undecipherable)";
            }
            keys.push_back(entryKey(ORVUtility::binaryToHexString(serial).str(), subject));
        }
    }
    // Each certificate once: a later path through the same certificate repeats its entry.
    std::string kept;
    std::set<std::string> seen;
    size_t dropped = 0;
    for (const auto& entry : revocationEntries(revocationUndeterminedDetails)) {
        // A repeated entry is skipped before the path test, so it is neither kept twice nor
        // counted twice. An entry that occurs three times for a certificate off the path adds 1 to
        // dropped.
        if (!seen.insert(entry).second)
            continue;
        bool onPath = false;
        // Only the end of the entry is compared, so the subject must match up to its last
        // character: a key for "CN=a" does not match an entry ending in "CN=ab". The size test has
        // to come first, because the unsigned subtraction would wrap for an entry shorter than the
        // key. With an entry of 60 characters and a key of 40, the comparison starts at 20.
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

// Draws on the report, revocationSources, cdpURLsDisabled and ocspStatus, all of which
// readRevocation sets. The list is rebuilt from scratch, so calling it again does not duplicate
// certificates.
void ORVVerdict::explainRevocation() {
    undeterminedCertificates.clear();
    for (const auto& r : report.revocation) {
        if (!r.checked || r.determined)
            continue;
        ORVUndeterminedCertificate c;
        c.subject = r.certificate.subject();
        c.serial = serialText(r.certificate);
        c.issuer = r.certificate.issuer();
        // The configured sources go first, and the ones the validator reached for follow in their
        // own order unless already present. With A configured and A, B tried, the list becomes A,
        // B.
        c.sourcesTried = revocationSources;
        for (const auto& t : r.sourcesTried)
            if (std::find(c.sourcesTried.begin(), c.sourcesTried.end(), t) == c.sourcesTried.end())
                c.sourcesTried.push_back(t);
        // The note about distribution points is added only to a missing CRL, and only if fetching
        // them was switched off, because that setting may explain why no CRL was found. Other
        // problems keep the validator's text unchanged.
        for (const auto& issue : r.issues)
            c.reasons.push_back(
                issue.problem == ORVVALMethod::VerdictReport::RevocationProblem::NO_CRL_FOUND &&
                        cdpURLsDisabled
                    ? issue.text + " (distribution points are not fetched: --no-cdp-urls)"
                    : issue.text);
        if (c.reasons.empty()) {
            // Nothing failed on the way: OCSP was asked and nothing answered.
            if (ocspStatus)
                c.reasons.push_back("OCSP gave no answer (last OCSP status: " +
                                    ORVAsnText::errorText(*ocspStatus) + ")");
            else
                c.reasons.push_back("no revocation source gave an answer");
        }
        // Keeps the list from being empty, so that the text form prints at least one "tried:" line
        // for the certificate.
        if (c.sourcesTried.empty())
            c.sourcesTried.push_back("none");
        undeterminedCertificates.push_back(std::move(c));
    }
}

// Maps many statuses onto a few check names, which both output forms use for failures. A status
// without a case of its own is reported as "validation", so a newly added status still gets a
// readable name, but a specific one only once it is listed here.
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
    // The certificate is encoded to DER again from its decoded structure. The result goes through
    // check before the buffer is used, so a failed encoding ends in an exception and not in a PEM
    // block with incomplete content.
    ORVAsnText::check(ORVASNUtility::getDEREncoding(certificate, der), "a certificate");
    return ORVASNUtility::encodePEM(der.get(), "CERTIFICATE");
}

std::string ORVVerdictReport::pem(const ORVASNCertificateContainer& path) {
    // The blocks follow the order of the container, and an empty path gives an empty string. An
    // exception for one certificate abandons the whole text.
    std::string text;
    for (size_t i = 0; i < path.size(); ++i)
        text += pem(*path[i]);
    return text;
}

// Some keys are present in each result and others only if the verdict has something to say, so
// readers must treat the latter as optional. With withPem set, an exception from pem passes on to
// the caller.
ORVReportNode ORVVerdictReport::describe(const std::string& command, const ORVVerdict& verdict,
                                         bool withPem) {
    ORVReportNode root = ORVReportNode::object();
    root.add("command", command);
    root.add("status", ORVReportNode::integer(verdict.status));
    root.add("name", ORVUtility::getErrorName(verdict.status).str());
    root.add("text", ORVUtility::getErrorString(verdict.status).str());
    // Falls back to the verdict's status if the host policy changed nothing, so the key can be
    // read without a test for its presence. The text form prints its plug-in line only if the two
    // were kept apart.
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
        // Joins the reasons into one string with a separator before each one but the first: "a"
        // and "b" become "a; b".
        for (const auto& r : c.reasons)
            reason += (reason.empty() ? "" : "; ") + r;
        n.add("reason", reason);
        undetermined.append(std::move(n));
    }
    root.add("revocationUndeterminedCertificates", std::move(undetermined));
    // The key is written in both cases, with a default-constructed node standing for null, so that
    // "no bound reached" is an explicit answer and not a missing key.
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
    // Both branches write under the same key "failure". The first names the failed check with
    // position and issuer; the second has issuerNotFound instead, because no certificate was found
    // to act as issuer.
    if (verdict.failure) {
        const ORVFailedCertificate& f = *verdict.failure;
        const int32_t status = f.status;
        ORVReportNode n = ORVReportNode::object();
        n.add("position", ORVReportNode::integer(static_cast<int64_t>(f.position)));
        n.add("pathLength", ORVReportNode::integer(static_cast<int64_t>(f.pathLength)));
        n.add("subject", f.certificate.subject());
        n.add("serial", serialText(f.certificate));
        n.add("check", ORVVerdictReport::checkName(status));
        n.add("status", ORVReportNode::integer(status));
        n.add("name", ORVUtility::getErrorName(status).str());
        n.add("text", ORVUtility::getErrorString(status).str());
        n.add("issuer", certificateNode(f.issuer));
        root.add("failure", std::move(n));
    } else if (verdict.deadEnd) {
        // A dead end carries no status of its own, unlike a failed certificate, so the plug-in's
        // status is used. The verdict's status would be the wrong one to explain the search if the
        // host policy had replaced it.
        const int32_t status = verdict.pluginStatus.value_or(verdict.status);
        ORVReportNode n = ORVReportNode::object();
        n.add("subject", verdict.deadEnd->subject());
        n.add("serial", serialText(*verdict.deadEnd));
        n.add("check", ORVVerdictReport::checkName(status));
        n.add("status", ORVReportNode::integer(status));
        n.add("name", ORVUtility::getErrorName(status).str());
        n.add("text", ORVUtility::getErrorString(status).str());
        n.add("issuerNotFound", verdict.deadEnd->issuer());
        root.add("failure", std::move(n));
    }
    // Gives the bound once more as a readable sentence, beside the bare name under
    // searchBoundReached. This key exists only if a bound was reached.
    if (verdict.searchBoundReached != ORVVALMethod::SearchBound::NONE) {
        ORVReportNode bounds = ORVReportNode::list();
        bounds.append(
            ORVReportNode::string(std::string("Search bound reached: ") +
                                  ORVVALMethod::searchBoundName(verdict.searchBoundReached) + " (" +
                                  boundMeaning(verdict.searchBoundReached) + ")"));
        root.add("searchBounds", std::move(bounds));
    }
    if (!verdict.report.revocation.empty())
        root.add("revocation", revocationNode(verdict.report.revocation));
    if (!verdict.report.responders.empty()) {
        ORVReportNode responders = ORVReportNode::list();
        for (const auto& r : verdict.report.responders)
            responders.append(responderNode(r));
        root.add("ocspResponders", std::move(responders));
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
        // As with the identity, the answer is given only if the check took place; the presence of
        // the extension and its purposes are reported either way.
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
    // Explains why the host overruled the plug-in, trying the causes in order: an identity that
    // was checked and did not match, then a key usage that was checked and not allowed. Whatever
    // remains is put down to --revocation-required, so a new host policy that sets pluginStatus
    // needs its own branch ahead of that last one.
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
            // Numbering starts at 1 with the trust anchor, the same way failure positions are
            // counted.
            out << "  " << i + 1 << ". "
                << ORVTextRenderer::escape(ORVAsnText::name(c.tbsCertificate.subject)) << "\n"
                << "     serial: " << serialText(c) << "\n";
        }
    }
    if (verdict.ocspStatus)
        out << "ocsp: " << *verdict.ocspStatus << " " << ORVAsnText::errorText(*verdict.ocspStatus)
            << "\n";
    if (verdict.failure) {
        const ORVFailedCertificate& f = *verdict.failure;
        const int32_t status = f.status;
        // A signature mismatch at position 2 of a path of three reads "failed: the signature check
        // of certificate 2 of 3:", followed by the subject and serial.
        out << "failed: the " << ORVVerdictReport::checkName(status) << " check of certificate "
            << f.position << " of " << f.pathLength << ": "
            << ORVTextRenderer::escape(f.certificate.subject()) << ", serial "
            << serialText(f.certificate) << "\n";
        // The status of that check, where a later step of the search changed the verdict's.
        if (status != verdict.pluginStatus.value_or(verdict.status))
            out << "  status: " << status << " " << ORVAsnText::errorText(status) << "\n";
        out << "  issuer: " << ORVTextRenderer::escape(f.issuer.subject()) << ", serial "
            << serialText(f.issuer) << "\n";
    } else if (verdict.deadEnd) {
        out << "failed: no issuer found for " << ORVTextRenderer::escape(verdict.deadEnd->subject())
            << ", serial " << serialText(*verdict.deadEnd) << "\n"
            << "  looked for: " << ORVTextRenderer::escape(verdict.deadEnd->issuer()) << "\n";
    }
    // Under the failure it belongs to; on its own line when no failure could be named.
    if (verdict.pluginStatus.value_or(verdict.status) != 0)
        out << (verdict.failure || verdict.deadEnd ? "  " : "")
            << "paths tried: " << verdict.pathsTried << "\n";
    if (verdict.searchBoundReached != ORVVALMethod::SearchBound::NONE)
        out << "search cut short: " << ORVVALMethod::searchBoundName(verdict.searchBoundReached)
            << " (" << boundMeaning(verdict.searchBoundReached)
            << "; a path may exist that was not tried)\n";
    // OCSP responder certificates that did not validate, each with where it failed: the
    // response they signed was not used.
    for (const auto& r : verdict.report.responders) {
        // A responder with no failed certificate prints nothing here, unless its search reached a
        // dead end and its report holds no path.
        if (const auto* failed = r.failedCertificate())
            out << "ocsp responder refused: the " << ORVVerdictReport::checkName(r.failedStatus)
                << " check of certificate " << r.failedPosition << " of " << r.path.size() << ": "
                << ORVTextRenderer::escape(failed->subject()) << ", serial " << serialText(*failed)
                << "\n";
        else if (r.deadEnd && r.path.empty())
            out << "ocsp responder refused: no issuer found for "
                << ORVTextRenderer::escape(r.deadEndCertificate.subject()) << ", serial "
                << serialText(r.deadEndCertificate) << "\n";
    }
    for (const auto& p : verdict.dataSourceProblems)
        out << "data source failed: " << ORVTextRenderer::escape(p) << "\n";
    // The flag comes from readRevocation but the list from explainRevocation. If the latter has
    // not run, the heading is printed with no certificates beneath it.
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
        // The count is set by keepPathRevocationEntries and covers distinct entries, not their
        // repetitions. At 0 the line is left out.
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
        // The verdict on the role and the extension's content are printed independently, so a
        // certificate without the extension can show "allowed" together with "no extension". The
        // joined purposes appear only if the extension is present.
        out << "extended key usage: --check-eku " << e.role << ": "
            << (!e.checked  ? "not checked (no valid path)"
                : e.allowed ? "allowed"
                            : "not allowed")
            << " (" << (e.present ? "the certificate lists " + purposes : "no extension") << ")\n";
    }
    if (!verdict.orderHint.empty())
        out << "hint: " << verdict.orderHint << "\n";
}
