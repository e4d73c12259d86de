/*
 * Drives the process-wide trace object through its setters, its write overloads and the scope
 * macros, and checks what reaches the sink. The base fixture installs a collecting callback with
 * open masks before each test and puts the shared state back afterwards, so a test sets just what
 * it varies. The derived fixture lets tests swap the callback for a temporary file and reads the
 * lines back. Two tests write from several threads at once to check that records arrive one at a
 * time and whole.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvtrace.h"

namespace {

// Has every bit set, so any non-zero component or level meets it; a zero one still does not.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Enables the process trace with a collecting callback and restores the defaults afterwards.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback holds this fixture's address, so it must be replaced before the fixture is
        // destroyed; TearDown does that by switching to stderr.
        trace().setCallbackSink([this](const ORVTraceRecord& r) { records.push_back(r); });
        trace().setComponentMask(kAll);
        trace().setLevelMask(kAll);
        trace().setEnabled(true);
    }
    void TearDown() override {
        // Disabling comes first, so nothing is written while the masks and the sink are being
        // reset.
        trace().setEnabled(false);
        trace().setComponentMask(kAll);
        trace().setLevelMask(kAll);
        trace().setStderrSink();
    }
    static ORVTrace& trace() { return *ORVTrace::s_defaultTracePtr; }

    std::vector<ORVTraceRecord> records;
};

TEST_F(TraceTest, DisabledTraceWritesNothing) {
    trace().setEnabled(false);
    EXPECT_FALSE(trace().write("f.cpp", 1, 16, 1, "text"));
    std::ostringstream os;
    os << "stream" << std::ends;
    EXPECT_FALSE(trace().write("f.cpp", 2, 16, 1, os));
    { ORV_TRACE_SCOPE("Disabled::scope"); }
    // Covers both write overloads and the entry and exit of the scope.
    EXPECT_TRUE(records.empty());
}

TEST_F(TraceTest, RecordCarriesItsFields) {
    ASSERT_TRUE(trace().write("src/a.cpp", 42, ORVTrace::COMPONENT_LOADER, ORVTrace::LEVEL_FAILURE,
                              "loaded from /x"));
    // A null file and a null text are accepted: the write succeeds and both arrive as empty
    // strings.
    ASSERT_TRUE(trace().write(nullptr, 0, 16, 8, nullptr));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].file, "src/a.cpp");
    EXPECT_EQ(records[0].line, 42);
    EXPECT_EQ(records[0].component, 1u);
    EXPECT_EQ(records[0].level, 1u);
    EXPECT_EQ(records[0].text, "loaded from /x");
    EXPECT_EQ(records[1].file, "");
    EXPECT_EQ(records[1].text, "");
}

struct MaskCase {
    uint32_t componentMask, levelMask, component, level;
    bool written;
};

// A record passes when it shares at least one bit with each mask. Level mask 9 is 8 | 1, so level
// 8 passes; component mask 16 shares no bit with component 1, so that record is dropped. Mask 17
// admits component 1, leaving the level mask to tell entry from exit.
TEST_F(TraceTest, RecordIsWrittenOnlyWhenComponentAndLevelMeetTheMasks) {
    const MaskCase cases[] = {
        {kAll, kAll, 16, 1, true},
        {16, kAll, 16, 8, true},
        {16, kAll, 1, 8, false},
        {kAll, 1, 16, 8, false},
        {kAll, 9, 16, 8, true},
        {17, 0x80000000u, 1, ORVTrace::LEVEL_ENTRY, true},
        {17, 0x80000000u, 1, ORVTrace::LEVEL_EXIT, false},
        {0, kAll, 16, 1, false},
        {kAll, 0, 16, 1, false},
        {kAll, kAll, 0, 1, false}, // a record of no component never meets a mask
    };
    for (const MaskCase& c : cases) {
        records.clear();
        trace().setComponentMask(c.componentMask);
        trace().setLevelMask(c.levelMask);
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "masks " << c.componentMask << "/" << c.levelMask << " record "
                     << c.component << "/" << c.level);
        // The query and the write must give the same answer, or callers that ask first would lose
        // or waste records.
        EXPECT_EQ(trace().isEnabled(c.component, c.level), c.written);
        EXPECT_EQ(trace().write("m.cpp", 1, c.component, c.level, "x"), c.written);
        EXPECT_EQ(records.size(), c.written ? 1u : 0u);
    }
}

TEST_F(TraceTest, StreamTextEndsAtItsNul) {
    std::ostringstream os;
    // std::ends inserts a NUL. The text stops there, so "left over" is dropped while the newline
    // before it survives; a stream with no NUL is taken whole.
    os << "line one\nline two" << std::ends << "left over";
    ASSERT_TRUE(trace().write("s.cpp", 3, 16, 8, os));
    std::ostringstream plain;
    plain << "no terminator";
    ASSERT_TRUE(trace().write("s.cpp", 4, 16, 8, plain));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "line one\nline two");
    EXPECT_EQ(records[1].text, "no terminator");
}

void tracedLeaf() {
    ORV_TRACE_SCOPE("Leaf::run");
}

int tracedOuterLine = 0;
void tracedOuter() {
    // The macro must stay on the line directly below this one, because the test compares the entry
    // record's line with __LINE__ + 1.
    tracedOuterLine = __LINE__ + 1;
    ORV_TRACE_SCOPE("Outer::run");
    tracedLeaf();
}

TEST_F(TraceTest, ScopesWriteNestedEntryExitPairs) {
    tracedOuter();
    ASSERT_EQ(records.size(), 4u);
    // The exits come in reverse order because the inner scope is destroyed before the outer one.
    const std::pair<uint32_t, const char*> expected[] = {{ORVTrace::LEVEL_ENTRY, "Outer::run"},
                                                         {ORVTrace::LEVEL_ENTRY, "Leaf::run"},
                                                         {ORVTrace::LEVEL_EXIT, "Leaf::run"},
                                                         {ORVTrace::LEVEL_EXIT, "Outer::run"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].level, expected[i].first) << i;
        EXPECT_EQ(records[i].text, expected[i].second) << i;
        // The macro without a component argument files its records under COMPONENT_VALIDATOR.
        EXPECT_EQ(records[i].component, ORVTrace::COMPONENT_VALIDATOR) << i;
    }
    EXPECT_EQ(records[0].file, __FILE__);
    EXPECT_EQ(records[0].line, tracedOuterLine);
    // Exit records carry no source position, unlike the entry records checked above.
    EXPECT_EQ(records[3].file, "");
    EXPECT_EQ(records[3].line, 0);
}

TEST_F(TraceTest, ScopeWithComponentUsesIt) {
    { ORV_TRACE_SCOPE_C(ORVTrace::COMPONENT_LOADER, "Loader::load"); }
    // Mask 16 shares no bit with the loader component, which is 1, so the second scope adds
    // neither entry nor exit and the count stays at two.
    trace().setComponentMask(16);
    { ORV_TRACE_SCOPE_C(ORVTrace::COMPONENT_LOADER, "Loader::hidden"); }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].component, 1u);
    EXPECT_EQ(records[1].component, 1u);
    EXPECT_EQ(records[1].level, ORVTrace::LEVEL_EXIT);
}

void throwingScope() {
    ORV_TRACE_SCOPE("Thrower::run");
    throw std::runtime_error("boom");
}

TEST_F(TraceTest, ExitIsWrittenWhenAnExceptionUnwindsTheScope) {
    EXPECT_THROW(throwingScope(), std::runtime_error);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, ORVTrace::LEVEL_EXIT);
    EXPECT_EQ(records[1].text, "Thrower::run");
}

// An exit is written only if its entry was. Both scopes open while their entry is blocked, first
// by the level mask and then by the disabled trace; each block is lifted before the scope closes,
// yet no lone exit may appear.
TEST_F(TraceTest, NoExitWithoutEntryWhenTheTraceChangesInsideTheScope) {
    trace().setLevelMask(ORVTrace::LEVEL_EXIT);
    {
        ORV_TRACE_SCOPE("Masked::entry");
        trace().setLevelMask(kAll);
    }
    trace().setEnabled(false);
    {
        ORV_TRACE_SCOPE("Disabled::entry");
        trace().setEnabled(true);
    }
    EXPECT_TRUE(records.empty());
}

// A written entry does not guarantee an exit: the masks are applied again when the scope closes.
TEST_F(TraceTest, ExitStillMeetsTheMasks) {
    {
        ORV_TRACE_SCOPE("Exit::masked");
        trace().setLevelMask(ORVTrace::LEVEL_ENTRY);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ORVTrace::LEVEL_ENTRY);
}

TEST_F(TraceTest, FailingSinkNeverThrowsOutOfWrite) {
    trace().setCallbackSink([](const ORVTraceRecord&) { throw std::runtime_error("sink down"); });
    // Starts as true so that the false checked below can only come from write.
    bool wrote = true;
    EXPECT_NO_THROW(wrote = trace().write("f.cpp", 1, 16, 1, "x"));
    EXPECT_FALSE(wrote);
    // A scope writes its exit during destruction, where an escaping exception would normally end
    // the process, so the sink's failure must be swallowed there too.
    EXPECT_NO_THROW({ ORV_TRACE_SCOPE("Failing::sink"); });
}

TEST_F(TraceTest, SinkThatTracesDoesNotDeadlock) {
    int calls = 0;
    trace().setCallbackSink([&](const ORVTraceRecord&) {
        ++calls;
        // A write made from inside the sink is refused with false and does not reach the sink
        // again, so calls stays at 1 instead of recursing.
        EXPECT_FALSE(trace().write("inner.cpp", 1, 16, 1, "nested"));
    });
    EXPECT_TRUE(trace().write("outer.cpp", 1, 16, 1, "outer"));
    EXPECT_EQ(calls, 1);
}

TEST_F(TraceTest, ConcurrentWritersAreSerialised) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> delivered{0};
    trace().setCallbackSink([&](const ORVTraceRecord&) {
        // fetch_add returns the previous value, so anything but zero means another thread is
        // already inside the sink. The yield below widens the window in which an overlap would
        // show.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
        delivered.fetch_add(1);
    });
    constexpr int kThreads = 8, kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kPerThread; ++i) {
                ORV_TRACE_SCOPE("Worker::step");
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(overlapped.load());
    // Each scope delivers an entry and an exit: 8 * 300 * 2 = 4800 records.
    EXPECT_EQ(delivered.load(), kThreads * kPerThread * 2);
}

// Adds a per-process log path to the base fixture. The callback stays installed until a test calls
// setFileSink, which lets a failed switch be observed.
class FileSinkTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        // The process id keeps test processes running side by side apart. Any leftover file is
        // removed because the sink appends, and old lines would upset the counts.
        path = ::testing::TempDir() + "orvtrace_" + std::to_string(::getpid()) + ".log";
        std::remove(path.c_str());
    }
    void TearDown() override {
        // The base goes first so that the trace has left the file before it is deleted.
        TraceTest::TearDown();
        std::remove(path.c_str());
    }
    // Reads through a separate stream while the sink is still installed, so the tests rely on a
    // record being in the file once write has returned.
    std::vector<std::string> lines() const {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    std::string path;
};

TEST_F(FileSinkTest, RecordsAreAppendedWithAReadablePrefix) {
    ASSERT_TRUE(trace().setFileSink(path));
    ASSERT_TRUE(trace().write("dir/file.cpp", 77, 16, 0x80000000u, "Class::op"));
    ASSERT_TRUE(trace().write(nullptr, 0, 1, 1, "second"));
    ASSERT_TRUE(trace().setFileSink(path)); // reopening appends
    ASSERT_TRUE(trace().write(nullptr, 0, 1, 1, "third"));
    auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    // Component and level are printed as eight hex digits, so 16 becomes 00000010. With a null
    // file, as in the second record, the position is left out and the text follows the level
    // directly.
    EXPECT_NE(got[0].find("c=00000010 l=80000000 dir/file.cpp:77 Class::op"), std::string::npos)
        << got[0];
    EXPECT_NE(got[1].find("c=00000001 l=00000001 second"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("third"), std::string::npos) << got[2];
    EXPECT_TRUE(records.empty());
}

TEST_F(FileSinkTest, UnopenableFileLeavesTheSinkUnchanged) {
    EXPECT_FALSE(trace().setFileSink("/nonexistent/dir/trace.log"));
    ASSERT_TRUE(trace().write("f.cpp", 1, 16, 1, "still the callback"));
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(FileSinkTest, ConcurrentRecordsDoNotInterleave) {
    ASSERT_TRUE(trace().setFileSink(path));
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // A long text made of one repeated character per thread shows any interleaving.
            std::string text(300, static_cast<char>('a' + t));
            for (int i = 0; i < kPerThread; ++i)
                (void)ORVTrace::s_defaultTracePtr->write("w.cpp", t, 16, 8, text.c_str());
        });
    for (auto& th : threads)
        th.join();
    auto got = lines();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kPerThread));
    for (const std::string& l : got) {
        size_t start = l.find("w.cpp:");
        ASSERT_NE(start, std::string::npos) << l;
        std::string text = l.substr(l.find(' ', start) + 1);
        ASSERT_EQ(text.size(), 300u) << l;
        ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos) << l;
        ASSERT_EQ(std::to_string(text[0] - 'a'),
                  l.substr(start + 6, l.find(' ', start) - start - 6));
    }
}

} // namespace
