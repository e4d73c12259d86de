// What one host call fixes for every check it runs: the instant it validates at, whether every
// check is recorded, the call's budgets and the signature memory of its search, the method's
// kind and its settings. Made once at the start of a host call (validateCertificate,
// validateCertificateChain, buildCertificateChain, and the nested validation of an OCSP
// responder, which gets its own over the outer call's budgets) and lent to the certificate
// objects of that call, which read it instead of the clock, the trace or their validator's
// type.
#pragma once

#include <cstdint>

#include "asnprim.h"
#include "orvcallbudget.h"
#include "orvtrace.h"
#include "orvvalmethod.h"
#include "orvvalsupport.h"

class ORVSignatureMemo;

class ORVCallContext {
public:
    // The method's kind: which certificate, CRL and name rules apply.
    enum class Kind : uint8_t { NATIVE, PKIX };

    // Reads the toolkit clock and takes the trace decision, both once for the whole call
    // (ORVASNException when the clock cannot be read). budget and method are borrowed and
    // outlive the context.
    ORVCallContext(ORVCallBudget& budget, ORVVALMethod::OBJECT& method, Kind kind)
        : m_budget(budget), m_method(method), m_kind(kind),
          m_recording(ORVTrace::s_defaultTracePtr->isEnabled()) {
        if (int rc = ORVASNPelanTime::now(m_now))
            raiseToolkitError(__FILE__, __LINE__, rc);
    }
    ORVCallContext(const ORVCallContext&) = delete;
    ORVCallContext& operator=(const ORVCallContext&) = delete;

    // The instant every check of the call judges at.
    int64_t now() const { return m_now; }
    // Whether every check runs and writes its trace records; when false, a check may answer
    // from what an object remembers of an earlier judgement.
    bool recording() const { return m_recording; }
    ORVCallBudget& budget() const { return m_budget; }
    // The signature memory of the path search the call makes; null without a search (a chain
    // given whole), where signatures are verified directly.
    ORVSignatureMemo* signatures() const { return m_signatures; }
    void setSignatures(ORVSignatureMemo* signatures) { m_signatures = signatures; }
    Kind kind() const { return m_kind; }
    bool isPKIX() const { return m_kind == Kind::PKIX; }
    // The call's method object: its settings, and where the call's results are written.
    ORVVALMethod::OBJECT& method() const { return m_method; }

private:
    ORVCallBudget& m_budget;
    ORVVALMethod::OBJECT& m_method;
    const Kind m_kind;
    const bool m_recording;
    int64_t m_now = 0;
    ORVSignatureMemo* m_signatures = nullptr;
};
