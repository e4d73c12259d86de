#include "verdictreport.h"

#include "asntext.h"
#include "asnutility.h"
#include "orvexception.h"
#include "orvutility.h"
#include "reportrender.h"

void ORVVerdict::readRevocation(const ORVVALMethod::OBJECT& method) {
    revocationUndetermined = method.isRevocationUndetermined();
    revocationUndeterminedDetails = method.getRevocationUndeterminedDetails().str();
    if (method.getOCSPResponderURL().getLength() != 0 || method.isOCSPUseAIA())
        ocspStatus = method.getLastOCSPStatus();
}

namespace {

std::string serialText(const ORVASNx509Certificate& certificate) {
    try {
        return ORVAsnText::integerHex(certificate.tbsCertificate.serialNumber);
    } catch (const ORVException& e) {
        return ORVAsnText::undecodable(e.getError());
    }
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
    if (verdict.ocspStatus) {
        ORVReportNode ocsp = ORVReportNode::object();
        ocsp.add("code", ORVReportNode::integer(*verdict.ocspStatus));
        ocsp.add("name", ORVUtility::getErrorName(*verdict.ocspStatus).str());
        ocsp.add("text", ORVUtility::getErrorString(*verdict.ocspStatus).str());
        root.add("ocspStatus", std::move(ocsp));
    }
    return root;
}

void ORVVerdictReport::writeText(const ORVVerdict& verdict, std::ostream& out) {
    out << statusLine(verdict.status) << "\n";
    if (verdict.pluginStatus)
        out << "plug-in status: " << *verdict.pluginStatus << " "
            << ORVAsnText::errorText(*verdict.pluginStatus)
            << " (--revocation-required refuses an undetermined revocation status)\n";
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
}
