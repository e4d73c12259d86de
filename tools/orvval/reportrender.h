// The two forms of a report: indented "key: value" text for people, JSON for programs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "report.h"

// Text: one "key: value" line per scalar field; composite fields open an indented block;
// list items start with "- ". Control characters in values are shown as \xNN so that every
// value stays on its line.
class ORVTextRenderer {
public:
    // Writes the fields of node (an object or a list) indented by indent spaces.
    static void write(const ORVReportNode& node, std::ostream& out, int indent = 0);
    // The lines of a node, unindented.
    static std::vector<std::string> lines(const ORVReportNode& node);
    // The one-line form of a scalar (or a summarised composite).
    static std::string inlineText(const ORVReportNode& node);
    static std::string escape(const std::string& text);
};

// JSON (RFC 8259), indented by two spaces. Bytes that are not valid UTF-8 are written as
// U+FFFD, so the output is always valid JSON whatever a certificate holds.
class ORVJsonRenderer {
public:
    static void write(const ORVReportNode& node, std::ostream& out);
    // The same on one line, for output that holds one object per line.
    static void writeLine(const ORVReportNode& node, std::ostream& out);
    static std::string quote(const std::string& text);
    // Writes node as a value nested indent spaces deep in an indented document, or in the
    // one-line form when indent is negative, without a line end: for output written piece by
    // piece that must read as write or writeLine would have written it whole.
    static void writeNested(const ORVReportNode& node, std::ostream& out, int indent) {
        writeNode(node, out, indent);
    }

private:
    static void writeNode(const ORVReportNode& node, std::ostream& out, int indent);
};
