/*
 * Formats trace records and hands them to one sink at a time: stderr, a file or a callback. Both
 * write overloads filter by component and level, turn exceptions into false and pass the text to
 * deliver, which holds m_mutex while it uses the sink. The setters swap m_sink and m_state under
 * the same mutex, so a delivery sees a matching pair. ORVTraceScope writes its entry and exit
 * records through the default trace.
 */
#include "orvtrace.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

// Holds what the File and Callback sinks need; the Stderr sink has none, so m_state is null there.
struct ORVTrace::SinkState {
    std::ofstream file;
    Callback callback;
};

namespace {

// The process trace object is never destroyed, so static destructors of other libraries that
// run after this one's may still trace safely.
union ProcessTrace {
    ORVTrace trace;
    constexpr ProcessTrace() : trace() {}
    ~ProcessTrace() {}
};
// constinit makes the compiler reject any initialisation at run time, so code running in other
// static constructors finds the trace ready.
constinit ProcessTrace g_processTrace;

// Set while this thread delivers a record, so that a sink writing to the trace cannot deadlock.
thread_local bool t_delivering = false;

// "YYYY-MM-DD hh:mm:ss.mmm c=XXXXXXXX l=XXXXXXXX file:line text" in UTC, ending in a newline.
std::string formatLine(const char* file, int line, uint32_t component, uint32_t level,
                       std::string_view text) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    // The remainder is negative for a clock set before 1970; the formatting below prints 0 then.
    long millis =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld c=%08X l=%08X ",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  millis < 0 ? 0 : millis, static_cast<unsigned>(component),
                  static_cast<unsigned>(level));
    std::string prefix(buf);
    if (file && *file) {
        prefix += file;
        prefix += ':';
        prefix += std::to_string(line);
        prefix += ' ';
    }
    prefix.append(text);
    // The prefix always holds the formatted header, so back() is valid even for empty text, and
    // text that already ends in a newline gets no second one.
    if (prefix.back() != '\n')
        prefix.push_back('\n');
    return prefix;
}

} // namespace

ORVTrace* ORVTrace::s_defaultTracePtr = &g_processTrace.trace;

ORVTrace::~ORVTrace() = default;

std::string ORVTrace::formatRecord(const ORVTraceRecord& record) {
    return formatLine(record.file.c_str(), record.line, record.component, record.level,
                      record.text);
}

bool ORVTrace::setFileSink(const std::string& path) {
    // The new state is built and opened before the lock is taken, so a path that cannot be opened
    // leaves the current sink working.
    auto state = std::make_unique<SinkState>();
    state->file.open(path, std::ios::out | std::ios::app);
    if (!state->file.is_open())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = std::move(state);
    m_sink = Sink::File;
    return true;
}

void ORVTrace::setStderrSink() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.reset();
    m_sink = Sink::Stderr;
}

void ORVTrace::setCallbackSink(Callback callback) {
    auto state = std::make_unique<SinkState>();
    state->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = std::move(state);
    m_sink = Sink::Callback;
}

bool ORVTrace::write(const char* file, int line, uint32_t component, uint32_t level,
                     const char* text) noexcept {
    // Disabled records return before any text is copied or formatted, which keeps the cost of a
    // silent trace low.
    if (!isEnabled(component, level))
        return false;
    // Formatting may throw, for instance on lack of memory, and so may the callback; an exception
    // leaving this noexcept function would end the process.
    try {
        return deliver(file, line, component, level, text ? std::string_view(text) : "");
    } catch (...) {
        return false;
    }
}

bool ORVTrace::write(const char* file, int line, uint32_t component, uint32_t level,
                     std::ostringstream& text) noexcept {
    if (!isEnabled(component, level))
        return false;
    try {
        std::string content = text.str();
        std::string_view view(content);
        // Cuts the text at the first NUL, as the const char* overload does by nature: "ab", NUL,
        // "cd" is delivered as "ab".
        if (size_t nul = view.find('\0'); nul != std::string_view::npos)
            view = view.substr(0, nul);
        return deliver(file, line, component, level, view);
    } catch (...) {
        return false;
    }
}

bool ORVTrace::deliver(const char* file, int line, uint32_t component, uint32_t level,
                       std::string_view text) {
    // Must come before the lock: a callback that traces would otherwise wait for the mutex its own
    // thread holds. The nested record is dropped and false returned.
    if (t_delivering)
        return false;
    // Clears the flag on every way out, including an exception from the callback; otherwise this
    // thread would never trace again.
    struct Guard {
        Guard() { t_delivering = true; }
        ~Guard() { t_delivering = false; }
    } guard;

    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_sink) {
    case Sink::Callback: {
        if (!m_state->callback)
            return false;
        // The record owns copies of the strings, so a callback may copy it and keep it after the
        // caller's buffers are gone.
        ORVTraceRecord record{file ? file : "", line, component, level, std::string(text)};
        m_state->callback(record);
        return true;
    }
    case Sink::File: {
        std::string out = formatLine(file, line, component, level, text);
        m_state->file.write(out.data(), static_cast<std::streamsize>(out.size()));
        // Flushing each record hands it to the system at once, so it is not lost in the stream's
        // buffer if the process dies.
        m_state->file.flush();
        return static_cast<bool>(m_state->file);
    }
    case Sink::Stderr: {
        std::string out = formatLine(file, line, component, level, text);
        return std::fwrite(out.data(), 1, out.size(), stderr) == out.size() &&
               std::fflush(stderr) == 0;
    }
    }
    return false;
}

// The members are set only when the entry record was delivered, so an exit record is tied to an
// entry that was written. The name is kept as a pointer and must stay valid until leave.
void ORVTraceScope::enter(uint32_t component, const char* file, int line,
                          const char* name) noexcept {
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    if (trace->write(file, line, component, ORVTrace::LEVEL_ENTRY, name)) {
        m_trace = trace;
        m_name = name;
        m_component = component;
    }
}

// Uses m_trace without a check, so it may run only after enter has set it.
void ORVTraceScope::leave() noexcept {
    (void)m_trace->write(nullptr, 0, m_component, ORVTrace::LEVEL_EXIT, m_name);
}
