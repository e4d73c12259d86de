/*
 * Builds the report tree by value: a parent owns its children in a vector, in insertion order.
 * add() and append() check the node's kind first, so a scalar never gains children.
 */
#include "report.h"

#include <stdexcept>

ORVReportNode ORVReportNode::string(std::string value) {
    ORVReportNode n(Kind::String);
    n.m_text = std::move(value);
    return n;
}

ORVReportNode ORVReportNode::integer(int64_t value) {
    ORVReportNode n(Kind::Integer);
    n.m_integer = value;
    return n;
}

ORVReportNode ORVReportNode::boolean(bool value) {
    ORVReportNode n(Kind::Boolean);
    n.m_boolean = value;
    return n;
}

// Duplicate keys are not checked for; find() returns the first match.
ORVReportNode& ORVReportNode::add(std::string key, ORVReportNode value) {
    if (m_kind != Kind::Object)
        throw std::logic_error("ORVReportNode::add on a non-object");
    value.m_key = std::move(key);
    m_children.push_back(std::move(value));
    return m_children.back();
}

ORVReportNode& ORVReportNode::append(ORVReportNode value) {
    if (m_kind != Kind::List)
        throw std::logic_error("ORVReportNode::append on a non-list");
    // A node taken from an object may still carry its field name, which a list item must not have.
    value.m_key.clear();
    m_children.push_back(std::move(value));
    return m_children.back();
}

const ORVReportNode* ORVReportNode::find(const std::string& key) const {
    if (m_kind != Kind::Object)
        return nullptr;
    for (const auto& c : m_children)
        if (c.m_key == key)
            return &c;
    return nullptr;
}
