/*
 * Checks the exception classes from three sides: kind queries by class name, the code, message and
 * position that a throw carries, and the text and trace record built from them. The kind and text
 * tests need nothing but an exception object. The trace tests share one tracer reached through a
 * static pointer; their fixture points it at a vector before each test and resets it afterwards,
 * so the records can be inspected directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvexception.h"
#include "orvtrace.h"
#include "orvvalerrors.h"

namespace {

const char* const kClasses[] = {"ORVException",    "ORVASNException", "ORVKRYException",
                                "ORVVALException", "ORVDBException",  "ORVDIRException"};

// The queries go through a base reference, so the derived class has to answer them. A match is
// expected just for the class itself and the base: an ORVDBException must deny being an
// ORVDIRException.
template <class E> void expectKind(const char* own) {
    E e("f.cpp", 1, 0, "");
    const ORVException& base = e;
    SCOPED_TRACE(own);
    EXPECT_STREQ(E::getClassName(), own);
    EXPECT_STREQ(base.className(), own);
    for (const char* other : kClasses) {
        bool expected = std::string(other) == own || std::string(other) == "ORVException";
        EXPECT_EQ(base.isKindOf(other), expected) << other;
    }
    EXPECT_FALSE(base.isKindOf(nullptr));
    EXPECT_FALSE(base.isKindOf("std::exception"));
    EXPECT_FALSE(base.isKindOf(""));
}

TEST(ExceptionKinds, EachClassIsItselfAndAnORVExceptionOnly) {
    expectKind<ORVException>("ORVException");
    expectKind<ORVASNException>("ORVASNException");
    expectKind<ORVKRYException>("ORVKRYException");
    expectKind<ORVVALException>("ORVVALException");
    expectKind<ORVDBException>("ORVDBException");
    expectKind<ORVDIRException>("ORVDIRException");
}

TEST(ExceptionKinds, ThrowCarriesCodeMessageAndPosition) {
    int line = 0;
    try {
        // Taken one line early, because the position recorded is that of the line on which
        // ORV_THROW expands.
        line = __LINE__ + 1;
        ORV_THROW(ORVVALException, orvval::SIGNATURE_MISMATCH, "bad signature");
    } catch (const ORVException& e) {
        EXPECT_STREQ(e.className(), "ORVVALException");
        EXPECT_EQ(e.getError(), 575012);
        EXPECT_EQ(e.getMessage(), "bad signature");
        EXPECT_STREQ(e.what(), "bad signature");
        EXPECT_EQ(e.getFile(), __FILE__);
        EXPECT_EQ(e.getLine(), line);
        return;
    }
    FAIL() << "not caught as ORVException";
}

TEST(ExceptionText, DescribeNamesClassCodeSymbolTextMessageAndPosition) {
    ORVVALException e("src/x.cpp", 12, orvval::REVOCATIONSTATUS_UNDETERMINED, "no responder");
    std::string d = e.describe();
    // rfind with start 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(d.rfind("ORVVALException: 575062 ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED: ", 0), 0u)
        << d;
    EXPECT_NE(d.find("could not be determined"), std::string::npos) << d;
    EXPECT_NE(d.find("(no responder)"), std::string::npos) << d;
    EXPECT_NE(d.find("at src/x.cpp:12"), std::string::npos) << d;

    // An empty file and message leave out both the parenthesised part and the position, and an
    // unknown code gets a generic text.
    ORVASNException bare("", 0, 12345, "");
    std::string b = bare.describe();
    EXPECT_EQ(b, "ORVASNException: 12345 UNKNOWN: Unknown error 12345") << b;
}

class ExceptionTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace().setCallbackSink([this](const ORVTraceRecord& r) { records.push_back(r); });
        trace().setEnabled(true);
    }
    // The sink lambda holds this fixture's address, so it must be replaced before the fixture is
    // destroyed. The mask is widened again because one test narrows it.
    void TearDown() override {
        trace().setEnabled(false);
        trace().setLevelMask(0xFFFFFFFFu);
        trace().setStderrSink();
    }
    static ORVTrace& trace() { return *ORVTrace::s_defaultTracePtr; }
    std::vector<ORVTraceRecord> records;
};

TEST_F(ExceptionTraceTest, TraceWritesOneFailureRecord) {
    ORVKRYException e("src/k.cpp", 99, 572002, "cannot parse key");
    e.trace();
    // records[0] is read next, so a wrong count has to end the test here.
    ASSERT_EQ(records.size(), 1u);
    const ORVTraceRecord& r = records[0];
    EXPECT_EQ(r.component, ORVTrace::COMPONENT_VALIDATOR);
    EXPECT_EQ(r.level, ORVTrace::LEVEL_FAILURE);
    EXPECT_EQ(r.file, "src/k.cpp");
    EXPECT_EQ(r.line, 99);
    for (const char* part :
         {"ORVKRYException", "572002", "ORVKRY_ERR_BAD_KEY", "cannot parse key", "src/k.cpp:99"})
        EXPECT_NE(r.text.find(part), std::string::npos) << part << " missing from " << r.text;
}

TEST_F(ExceptionTraceTest, TraceHonoursTheLevelMask) {
    trace().setLevelMask(ORVTrace::LEVEL_PROGRESS);
    ORVException("f.cpp", 1, 571002, "").trace();
    EXPECT_TRUE(records.empty());
}

} // namespace
