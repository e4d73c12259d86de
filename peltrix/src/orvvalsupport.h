// Small helpers every part of the plug-in shares: raising toolkit failures, writing the
// validator's trace records and rendering names for them, and the alternative-name check
// that certificates and CRLs make alike.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asnx509.h"
#include "asnx509ext.h"
#include "orvbuffer.h"
#include "orvtrace.h"

class ORVValWrapper;

// A toolkit read or decode that failed, raised as ORVASNException with its return value.
[[noreturn]] void raiseToolkitError(const char* file, int line, int rc);

// Whether validator records of this level are written at all.
[[nodiscard]] bool traceOn(uint32_t level);

// One validator record (component 16) of this text.
void traceText(const char* file, int line, uint32_t level, const char* text);
void traceText(const char* file, int line, uint32_t level, const std::string& text);

// The bytes moved into storage that decoded objects can share. Not make_shared, whose type
// tag is a GNU unique symbol that would keep the loader from ever unloading the plug-in.
[[nodiscard]] ORVASNSharedBytes shareBytes(std::vector<unsigned char>&& bytes);

// Decimal text without std::to_string, whose digit table would be a unique symbol that keeps
// the loader from ever unloading the plug-in.
[[nodiscard]] std::string decimal(uint64_t value);

// A private copy of a certificate the caller keeps, sharing nothing the caller can change:
// read from the immutable bytes the original was decoded from when it is unchanged, else
// encoded and decoded again. The names' comparison keys come along when they were built.
// ORVASNException when it cannot be made.
[[nodiscard]] std::unique_ptr<ORVASNx509Certificate>
copyCertificate(const ORVASNx509Certificate& cert);

// A name in the form trace texts use (RFC 2253, string representation type 5); raises
// when the name cannot be rendered.
[[nodiscard]] std::string nameText(const ORVASNx500Name& name);

// One validator record built into a text stream by build(std::ostream&) and ended with a NUL.
// build runs only when the record is written, and a failure while building or writing it
// never reaches the caller: tracing never changes a result.
template <typename Build>
void traceRecord(const char* file, int line, uint32_t level, Build&& build) noexcept {
    if (!traceOn(level))
        return;
    try {
        std::ostringstream text;
        build(static_cast<std::ostream&>(text));
        text << std::ends;
        (void)ORVTrace::s_defaultTracePtr->write(file, line, ORVTrace::COMPONENT_VALIDATOR, level,
                                                 text);
    } catch (...) {
        // Tracing never changes a result.
    }
}

// The cA value of basic constraints (absent means false).
[[nodiscard]] bool isCA(const ORVASNXBasicConstraints& constraints);

// Whether the alternative-name extension at index (subject or issuer) is critical and holds no
// name form the checks support: such an extension cannot be honoured.
[[nodiscard]] bool unsupportedCriticalAltName(ORVValWrapper& object, int index);
