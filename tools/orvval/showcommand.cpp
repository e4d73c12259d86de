#include "showcommand.h"

#include "certreport.h"
#include "crlreport.h"
#include "inputfile.h"
#include "objectloader.h"
#include "orvutility.h"
#include "reportrender.h"

ORVShowCommand::ORVShowCommand() {
    m_options.flag("--json", "print one JSON object instead of text");
}

std::string ORVShowCommand::usage() const {
    return "Usage: orvval show FILE... [--json]\n\n"
           "Prints each certificate and CRL in FILE (DER, or PEM with any number of blocks) as\n"
           "the toolkit decodes it: names, validity, keys and every extension. With several\n"
           "files each starts with a \"file: FILE\" line (with --json: one object per line).\n"
           "Exit status 0, or 2 when a file cannot be read or holds an undecodable object.\n"
           "\nOptions:\n" +
           m_options.describe();
}

namespace {

ORVReportNode errorNode(const ORVLoadedItem& item) {
    ORVReportNode e = ORVReportNode::object();
    if (item.code != 0) {
        e.add("code", ORVReportNode::integer(item.code));
        e.add("name", ORVUtility::getErrorName(item.code).str());
        e.add("text", ORVUtility::getErrorString(item.code).str());
    }
    e.add("message", item.message);
    return e;
}

// One object of the file as shown: what it is, where it was, and its fields.
struct ShownObject {
    std::string type; // "certificate", "crl", "skipped", "error"
    std::string source;
    std::string label; // PEM label, empty for DER
    ORVReportNode body = ORVReportNode::object();
};

void writeJson(const std::string& file, const std::vector<ShownObject>& shown, std::ostream& out,
               bool oneLine) {
    ORVReportNode objects = ORVReportNode::list();
    for (const auto& s : shown) {
        ORVReportNode n = ORVReportNode::object();
        n.add("type", s.type);
        n.add("source", s.source);
        if (!s.label.empty())
            n.add("label", s.label);
        for (const auto& field : s.body.children())
            n.add(field.key(), field);
        objects.append(std::move(n));
    }
    ORVReportNode root = ORVReportNode::object();
    root.add("file", file);
    root.add("objects", std::move(objects));
    if (oneLine)
        ORVJsonRenderer::writeLine(root, out);
    else
        ORVJsonRenderer::write(root, out);
}

void writeText(const std::vector<ShownObject>& shown, std::ostream& out) {
    bool first = true;
    for (const auto& s : shown) {
        if (s.type != "certificate" && s.type != "crl")
            continue;
        if (!first)
            out << "\n";
        first = false;
        out << (s.type == "crl" ? "CRL" : "certificate") << " (" << s.source << "):\n";
        ORVTextRenderer::write(s.body, out, 2);
    }
}

} // namespace

int ORVShowCommand::run(const std::vector<std::string>& args, ORVCommandIO& io) {
    const ORVParsedOptions options = m_options.parse(args);
    if (options.helpRequested()) {
        io.out << usage();
        return ORV_EXIT_OK;
    }
    const auto& files = options.positionals();
    if (files.empty())
        throw ORVUsageError("missing FILE");
    const bool several = files.size() > 1;
    int status = ORV_EXIT_OK;
    for (const auto& file : files) {
        if (several && !options.has("--json"))
            io.out << "file: " << ORVTextRenderer::escape(file) << "\n";
        const int fileStatus = showFile(file, options.has("--json"), several, io);
        if (fileStatus > status)
            status = fileStatus;
    }
    return status;
}

int ORVShowCommand::showFile(const std::string& file, bool json, bool oneLine,
                             ORVCommandIO& io) {
    const std::string prefix = "orvval show: " + file + ": ";

    ORVBuffer bytes;
    std::string problem;
    if (!ORVInputFile::read(file, bytes, problem)) {
        io.err << prefix << problem << "\n";
        return ORV_EXIT_ERROR;
    }

    int status = ORV_EXIT_OK;
    size_t decoded = 0;
    std::vector<std::string> skipped;
    std::vector<ShownObject> shown;
    for (const auto& item : ORVObjectLoader::load(bytes.get())) {
        ShownObject s;
        s.source = item.location();
        s.label = item.label;
        switch (item.kind) {
        case ORVLoadedItem::Kind::Certificate:
            s.type = "certificate";
            s.body = ORVCertificateReport::describe(*item.certificate);
            ++decoded;
            break;
        case ORVLoadedItem::Kind::CRL:
            s.type = "crl";
            s.body = ORVCRLReport::describe(*item.crl);
            ++decoded;
            break;
        case ORVLoadedItem::Kind::Skipped:
            s.type = "skipped";
            skipped.push_back(item.origin());
            break;
        case ORVLoadedItem::Kind::Error:
            s.type = "error";
            s.body.add("error", errorNode(item));
            io.err << prefix << (item.block ? item.origin() + ": " : std::string()) << item.message
                   << "\n";
            status = ORV_EXIT_ERROR;
            break;
        }
        shown.push_back(std::move(s));
    }
    if (decoded == 0 && status == ORV_EXIT_OK) {
        std::string blocks;
        for (const auto& b : skipped)
            blocks += (blocks.empty() ? "" : ", ") + b;
        io.err << prefix << "holds no certificate or CRL (only " << blocks << ")\n";
        status = ORV_EXIT_ERROR;
    } else {
        for (const auto& b : skipped)
            io.err << prefix << b << ": skipped, not a certificate or CRL\n";
    }

    if (json)
        writeJson(file, shown, io.out, oneLine);
    else
        writeText(shown, io.out);
    return status;
}
