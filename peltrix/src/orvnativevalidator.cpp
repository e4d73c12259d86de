#include "orvnativevalidator.h"

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "asnutility.h"
#include "orvcallbudget.h"
#include "orvchainstate.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvfetchmemo.h"
#include "orvissuerfinder.h"
#include "orvpkixvalidator.h"
#include "orvsignaturememo.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalsupport.h"
#include "orvvalvertex.h"
#include "orvverdictrecorder.h"

namespace {

// One certificate of a chain or path dump: number, subject and serial number.
void dumpCertificate(std::ostream& os, size_t number, const ORVASNx509Certificate& cert) {
    os << " Cert" << number << "\n";
    os << "  DN: ";
    // Rendering the name can throw. Catching it here keeps the serial number and the remaining
    // certificates in the dump.
    try {
        os << nameText(cert.tbsCertificate.subject);
    } catch (...) {
        os << "(Undecipherable)";
    }
    os << "\n";
    os << "  S#: ";
    ORVASNCBuffer serial;
    if (cert.tbsCertificate.serialNumber.get_bytes(serial) == 0)
        ORVBuffer(serial).dump(os);
    else
        os << "Bad";
    os << "\n";
}

using Path = ORVSearchState::Path;
using PathEntry = ORVSearchState::PathEntry;

// The search loop over one path: extends the path at its front, backs up at dead ends, and has
// every complete path validated, until one validates or nothing is left to try.
class PathSearch {
public:
    PathSearch(ORVNativeValidator& validator, ORVSearchState& state, Path& path,
               const ORVASNCertificateContainer* extra, bool chainOutput)
        : m_validator(validator), m_state(state), m_path(path), m_extra(extra),
          m_chainOutput(chainOutput) {}

    // Searches from the path as it stands; the status of the last path validated, or
    // NO_CHAIN when none was, and on success with chain output the path, anchor first.
    int32_t run(std::unique_ptr<ORVASNCertificateContainer>& chain) {
        int32_t status = orvval::NO_CHAIN;
        while (status != 0 && !m_path.empty() && !m_state.stopped()) {
            dumpPath();
            if (m_path.front().vertex->issuerIter)
                extend();
            else if (!validatePath(status, chain))
                break;
        }
        return status;
    }

private:
    // Drops the front vertex, giving back the certificate it was lent.
    void dropFront() {
        PathEntry entry = std::move(m_path.front());
        m_path.pop_front();
        --m_state.onPath[entry.identity];
        ORVValCert& cert = *entry.vertex->cert;
        if (entry.lease && cert.certificate) {
            // A borrowed one stays the caller's: the slot offers it again as it is.
            if (cert.ownsCertificate())
                entry.lease->cert = cert.takeCertificate();
            entry.lease->lent = false;
        }
    }

    void dumpPath() {
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& dump) {
            dump << m_validator.getClassName() << " - Current built chain:"
                 << "\n";
            size_t number = 1;
            for (const auto& e : m_path)
                dumpCertificate(dump, number++, *e.vertex->cert->certificate);
        });
    }

    // The front is not an anchor: its next issuer goes on the path, or it is a dead end.
    void extend() {
        ORVValVertex& front = *m_path.front().vertex;
        std::unique_ptr<ORVValVertex> next(
            ORVIssuerFinder(m_validator, front, m_extra, m_state).next());
        if (next) {
            m_path.push_front({std::move(next), m_state.lastLease, m_state.lastIdentity,
                               m_state.lastIntermediates});
            ++m_state.onPath[m_state.lastIdentity];
            return;
        }
        if (m_state.stopped())
            return;
        ORVVerdictRecorder::deadEnd(m_validator.getValidationMethod(), *front.cert->certificate);
        traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                  "Dead End!  Couldn't find any (more) issuer certificates.");
        // Left out when the name cannot be rendered.
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Failed to find certificate with subjectName: "
                 << nameText(front.cert->certificate->tbsCertificate.issuer);
        });
        dropFront();
    }

    // The front is an anchor, so the path is complete: validates it, and on failure drops
    // what cannot lead to a valid path. False when the search must end without a verdict.
    bool validatePath(int32_t& status, std::unique_ptr<ORVASNCertificateContainer>& chain) {
        const int32_t lastValidated = status;
        status = validateComplete();
        // A path whose validation ran out of signature verifications has no verdict.
        if (m_state.memo.exhausted()) {
            status = lastValidated;
            m_state.endOnSignatures();
            return false;
        }
        if (status == 0 && m_chainOutput)
            status = takeChain(chain);
        if (status != 0 && !m_path.empty()) {
            dropFront();
            dropAboveBadSignature();
        }
        return true;
    }

    int32_t validateComplete() {
        try {
            std::vector<ORVValCert*> list;
            list.reserve(m_path.size());
            for (const auto& e : m_path)
                list.push_back(e.vertex->cert);
            return m_validator.validateChain(list);
        } catch (const ORVException& e) {
            return ORVNativeValidator::handleException(e);
        } catch (...) {
            return ORVNativeValidator::handleException(__FILE__, __LINE__);
        }
    }

    // Moves the path's certificates into chain, anchor first.
    int32_t takeChain(std::unique_ptr<ORVASNCertificateContainer>& chain) {
        try {
            auto out = std::make_unique<ORVASNCertificateContainer>();
            while (!m_path.empty()) {
                std::unique_ptr<ORVValVertex> v = std::move(m_path.front().vertex);
                m_path.pop_front();
                out->push_back(v->cert->takeCertificate());
            }
            chain = std::move(out);
            return 0;
        } catch (const ORVException& e) {
            m_path.clear(); // partly emptied: nothing left to search with
            return ORVNativeValidator::handleException(e);
        } catch (...) {
            m_path.clear();
            return ORVNativeValidator::handleException(__FILE__, __LINE__);
        }
    }

    // A signature that did not verify fails every path through it: the vertices above the
    // lowest such one are dropped, and the search goes on below.
    void dropAboveBadSignature() {
        if (!m_state.memo.anyInvalid())
            return;
        for (size_t i = m_path.size(); i-- > 1;) {
            const ORVValVertex& lower = *m_path[i].vertex;
            const ORVValVertex& upper = *m_path[i - 1].vertex;
            if (m_state.memo.known(*lower.cert->certificate, *upper.cert->certificate) ==
                std::optional<bool>(false)) {
                const size_t keep = m_path.size() - i;
                while (m_path.size() > keep)
                    dropFront();
                return;
            }
        }
    }

    ORVNativeValidator& m_validator;
    ORVSearchState& m_state;
    Path& m_path;
    const ORVASNCertificateContainer* m_extra;
    const bool m_chainOutput;
};

} // namespace

// --- construction ---

ORVNativeValidator::ORVNativeValidator(const ORVVALMethod::OBJECT& methodObject) {
    ORV_TRACE_SCOPE("ORVNativeValidator::ctor");
    construct(methodObject.getTrustPointList(), methodObject.getCertDSList(),
              methodObject.getCrlDSList(), methodObject.getKryAlgFactory());
    method.reset(methodObject.copy());
    callMethods = std::make_unique<ORVValCallMethods>(*method);
    ocspDepth = 1;
}

ORVNativeValidator::ORVNativeValidator(const ORVNativeValidator& other) : ORVValidator(other) {
    ORV_TRACE_SCOPE("ORVNativeValidator::ctor");
    construct(other.trustPoints, other.certSources, other.crlSources, *other.kryFactory);
    method.reset(other.method->copy());
    callMethods = std::make_unique<ORVValCallMethods>(*method);
    ocspDepth = other.ocspDepth;
}

ORVNativeValidator::~ORVNativeValidator() {
    ORV_TRACE_SCOPE("ORVNativeValidator::dtor");
    kryFactory.reset();
    callMethods.reset();
    method.reset();
    // The lists follow as members, CRL sources first.
}

void ORVNativeValidator::construct(const ORVDataSourceSet& trustPointList,
                                   const ORVDataSourceSet& certList,
                                   const ORVDataSourceSet& crlList,
                                   const ORVKRYAlgorithmFactory& factory) {
    ORV_TRACE_SCOPE("construct");
    const std::pair<const ORVDataSourceSet*, ORVDataSourceSet*> lists[] = {
        {&trustPointList, &trustPoints}, {&certList, &certSources}, {&crlList, &crlSources}};
    // Adds copies to the member lists without clearing them first, which suits the constructors,
    // where the lists start out empty.
    for (const auto& [from, to] : lists)
        for (ORVDataSource* source : *from)
            (void)to->insert(source->copy());
    kryFactory = factory.copy();
}

ORVValidator* ORVNativeValidator::duplicate() const {
    ORV_TRACE_SCOPE("duplicate");
    return new ORVNativeValidator(*this);
}

// --- the host-facing operations ---

int32_t ORVNativeValidator::validateCertificate(const ORVASNx509Certificate& target,
                                                const ORVASNCertificateContainer* extra) {
    ORV_TRACE_SCOPE("validateCertificate");
    try {
        ORVValCallMethods::Scope call(*callMethods);
        auto [chain, status] = buildChain(target, extra, false);
        delete chain;
        return status;
    } catch (const ORVException& e) {
        return handleException(e);
    } catch (...) {
        return handleException(__FILE__, __LINE__);
    }
}

std::pair<ORVASNCertificateContainer*, int32_t>
ORVNativeValidator::buildCertificateChain(const ORVASNx509Certificate& target,
                                          const ORVASNCertificateContainer* extra) {
    ORV_TRACE_SCOPE("buildCertificateChain");
    try {
        ORVValCallMethods::Scope call(*callMethods);
        return buildChain(target, extra, true);
    } catch (const ORVException& e) {
        return {nullptr, handleException(e)};
    } catch (...) {
        return {nullptr, handleException(__FILE__, __LINE__)};
    }
}

int32_t ORVNativeValidator::validateCertificateChain(const ORVASNCertificateContainer& chain) {
    ORV_TRACE_SCOPE("validateCertificateChain");
    try {
        ORVValCallMethods::Scope call(*callMethods);
        // This call's method object, looked up once.
        ORVVALMethod::OBJECT& callMethod = getValidationMethod();
        // No search: nothing for the search record to tell.
        callMethod.setSearchBoundReached(ORVVALMethod::SearchBound::NONE);
        callMethod.setSearchWork({});
        ORVVerdictRecorder::callStarted(callMethod);
        if (chain.empty())
            return orvval::NO_CHAIN;
        for (size_t i = 0; i < chain.size(); ++i)
            if (!chain[i])
                ORV_THROW(ORVVALException, orverr::INVALID_ARGUMENT,
                          "certificate " + decimal(i + 1) + " of the chain is null");
        if (!isAnchor(*chain.front()))
            return orvval::CHAIN_NOT_ANCHORED;

        // The chain is validated exactly as given, the caller's certificates borrowed for the
        // call (they are read only and outlive it); each distribution
        // point is fetched once for the whole chain, and responder validations share the
        // call's budgets.
        std::optional<ORVCallBudget> ownBudget;
        if (!sharedBudget)
            ownBudget.emplace(callMethod);
        ORVCallBudget& budget = sharedBudget ? *sharedBudget : *ownBudget;
        ORVCallContext context(budget, callMethod, callKind());
        std::vector<std::unique_ptr<ORVValCert>> owned;
        std::vector<ORVValCert*> list;
        owned.reserve(chain.size());
        list.reserve(chain.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            if (!chain[i])
                throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT, "");
            owned.emplace_back(makeCert(ORVValCertRef::borrow(*chain[i]).within(&context)));
            list.push_back(owned.back().get());
        }
        const int32_t status = validateChain(list);
        callMethod.setSearchBoundReached(budget.nestedBound);
        callMethod.setSearchWork(budget.work());
        ORVVerdictRecorder::searchEnded(callMethod, budget.nestedBound);
        return status;
    } catch (const ORVException& e) {
        return handleException(e);
    } catch (...) {
        return handleException(__FILE__, __LINE__);
    }
}

ORVCallContext::Kind ORVNativeValidator::callKind() const {
    if (const uint8_t known = m_kind.load(std::memory_order_relaxed))
        return static_cast<ORVCallContext::Kind>(known - 1);
    const ORVCallContext::Kind kind = dynamic_cast<const ORVPKIXValidator*>(this) != nullptr
                                          ? ORVCallContext::Kind::PKIX
                                          : ORVCallContext::Kind::NATIVE;
    m_kind.store(static_cast<uint8_t>(kind) + 1, std::memory_order_relaxed);
    return kind;
}

bool ORVNativeValidator::isKindOf(const ORVString& name) const {
    // The class answers to its own name and, through the base, to the base validator's name.
    return name.compare(className()) == 0 || ORVValidator::isKindOf(name);
}

ORVString ORVNativeValidator::getClassName() const {
    return className();
}

// --- factories ---

ORVValVertex* ORVNativeValidator::makeVertex(ORVValCertRef cert, DNIter* iter) {
    ORV_TRACE_SCOPE("makeVertex");
    std::unique_ptr<DNIter> ownedIter(iter);
    ORVValCert* certObject = makeCert(std::move(cert));
    // The vertex owns both from here on, also when its constructor fails.
    return new ORVValVertex(certObject, ownedIter.release());
}

ORVValCert* ORVNativeValidator::makeCert(ORVValCertRef cert) {
    ORV_TRACE_SCOPE("makeCert");
    return new ORVValCert(std::move(cert), *this, true);
}

// --- exceptions to statuses ---

int32_t ORVNativeValidator::handleException(const ORVException& e) {
    ORV_TRACE_SCOPE("handleException");
    // Traced first, because for all but ORVVALException the original error code is replaced by a
    // status for the whole class of error and survives only in the trace.
    e.trace();
    // Validation exceptions already carry a status, so it is returned as it is. For example, a
    // null entry in a supplied chain comes back as INVALID_ARGUMENT.
    if (e.isKindOf(ORVVALException::getClassName()))
        return e.getError();
    if (e.isKindOf(ORVASNException::getClassName()))
        return orvval::ASN_EXCEPTION;
    if (e.isKindOf(ORVKRYException::getClassName()))
        return orvval::KRY_EXCEPTION;
    if (e.isKindOf(ORVDBException::getClassName()))
        return orvval::DB_EXCEPTION;
    if (e.isKindOf(ORVDIRException::getClassName()))
        return orvval::DIR_EXCEPTION;
    return orvval::UNEXPECTED_EXCEPTION;
}

int32_t ORVNativeValidator::handleException(const ORVString& sourceFile, int line) {
    ORV_TRACE_SCOPE("handleException");
    // Serves exceptions outside the ORVException family, which have no code to map. The exception
    // object is built only to write the trace record and is not thrown.
    ORVVALException(sourceFile.c_str(), line, orvval::UNEXPECTED_EXCEPTION, "").trace();
    return orvval::UNEXPECTED_EXCEPTION;
}

// --- the search ---

bool ORVNativeValidator::isAnchor(const ORVASNx509Certificate& cert) {
    return isAnchor(cert, nullptr);
}

bool ORVNativeValidator::isAnchor(const ORVASNx509Certificate& cert, ORVSearchState* state) {
    ORV_TRACE_SCOPE("isAnchor");
    const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
    if (trustPoints.empty()) {
        if (ORVASNx500Name::compare(tbs.subject, tbs.issuer) != 0)
            return false;
        if (!state)
            return ORVKRYUtility::isSelfSigned(cert, *kryFactory);
        std::optional<bool> selfSigned = state->memo.isSelfSigned(cert, *kryFactory);
        if (!selfSigned)
            state->endOnSignatures();
        return selfSigned.value_or(false);
    }

    // With trust points, only a certificate one of them holds is an anchor.
    for (ORVDataSource* trustPoint : trustPoints) {
        try {
            std::shared_ptr<const ORVASNCertificateContainer> held =
                trustPoint->sharedBySubject(tbs.subject);
            for (size_t i = 0; held && i < held->size(); ++i)
                if ((*held)[i] && ORVASNObject::compare(cert, *(*held)[i]) == 0)
                    return true;
        } catch (const ORVException& e) {
            e.trace();
            ORVVerdictRecorder::sourceFailed(getValidationMethod(), e);
        } catch (...) {
            (void)handleException(__FILE__, __LINE__);
        }
    }
    return false;
}

ORVValVertex* ORVNativeValidator::createSubjectVertex(ORVValCertRef cert, bool anchor) {
    ORV_TRACE_SCOPE("createSubjectVertex");
    std::unique_ptr<DNIter> iter;
    if (!anchor)
        iter = std::make_unique<ORVIssuerFinder::MyIter>(trustPoints, certSources);
    return makeVertex(std::move(cert), iter.release());
}

ORVValVertex* ORVNativeValidator::findIssuer(ORVValVertex& vertex,
                                             const ORVASNCertificateContainer* extra) {
    ORVCallBudget budget(getValidationMethod());
    ORVCallContext context(budget, getValidationMethod(), callKind());
    ORVSearchState state(getValidationMethod(), budget, false, extra);
    context.setSignatures(&state.memo);
    state.context = &context;
    // The vertex alone is the path; what it is lent stays with the vertex returned, which
    // outlives this search's memory and context.
    state.onPath[state.identityOf(*vertex.cert->certificate)] = 1;
    ORVValVertex* found = findIssuer(vertex, extra, state);
    if (found)
        found->cert->detachContext();
    return found;
}

ORVValVertex* ORVNativeValidator::findIssuer(ORVValVertex& vertex,
                                             const ORVASNCertificateContainer* extra,
                                             ORVSearchState& state) {
    return ORVIssuerFinder(*this, vertex, extra, state).next();
}

std::pair<ORVASNCertificateContainer*, int32_t>
ORVNativeValidator::buildChain(const ORVASNx509Certificate& target,
                               const ORVASNCertificateContainer* extra, bool chainOutput) {
    ORV_TRACE_SCOPE("buildChain");
    int32_t status = orvval::NO_CHAIN;
    std::unique_ptr<ORVASNCertificateContainer> chain;
    // This call's method object: concurrent calls each keep their own record.
    ORVVALMethod::OBJECT& callMethod = getValidationMethod();
    callMethod.setSearchBoundReached(ORVVALMethod::SearchBound::NONE);
    callMethod.setSearchWork({});
    ORVVerdictRecorder::callStarted(callMethod);
    // The call's budgets, unless this search is nested in another call that lends its own.
    std::optional<ORVCallBudget> ownBudget;
    if (!sharedBudget)
        ownBudget.emplace(callMethod);
    ORVCallBudget& budget = sharedBudget ? *sharedBudget : *ownBudget;
    // The call's instant, trace decision and budgets, for every certificate object it makes.
    ORVCallContext context(budget, callMethod, callKind());
    // Declared before the path: the vertices go first, with whatever they were lent.
    ORVSearchState state(callMethod, budget, sharedBudget != nullptr, extra);
    context.setSignatures(&state.memo);
    state.context = &context;
    Path path;
    state.path = &path;
    PathSearch search(*this, state, path, extra, chainOutput);

    try {
        // The caller's target is read only and outlives the call: borrowed, not copied.
        const uint32_t targetIdentity = state.identityOf(target);
        bool anchor = isAnchor(target, &state);
        std::unique_ptr<ORVValVertex> targetVertex(
            createSubjectVertex(ORVValCertRef::borrow(target).within(&context), anchor));
        path.push_front({std::move(targetVertex), nullptr, targetIdentity, 0});
        ++state.onPath[targetIdentity];
        ++state.verticesCreated;
        status = search.run(chain);
    } catch (const ORVException& e) {
        status = handleException(e);
    } catch (...) {
        status = handleException(__FILE__, __LINE__);
    }

    // A budget spent by a nested responder validation is the call's too.
    if (state.bound == ORVVALMethod::SearchBound::NONE)
        state.bound = budget.nestedBound;
    if (status != 0 && state.bound == ORVVALMethod::SearchBound::NONE && state.lengthRefused)
        state.bound = ORVVALMethod::SearchBound::DEPTH;
    callMethod.setSearchBoundReached(state.bound);
    callMethod.setSearchWork(budget.work());
    ORVVerdictRecorder::searchEnded(callMethod, state.bound);
    if (status != 0)
        chain.reset();
    return {chain.release(), status};
}

// --- the driver ---

int32_t ORVNativeValidator::validateChain(const std::vector<ORVValCert*>& chain) {
    ORV_TRACE_SCOPE("validateChain");
    ORVChainState chainState(static_cast<unsigned>(chain.size()));

    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& dump) {
        dump << getClassName() << " - Validating chain:"
             << "\n";
        for (size_t i = 0; i < chain.size(); ++i)
            dumpCertificate(dump, i + 1, *chain[i]->certificate);
    });
    ORVVALMethod::OBJECT& callMethod = getValidationMethod();
    ORVVerdictRecorder::pathStarted(callMethod, chain);

    int32_t status = 0;
    try {
        ORVValCert* issuer = chain.front();
        for (uint32_t position = 1; position <= chainState.length && status == 0; ++position) {
            chainState.index = position;
            ORVValCert* cert = chain[position - 1];
            status = cert->validate(*issuer, chainState, crlSources, *kryFactory);
            issuer = cert;
        }
    } catch (const ORVException& e) {
        status = handleException(e);
    } catch (...) {
        status = handleException(__FILE__, __LINE__);
    }

    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& verdict) {
        if (status == 0)
            verdict << "Certificate chain was successfully validated.";
        else
            verdict << "Cert" << chainState.index
                    << " failed because: " << ORVUtility::getErrorString(status);
    });
    ORVVerdictRecorder::pathEnded(callMethod, chainState.index, status);
    return status;
}
