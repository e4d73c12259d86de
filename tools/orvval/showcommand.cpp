/*
 * Prints the decoded contents of the files named on the command line, as text or as JSON. Each
 * file is read whole, and the loader then hands its objects one at a time to a callback, which
 * builds a report tree and writes it at once. Reports go to the output stream and complaints to
 * the error stream, though JSON output also records errors and skipped blocks as objects. A bad
 * file or object does not keep the following ones from being shown; it raises the exit status
 * instead.
 */
#include "showcommand.h"

#include <optional>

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
           "Prints each certificate and CRL in FILE (DER, or PEM with any number of blocks; '-' "
           "for\n"
           "standard input) as the toolkit decodes it: names, validity, keys, every extension\n"
           "and a certificate's SHA-256 and SHA-1 fingerprints. With several\n"
           "files each starts with a \"file: FILE\" line (with --json: one object per line).\n"
           "Exit status 0, or 2 when a file cannot be read or holds an undecodable object.\n"
           "\nOptions:\n" +
           m_options.describe();
}

namespace {

// A code of 0 means there is no toolkit error to look up, so the node then holds just the message.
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

// The JSON document of one file, {"file": ..., "objects": [...]}, written one object at a
// time: the same bytes ORVJsonRenderer writes for the whole tree, without holding it.
class JsonFileWriter {
public:
    // Leaves the objects array open: the output is complete JSON only after finish() has been
    // called once, following any calls of add().
    JsonFileWriter(const std::string& file, std::ostream& out, bool oneLine)
        : m_out(out), m_oneLine(oneLine) {
        m_out << (oneLine ? "{" : "{\n  ") << ORVJsonRenderer::quote("file")
              << (oneLine ? ":" : ": ") << ORVJsonRenderer::quote(file) << (oneLine ? "," : ",\n  ")
              << ORVJsonRenderer::quote("objects") << (oneLine ? ":[" : ": [");
    }

    // The separator is written before an object because the writer cannot know whether another
    // will follow. The first object gets no comma, so two objects on one line come out as [a,b].
    void add(const ORVReportNode& object) {
        if (m_oneLine)
            m_out << (m_count ? "," : "");
        else
            m_out << (m_count ? ",\n    " : "\n    ");
        // The 4 matches the four spaces just written before the object, so that its inner lines
        // and closing brace line up.
        ORVJsonRenderer::writeNested(object, m_out, m_oneLine ? -1 : 4);
        ++m_count;
    }

    // An array without objects closes directly as []; otherwise the indented form puts the bracket
    // on a line of its own.
    void finish() {
        if (m_oneLine)
            m_out << "]}\n";
        else
            m_out << (m_count ? "\n  ]\n}\n" : "]\n}\n");
    }

private:
    std::ostream& m_out;
    bool m_oneLine;
    size_t m_count = 0;
};

// One object of the file as JSON: what it is, where it was, and its fields.
ORVReportNode jsonObject(const char* type, const ORVLoadedItem& item, ORVReportNode body) {
    ORVReportNode n = ORVReportNode::object();
    n.add("type", type);
    n.add("source", item.location());
    if (!item.label.empty())
        n.add("label", item.label);
    // The report's fields are placed beside type and source, not nested under a key of their own.
    // A skipped item has an empty body and adds nothing here.
    for (const auto& field : body.children())
        n.add(field.key(), field);
    return n;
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
    if (ORVInputFile::countStandardInput(files) > 1)
        throw ORVUsageError("'-' (standard input) is given more than once: it can be read once");
    const bool several = files.size() > 1;
    int status = ORV_EXIT_OK;
    for (const auto& file : files) {
        // Written before the file is read, so a file that cannot be read still has its heading. In
        // JSON the name is part of the file's object.
        if (several && !options.has("--json"))
            io.out << "file: " << ORVTextRenderer::escape(file) << "\n";
        // The highest status wins: for a good, a bad and another good file all three are shown and
        // the result is the bad one's status.
        const int fileStatus = showFile(file, options.has("--json"), several, io);
        if (fileStatus > status)
            status = fileStatus;
    }
    return status;
}

int ORVShowCommand::showFile(const std::string& file, bool json, bool oneLine, ORVCommandIO& io) {
    const std::string prefix = "orvval show: " + file + ": ";

    ORVBuffer bytes;
    std::string problem;
    if (!ORVInputFile::read(file, bytes, problem)) {
        io.err << prefix << problem << "\n";
        if (json) {
            // Every file given has its object, this one saying why it has no contents.
            ORVReportNode n = ORVReportNode::object();
            n.add("file", file);
            n.add("error", problem);
            if (oneLine)
                ORVJsonRenderer::writeLine(n, io.out);
            else
                ORVJsonRenderer::write(n, io.out);
        }
        return ORV_EXIT_ERROR;
    }

    int status = ORV_EXIT_OK;
    size_t decoded = 0;
    std::vector<std::string> skipped;
    // Each object's report is written as soon as it is made and then dropped.
    std::optional<JsonFileWriter> jsonOut;
    // Whether the writer exists decides the format of each object in the callback below.
    if (json)
        jsonOut.emplace(file, io.out, oneLine);
    ORVObjectLoader::forEach(bytes.get(), [&](const ORVLoadedItem& item) {
        const char* type = nullptr;
        ORVReportNode body = ORVReportNode::object();
        switch (item.kind) {
        case ORVLoadedItem::Kind::Certificate:
            type = "certificate";
            body = ORVCertificateReport::describe(*item.certificate);
            break;
        case ORVLoadedItem::Kind::CRL:
            type = "crl";
            body = ORVCRLReport::describe(*item.crl);
            break;
        // Reported after the loop, because the wording and the exit status depend on whether the
        // file also holds something that decodes.
        case ORVLoadedItem::Kind::Skipped:
            type = "skipped";
            skipped.push_back(item.origin());
            break;
        case ORVLoadedItem::Kind::Error:
            type = "error";
            body.add("error", errorNode(item));
            // The origin is put in front only when the item has a non-zero block; otherwise the
            // file name in the prefix has to do.
            io.err << prefix << (item.block ? item.origin() + ": " : std::string()) << item.message
                   << "\n";
            status = ORV_EXIT_ERROR;
            break;
        }
        if (jsonOut) {
            jsonOut->add(jsonObject(type, item, std::move(body)));
        } else if (item.kind == ORVLoadedItem::Kind::Certificate ||
                   item.kind == ORVLoadedItem::Kind::CRL) {
            // Separates reports with a blank line; errors and skipped blocks print nothing here in
            // text mode, so they leave no gap.
            if (decoded != 0)
                io.out << "\n";
            io.out << (item.kind == ORVLoadedItem::Kind::CRL ? "CRL" : "certificate") << " ("
                   << item.location() << "):\n";
            ORVTextRenderer::write(body, io.out, 2);
        }
        if (item.kind == ORVLoadedItem::Kind::Certificate || item.kind == ORVLoadedItem::Kind::CRL)
            ++decoded;
    });
    if (jsonOut)
        jsonOut->finish();
    // A file with nothing but a private key block decodes nothing and is an error, reported in one
    // message that lists the block. A certificate beside that key gives status 0 and a note about
    // the key. If an object failed to decode, the status is already an error and its message is
    // out, so just the notes follow.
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
    return status;
}
