// The process-wide trace: records filtered by an enabled flag, a component mask and a level
// mask, delivered to one sink the host chooses (a file, stderr or a callback).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

// One trace record as handed to a callback sink.
struct ORVTraceRecord {
    std::string file; // empty for exit records
    int line = 0;
    uint32_t component = 0;
    uint32_t level = 0;
    std::string text;
};

class ORVTrace {
public:
    static constexpr uint32_t LEVEL_ENTRY = 0x80000000u;
    static constexpr uint32_t LEVEL_EXIT = 0x40000000u;
    static constexpr uint32_t LEVEL_FAILURE = 1u;
    static constexpr uint32_t LEVEL_PROGRESS = 8u;
    static constexpr uint32_t COMPONENT_LOADER = 1u;
    static constexpr uint32_t COMPONENT_VALIDATOR = 16u;

    using Callback = std::function<void(const ORVTraceRecord&)>;

    // The process trace object; never null.
    static ORVTrace* s_defaultTracePtr;

    // Constant-initialisable, so the process object exists before any static constructor runs.
    constexpr ORVTrace() = default;
    ~ORVTrace();
    ORVTrace(const ORVTrace&) = delete;
    ORVTrace& operator=(const ORVTrace&) = delete;

    // The flag is tested first so that a disabled trace costs one load and one branch.
    bool isEnabled(uint32_t component, uint32_t level) const {
        return m_enabled.load(std::memory_order_relaxed) &&
               (component & m_componentMask.load(std::memory_order_relaxed)) != 0 &&
               (level & m_levelMask.load(std::memory_order_relaxed)) != 0;
    }
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }

    void setEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    void setComponentMask(uint32_t mask) { m_componentMask.store(mask, std::memory_order_relaxed); }
    void setLevelMask(uint32_t mask) { m_levelMask.store(mask, std::memory_order_relaxed); }
    uint32_t getComponentMask() const { return m_componentMask.load(std::memory_order_relaxed); }
    uint32_t getLevelMask() const { return m_levelMask.load(std::memory_order_relaxed); }

    // Sinks; each replaces the previous one. Records go to stderr until another is set.
    // Appends to the file at path; false (and the sink unchanged) when it cannot be opened.
    [[nodiscard]] bool setFileSink(const std::string& path);
    void setStderrSink();
    // A null callback discards records. The callback runs with the trace's lock held; records
    // it writes itself are dropped rather than deadlocking.
    void setCallbackSink(Callback callback);
    // A record as the file and stderr sinks write it, one line (or several for a multi-line
    // text) ending in a line end, stamped with the current time: for a callback sink that
    // passes records on to a file of its own.
    static std::string formatRecord(const ORVTraceRecord& record);

    // Writes one record if the trace is enabled for component and level; returns whether it
    // wrote. file may be null. Never throws: a failure to build or deliver gives false.
    bool write(const char* file, int line, uint32_t component, uint32_t level,
               const char* text) noexcept;
    // The text is the stream's content up to its terminating NUL (appended with std::ends).
    bool write(const char* file, int line, uint32_t component, uint32_t level,
               std::ostringstream& text) noexcept;

private:
    enum class Sink { Stderr, File, Callback };
    struct SinkState; // the open file and the callback, made when such a sink is first set

    bool deliver(const char* file, int line, uint32_t component, uint32_t level,
                 std::string_view text);

    std::atomic<bool> m_enabled{false};
    std::atomic<uint32_t> m_componentMask{0xFFFFFFFFu};
    std::atomic<uint32_t> m_levelMask{0xFFFFFFFFu};

    std::mutex m_mutex; // guards the sink and serialises records
    Sink m_sink = Sink::Stderr;
    std::unique_ptr<SinkState> m_state;
};

// Writes the entry record of a scope on construction and its exit record on destruction
// (stack unwinding included), the exit only when the entry was written. name must outlive
// the scope (a string literal in practice).
class ORVTraceScope {
public:
    ORVTraceScope(uint32_t component, const char* file, int line, const char* name) {
        if (ORVTrace::s_defaultTracePtr->isEnabled()) [[unlikely]]
            enter(component, file, line, name);
    }
    ~ORVTraceScope() {
        if (m_trace) [[unlikely]]
            leave();
    }
    ORVTraceScope(const ORVTraceScope&) = delete;
    ORVTraceScope& operator=(const ORVTraceScope&) = delete;

private:
    void enter(uint32_t component, const char* file, int line, const char* name) noexcept;
    void leave() noexcept;

    ORVTrace* m_trace = nullptr; // set only when the entry record was written
    // Set with m_trace and read only when it is set, so the disabled path never stores them.
    const char* m_name;
    uint32_t m_component;
};

#define ORV_TRACE_CONCAT_INNER(a, b) a##b
#define ORV_TRACE_CONCAT(a, b) ORV_TRACE_CONCAT_INNER(a, b)
// A trace scope for the rest of the enclosing block. ORV_TRACE_SCOPES_COMPILED_OUT removes
// the scopes altogether; it exists only so that a benchmark can measure what they cost.
#ifdef ORV_TRACE_SCOPES_COMPILED_OUT
#define ORV_TRACE_SCOPE_C(component, name) ((void)(component), (void)(name))
#else
#define ORV_TRACE_SCOPE_C(component, name)                                                         \
    ORVTraceScope ORV_TRACE_CONCAT(orvTraceScope_, __LINE__)((component), __FILE__, __LINE__,      \
                                                             (name))
#endif
#define ORV_TRACE_SCOPE(name) ORV_TRACE_SCOPE_C(ORVTrace::COMPONENT_VALIDATOR, name)
