/*
 * Prints a report tree as indented text or as JSON. The text side builds a vector of lines from
 * the leaves upwards, each level prefixing the lines of the level below, and write adds the outer
 * indent. The JSON side writes straight to the stream while it walks the tree, with the sign of
 * the indent choosing between the indented and the one-line form. Each side has its own escaping:
 * escape keeps a value on one line, quote also replaces bytes that are not UTF-8.
 */
#include "reportrender.h"

#include <cstdint>
#include <cstdio>

namespace {

// Tells whether a node fits on the line of its key. An empty composite does, and shows as
// "(none)"; a footer forces the block form, as inlineText would lose it.
bool isInline(const ORVReportNode& n) {
    return n.isScalar() || n.hasSummary() || (n.children().empty() && n.footer().empty());
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8SequenceLength(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t len;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms and F5 upwards only values beyond U+10FFFF, so
    // these fall through to 0, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is refused before the loop could read past it.
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

std::string ORVTextRenderer::escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass for a control
    // character. Such bytes are copied unchanged, and a backslash is not doubled.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ORVTextRenderer::inlineText(const ORVReportNode& n) {
    if (n.hasSummary())
        return escape(n.summary());
    switch (n.kind()) {
    case ORVReportNode::Kind::Null:
        return "(none)";
    case ORVReportNode::Kind::Boolean:
        return n.booleanValue() ? "true" : "false";
    case ORVReportNode::Kind::Integer:
        return std::to_string(n.integerValue());
    case ORVReportNode::Kind::String:
        // The quotes tell an empty string from a null, which prints "(none)".
        return n.text().empty() ? "\"\"" : escape(n.text());
    default:
        return "(none)";
    }
}

std::vector<std::string> ORVTextRenderer::lines(const ORVReportNode& node) {
    std::vector<std::string> out;
    if (isInline(node)) {
        out.push_back(inlineText(node));
        return out;
    }
    const bool isList = node.kind() == ORVReportNode::Kind::List;
    for (const auto& child : node.children()) {
        if (isList) {
            if (isInline(child)) {
                out.push_back("- " + inlineText(child));
                continue;
            }
            // The dash goes before the item's first line and two spaces before the others, which
            // lines up its fields: an object with a = 1 and b = 2 gives "- a: 1" and "  b: 2".
            std::vector<std::string> sub = lines(child);
            for (size_t i = 0; i < sub.size(); ++i)
                out.push_back((i ? "  " : "- ") + sub[i]);
        } else if (isInline(child)) {
            out.push_back(escape(child.key()) + ": " + inlineText(child));
        } else {
            out.push_back(escape(child.key()) + ":");
            for (const auto& l : lines(child))
                out.push_back("  " + l);
        }
    }
    if (!node.footer().empty())
        out.push_back(escape(node.footer()));
    return out;
}

void ORVTextRenderer::write(const ORVReportNode& node, std::ostream& out, int indent) {
    // The indent must not be negative here, unlike in writeNode: the cast would turn it into a
    // huge length.
    const std::string pad(static_cast<size_t>(indent), ' ');
    for (const auto& l : lines(node))
        out << pad << l << '\n';
}

std::string ORVJsonRenderer::quote(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // JSON demands the escape below 0x20 only; DEL is escaped as well. The six characters
            // and the terminating zero fit the buffer.
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// The indent is the column of the closing bracket, with children two further in. The opening
// bracket gets no padding because the caller has already placed it, after a key for instance.
void ORVJsonRenderer::writeNode(const ORVReportNode& n, std::ostream& out, int indent) {
    switch (n.kind()) {
    case ORVReportNode::Kind::Null:
        out << "null";
        return;
    case ORVReportNode::Kind::Boolean:
        out << (n.booleanValue() ? "true" : "false");
        return;
    case ORVReportNode::Kind::Integer:
        out << n.integerValue();
        return;
    case ORVReportNode::Kind::String:
        out << quote(n.text());
        return;
    case ORVReportNode::Kind::Object:
    case ORVReportNode::Kind::List:
        break;
    }
    const bool isObject = n.kind() == ORVReportNode::Kind::Object;
    const char open = isObject ? '{' : '[';
    const char close = isObject ? '}' : ']';
    if (n.children().empty()) {
        out << open << close;
        return;
    }
    // A negative indent is the compact form: no line ends, no padding.
    const bool compact = indent < 0;
    const std::string pad(compact ? 0 : static_cast<size_t>(indent + 2), ' ');
    out << open << (compact ? "" : "\n");
    bool first = true;
    for (const auto& c : n.children()) {
        if (!first)
            out << (compact ? "," : ",\n");
        first = false;
        out << pad;
        if (isObject)
            out << quote(c.key()) << (compact ? ":" : ": ");
        // The compact form hands the negative indent on unchanged; adding 2 to -1 would give 1 and
        // switch the children to the indented form.
        writeNode(c, out, compact ? indent : indent + 2);
    }
    if (compact)
        out << close;
    else
        out << '\n' << std::string(static_cast<size_t>(indent), ' ') << close;
}

void ORVJsonRenderer::write(const ORVReportNode& node, std::ostream& out) {
    writeNode(node, out, 0);
    out << '\n';
}

void ORVJsonRenderer::writeLine(const ORVReportNode& node, std::ostream& out) {
    writeNode(node, out, -1);
    out << '\n';
}
