/*
 * Gives the exception classes a type test by class name, a trace record and a one-line
 * description. Each derived isKindOf() compares its own class name and then asks its base, so a
 * match anywhere up the chain succeeds. trace() and describe() share the helpers for the code and
 * source position, but only describe() adds the general error string.
 */
#include "orvexception.h"

#include <cstring>
#include <string>

#include "orvtrace.h"
#include "orvutility.h"

namespace {

bool sameName(const char* a, const char* b) {
    // Compares text, not addresses. A null a matches nothing, while b must not be null because
    // strcmp reads it.
    return a && std::strcmp(a, b) == 0;
}

// "<code> <SYMBOL>", with "UNKNOWN" for codes the table does not hold.
std::string codeAndName(int code) {
    const ORVErrorInfo* info = ORVUtility::findError(code);
    return std::to_string(code) + ' ' + (info ? info->name : "UNKNOWN");
}

std::string position(const std::string& file, int line) {
    // Without a file name the line number is dropped too; otherwise a.cpp and 7 give " at
    // a.cpp:7".
    return file.empty() ? std::string() : " at " + file + ':' + std::to_string(line);
}

} // namespace

bool ORVException::isKindOf(const char* name) const {
    return sameName(name, getClassName());
}

#define ORV_DEFINE_IS_KIND_OF(Name, Base)                                                          \
    bool Name::isKindOf(const char* name) const {                                                  \
        return sameName(name, getClassName()) || Base::isKindOf(name);                             \
    }

ORV_DEFINE_IS_KIND_OF(ORVASNException, ORVException)
ORV_DEFINE_IS_KIND_OF(ORVKRYException, ORVException)
ORV_DEFINE_IS_KIND_OF(ORVVALException, ORVException)
ORV_DEFINE_IS_KIND_OF(ORVDBException, ORVException)
ORV_DEFINE_IS_KIND_OF(ORVDIRException, ORVException)

#undef ORV_DEFINE_IS_KIND_OF

void ORVException::trace() const {
    ORVTrace* trace = ORVTrace::s_defaultTracePtr;
    // Tested first, so a disabled trace builds no strings.
    if (!trace->isEnabled(ORVTrace::COMPONENT_VALIDATOR, ORVTrace::LEVEL_FAILURE))
        return;
    try {
        std::string text = std::string(className()) + ": " + codeAndName(m_code) + ": " +
                           m_message + position(m_file, m_line);
        (void)trace->write(m_file.c_str(), m_line, ORVTrace::COMPONENT_VALIDATOR,
                           ORVTrace::LEVEL_FAILURE, text.c_str());
    } catch (...) {
        // Tracing never changes a result.
    }
}

std::string ORVException::describe() const {
    std::string text = std::string(className()) + ": " + codeAndName(m_code) + ": " +
                       ORVUtility::getErrorString(m_code).str();
    if (!m_message.empty())
        text += " (" + m_message + ")";
    return text + position(m_file, m_line);
}
