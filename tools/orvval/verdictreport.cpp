#include "verdictreport.h"

#include "asntext.h"
#include "asnutility.h"
#include "orvexception.h"
#include "orvutility.h"
#include "reportrender.h"

void ORVVerdict::readRevocation(const ORVVALMethod::OBJECT& method) {
    revocationUndetermined = method.isRevocationUndetermined();
    revocationUndeterminedDetails = method.getRevocationUndeterminedDetails().str();
}

namespace {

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

} // namespace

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
    if (verdict.identity)
        root.add("identity", identityNode(*verdict.identity));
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
    if (verdict.revocationUndetermined) {
        // One line per certificate: the validator appends an entry, each starting with the
        // issuer's name, for every certificate whose status it could not determine.
        static const std::string kEntryStart = "[IssuerName=]";
        out << "revocation undetermined:\n";
        const std::string& details = verdict.revocationUndeterminedDetails;
        size_t start = 0;
        while (start < details.size()) {
            size_t next = details.find(kEntryStart, start + 1);
            if (next == std::string::npos)
                next = details.size();
            out << "  " << ORVTextRenderer::escape(details.substr(start, next - start)) << "\n";
            start = next;
        }
    }
    if (verdict.identity)
        writeIdentityText(*verdict.identity, out);
}
