// The toolkit's trace records seen by a test: collected while a capture lives, with the
// queries the tests ask of them, and helpers over record texts. Header only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "orvtrace.h"

namespace orvtest {

// The trace records written while alive, of the selected components and levels. The trace is
// left as a program starts with it: disabled, everything selected, records to stderr.
class TraceCapture {
public:
    explicit TraceCapture(uint32_t levelMask = 0xFFFFFFFFu, uint32_t componentMask = 0xFFFFFFFFu) {
        trace().setCallbackSink([this](const ORVTraceRecord& r) { records.push_back(r); });
        trace().setComponentMask(componentMask);
        trace().setLevelMask(levelMask);
        trace().setEnabled(true);
    }
    ~TraceCapture() {
        trace().setEnabled(false);
        trace().setComponentMask(0xFFFFFFFFu);
        trace().setLevelMask(0xFFFFFFFFu);
        trace().setStderrSink();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The texts of all records, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r.text);
        return out;
    }
    // The texts of the records of one component and level, in order.
    std::vector<std::string> texts(uint32_t component, uint32_t level) const {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.component == component && r.level == level)
                out.push_back(r.text);
        return out;
    }
    // The records of one level whose text contains needle.
    std::vector<ORVTraceRecord> withText(const std::string& needle, uint32_t level) const {
        std::vector<ORVTraceRecord> out;
        for (const ORVTraceRecord& r : records)
            if (r.level == level && r.text.find(needle) != std::string::npos)
                out.push_back(r);
        return out;
    }
    // Index of the first record at or after from with this component, level and text, or -1.
    long find(uint32_t component, uint32_t level, const std::string& text, size_t from = 0) const {
        for (size_t i = from; i < records.size(); ++i)
            if (records[i].component == component && records[i].level == level &&
                records[i].text == text)
                return static_cast<long>(i);
        return -1;
    }
    bool has(uint32_t component, uint32_t level, const std::string& text) const {
        return find(component, level, text) >= 0;
    }
    bool hasSubstring(const std::string& part) const {
        return std::any_of(records.begin(), records.end(), [&](const ORVTraceRecord& r) {
            return r.text.find(part) != std::string::npos;
        });
    }

    std::vector<ORVTraceRecord> records;

private:
    static ORVTrace& trace() { return *ORVTrace::s_defaultTracePtr; }
};

// How many texts contain needle, or equal text.
inline size_t countContaining(const std::vector<std::string>& texts, const std::string& needle) {
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
        return t.find(needle) != std::string::npos;
    }));
}
inline size_t countEqual(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// The texts one to a bracketed line, for failure messages.
inline std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts)
        all += "[" + t + "]\n";
    return all;
}

} // namespace orvtest
