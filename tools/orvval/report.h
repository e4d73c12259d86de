// A document tree built by the subcommands and printed either as indented text or as JSON,
// so that both outputs always carry the same facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ORVReportNode {
public:
    enum class Kind { Null, Boolean, Integer, String, Object, List };

    ORVReportNode() = default;
    static ORVReportNode object() { return ORVReportNode(Kind::Object); }
    static ORVReportNode list() { return ORVReportNode(Kind::List); }
    static ORVReportNode string(std::string value);
    static ORVReportNode integer(int64_t value);
    static ORVReportNode boolean(bool value);

    // Appends a field to an object (keys keep their insertion order) and returns it; the
    // reference is valid until this node changes again.
    ORVReportNode& add(std::string key, ORVReportNode value);
    ORVReportNode& add(std::string key, std::string value) {
        return add(std::move(key), string(std::move(value)));
    }
    ORVReportNode& add(std::string key, const char* value) {
        return add(std::move(key), string(value));
    }
    // Appends an item to a list and returns it (valid until this node changes again).
    ORVReportNode& append(ORVReportNode value);
    ORVReportNode& append(std::string value) { return append(string(std::move(value))); }

    // A one-line form of a composite node for the text output (e.g. "1.2.3 (name)" for an
    // identifier object); the JSON output always shows the structure.
    ORVReportNode& setSummary(std::string text) {
        m_summary = std::move(text);
        m_hasSummary = true;
        return *this;
    }

    // A last line the text output writes after a list's items (e.g. "... 5 more").
    ORVReportNode& setFooter(std::string text) {
        m_footer = std::move(text);
        return *this;
    }

    Kind kind() const { return m_kind; }
    bool isScalar() const { return m_kind != Kind::Object && m_kind != Kind::List; }
    bool hasSummary() const { return m_hasSummary; }
    const std::string& summary() const { return m_summary; }
    const std::string& footer() const { return m_footer; }
    const std::string& key() const { return m_key; }
    const std::string& text() const { return m_text; }
    int64_t integerValue() const { return m_integer; }
    bool booleanValue() const { return m_boolean; }
    const std::vector<ORVReportNode>& children() const { return m_children; }
    // The field of an object with this key, or null.
    const ORVReportNode* find(const std::string& key) const;

private:
    explicit ORVReportNode(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Null;
    std::string m_key; // set when the node is a field of an object
    std::string m_text;
    int64_t m_integer = 0;
    bool m_boolean = false;
    std::string m_summary;
    bool m_hasSummary = false;
    std::string m_footer;
    std::vector<ORVReportNode> m_children;
};
