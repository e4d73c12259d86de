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
#include "orvsignaturememo.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalsupport.h"
#include "orvvalvertex.h"

namespace {

// One certificate of a chain or path dump: number, subject and serial number.
void dumpCertificate(std::ostream& os, size_t number, const ORVASNx509Certificate& cert) {
    os << " Cert" << number << "\n";
    os << "  DN: ";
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

// The DER bytes of an object as text: its remembered encoding, else a fresh one.
std::string derText(const ORVASNObject& obj) {
    ORVASNCBuffer bytes = obj.encoding();
    ORVBuffer fresh;
    if (bytes.empty()) {
        if (int rc = ORVASNUtility::getDEREncoding(obj, fresh))
            throw ORVASNException(__FILE__, __LINE__, rc, "");
        bytes = fresh.get();
    }
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

bool selfIssued(const ORVASNx509Certificate& cert) {
    return ORVASNx500Name::compare(cert.tbsCertificate.subject, cert.tbsCertificate.issuer) == 0;
}

// A candidate issuer kept for the rest of one search: found once per source and name, and
// lent to the vertex that takes it (a certificate is on the path at most once, so one object
// serves every vertex that ever holds it), then given back when that vertex is dropped.
struct Slot {
    std::unique_ptr<ORVASNx509Certificate> cert; // null while lent, or caller's not yet copied
    // A certificate borrowed for the search: the caller's, or a source's shared answer.
    const ORVASNx509Certificate* offered = nullptr;
    bool lent = false;
    std::optional<uint32_t> identity; // subject name and key, interned per search
    std::optional<bool> selfIssued;

    // The certificate to examine, or null while a vertex on the path holds it.
    const ORVASNx509Certificate* view() const {
        if (lent)
            return nullptr;
        return cert ? cert.get() : offered;
    }
};
using Slots = std::vector<Slot>;

// One vertex of the path and what the search keeps about it.
struct PathEntry {
    std::unique_ptr<ORVValVertex> vertex;
    Slot* lease = nullptr; // where its certificate came from; null for one it owns
    uint32_t identity = 0;
    // Intermediate certificates from the target up to this one, self-issued ones not counted.
    int32_t intermediates = 0;
};
using Path = std::deque<PathEntry>;

// The issuer iterator of one non-anchor vertex: where the search for its issuer has got.
class MyIter : public ORVNativeValidator::DNIter {
public:
    MyIter(const ORVDataSourceSet& trustPoints, const ORVDataSourceSet& certSources)
        : trustPointPos(trustPoints.begin()), certSourcePos(certSources.begin()) {}

    ORVDataSourceSet::const_iterator trustPointPos;
    ORVDataSourceSet::const_iterator certSourcePos;
    size_t extraIndex = 0;
    // The candidates of the source asked last not yet tried (kept by the search).
    Slots* pending = nullptr;
    size_t pendingIndex = 0;
    bool pendingFromTrustPoint = false;
    // Whether the vertex's certificate is self-issued and self-signed, worked out once.
    std::optional<bool> selfSignedRoot;
};

} // namespace

// What one buildChain call keeps besides the vertices: the path they form, the candidates
// each source gave for each name, the signatures verified, and the work spent against the
// budgets of the validator call (its own, or those of the call it is nested in).
struct ORVNativeValidator::SearchState {
    SearchState(const ORVVALMethod::OBJECT& method, ORVCallBudget& callBudget, bool isNested,
                const ORVASNCertificateContainer* extra)
        : budget(callBudget), nested(isNested), maxCandidates(callBudget.maxCandidates),
          maxDepth(method.getMaxDepth()), memo(callBudget.signatures),
          verticesCreated(callBudget.verticesCreated),
          candidatesExamined(callBudget.candidatesExamined) {
        if (extra) {
            extraSlots.resize(extra->size());
            for (size_t i = 0; i < extra->size(); ++i)
                extraSlots[i].offered = (*extra)[i];
        }
    }

    ORVCallBudget& budget;
    const bool nested;          // made for a responder validation inside another call
    const Path* path = nullptr; // null: the path is the vertex alone
    const uint64_t maxCandidates;
    const int32_t maxDepth;
    ORVSignatureMemo memo; // this search's, over the call's answers and budget
    uint64_t& verticesCreated;
    uint64_t& candidatesExamined;
    ORVVALMethod::SearchBound bound = ORVVALMethod::SearchBound::NONE;
    bool lengthRefused = false; // a candidate was refused by the path length or depth limit

    // Candidates by source and normalised name, each source asked once per name.
    std::map<const ORVDataSource*, std::map<std::string, std::unique_ptr<Slots>, std::less<>>>
        lookups;
    Slots extraSlots; // one per caller-supplied certificate, fixed in size
    // The sources' shared answers that slots borrow from, held for the search.
    std::vector<std::shared_ptr<const ORVASNCertificateContainer>> held;
    // Subject-and-key identities and how many vertices of the path carry each.
    std::unordered_map<std::string, uint32_t> identities;
    std::vector<uint32_t> onPath;

    // Where the vertex findIssuer returned last came from.
    Slot* lastLease = nullptr;
    uint32_t lastIdentity = 0;
    int32_t lastIntermediates = 0;

    uint32_t identityOf(const ORVASNx509Certificate& cert) {
        std::string key = cert.tbsCertificate.subject.key();
        key.push_back('\0');
        key += derText(cert.tbsCertificate.subjectPublicKeyInfo);
        auto [it, added] = identities.emplace(std::move(key), static_cast<uint32_t>(onPath.size()));
        if (added)
            onPath.push_back(0);
        return it->second;
    }
    uint32_t identityOf(Slot& slot, const ORVASNx509Certificate& cert) {
        if (!slot.identity)
            slot.identity = identityOf(cert);
        return *slot.identity;
    }

    // A certificate object of this search answers its signatures and fetches from it.
    void adopt(ORVValCert& cert) {
        cert.signatureMemo = &memo;
        cert.callBudget = &budget;
    }

    // Ends the search on a spent budget, once, with the record that says so.
    void end(ORVVALMethod::SearchBound which, const char* what, uint64_t limit) {
        if (bound != ORVVALMethod::SearchBound::NONE)
            return;
        bound = which;
        if (nested && budget.nestedBound == ORVVALMethod::SearchBound::NONE)
            budget.nestedBound = which;
        if (traceOn(ORVTrace::LEVEL_FAILURE))
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                      "Search bound reached: " + decimal(limit) + " " + what +
                          "; the search ends without trying every candidate.");
    }
    void endOnSignatures() {
        end(ORVVALMethod::SearchBound::SIGNATURES, "signature verifications", memo.budget());
    }
};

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
        // No search: nothing for the search record to tell.
        getValidationMethod().setSearchBoundReached(ORVVALMethod::SearchBound::NONE);
        getValidationMethod().setSearchWork({});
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
            ownBudget.emplace(getValidationMethod());
        ORVCallBudget& budget = sharedBudget ? *sharedBudget : *ownBudget;
        std::vector<std::unique_ptr<ORVValCert>> owned;
        std::vector<ORVValCert*> list;
        owned.reserve(chain.size());
        list.reserve(chain.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            if (!chain[i])
                throw ORVException(__FILE__, __LINE__, orverr::INVALID_ARGUMENT, "");
            owned.emplace_back(makeCert(ORVValCertRef::borrow(*chain[i])));
            owned.back()->callBudget = &budget;
            list.push_back(owned.back().get());
        }
        const int32_t status = validateChain(list);
        getValidationMethod().setSearchBoundReached(budget.nestedBound);
        getValidationMethod().setSearchWork(budget.work());
        return status;
    } catch (const ORVException& e) {
        return handleException(e);
    } catch (...) {
        return handleException(__FILE__, __LINE__);
    }
}

ORVVALMethod::OBJECT& ORVNativeValidator::getValidationMethod() {
    if (ORVVALMethod::OBJECT* own = callMethods->current())
        return *own;
    return *method;
}

bool ORVNativeValidator::isKindOf(const ORVString& name) const {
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
    e.trace();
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
    ORVVALException(sourceFile.c_str(), line, orvval::UNEXPECTED_EXCEPTION, "").trace();
    return orvval::UNEXPECTED_EXCEPTION;
}

// --- the search ---

bool ORVNativeValidator::isAnchor(const ORVASNx509Certificate& cert) {
    return isAnchor(cert, nullptr);
}

bool ORVNativeValidator::isAnchor(const ORVASNx509Certificate& cert, SearchState* state) {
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
        iter = std::make_unique<MyIter>(trustPoints, certSources);
    return makeVertex(std::move(cert), iter.release());
}

ORVValVertex* ORVNativeValidator::findIssuer(ORVValVertex& vertex,
                                             const ORVASNCertificateContainer* extra) {
    ORVCallBudget budget(getValidationMethod());
    SearchState state(getValidationMethod(), budget, false, extra);
    // The vertex alone is the path; what it is lent stays with the vertex returned, which
    // outlives this search's memory.
    state.onPath[state.identityOf(*vertex.cert->certificate)] = 1;
    ORVValVertex* found = findIssuer(vertex, extra, state);
    if (found) {
        found->cert->signatureMemo = nullptr;
        found->cert->callBudget = nullptr;
    }
    return found;
}

ORVValVertex* ORVNativeValidator::findIssuer(ORVValVertex& vertex,
                                             const ORVASNCertificateContainer* extra,
                                             SearchState& state) {
    ORV_TRACE_SCOPE("findIssuer");
    auto* it = dynamic_cast<MyIter*>(vertex.issuerIter);
    if (!it || state.bound != ORVVALMethod::SearchBound::NONE)
        return nullptr;
    const ORVASNx509Certificate& subject = *vertex.cert->certificate;
    const ORVASNx500Name& issuerName = subject.tbsCertificate.issuer;

    // A self-signed root that is not an anchor has nowhere further to go. A self-issued
    // certificate signed by another key (a key rollover) looks for that key like any other.
    if (selfIssued(subject)) {
        if (!it->selfSignedRoot) {
            try {
                std::optional<bool> selfSigned = state.memo.isSelfSigned(subject, *kryFactory);
                if (!selfSigned) {
                    state.endOnSignatures();
                    return nullptr;
                }
                it->selfSignedRoot = *selfSigned;
            } catch (const ORVException& e) {
                e.trace(); // its signature cannot be checked: it is not shown to be self-signed
                it->selfSignedRoot = false;
            }
        }
        if (*it->selfSignedRoot)
            return nullptr;
    }

    if (state.verticesCreated >= kMaxVerticesPerSearch) {
        state.end(ORVVALMethod::SearchBound::VERTICES, "vertices made", kMaxVerticesPerSearch);
        return nullptr;
    }

    const bool noTrustPoints = trustPoints.empty();
    const size_t pathLength = state.path ? state.path->size() : 1;
    const int32_t intermediates = state.path ? state.path->front().intermediates : 0;

    // Every candidate would make the path too long: no source is asked.
    if (pathLength >= kMaxPathLength) {
        state.lengthRefused = true;
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Refused issuer candidates " << nameText(issuerName)
                 << ": the path would exceed the maximum length.";
        });
        return nullptr;
    }

    auto refuse = [](const ORVASNx509Certificate& candidate, const char* refusal) {
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Refused issuer candidate " << nameText(candidate.tbsCertificate.subject)
                 << ": " << refusal << ".";
        });
    };

    // Tries one candidate; a vertex holding it when accepted, else null. Accepted candidates
    // are lent to the vertex (or, offered by the caller, borrowed by it).
    auto tryCandidate = [&](Slot& slot, bool fromTrustPoint) -> ORVValVertex* {
        if (state.candidatesExamined >= state.maxCandidates) {
            state.end(ORVVALMethod::SearchBound::CANDIDATES, "issuer candidates examined",
                      state.maxCandidates);
            return nullptr;
        }
        ++state.candidatesExamined;
        const ORVASNx509Certificate* candidate = slot.view();
        if (!candidate)
            return nullptr; // on the path already: the loop rule refuses it
        try {
            // The loop rule first: it costs one look-up, and refuses many candidates of a mesh.
            uint32_t identity = state.identityOf(slot, *candidate);
            if (state.onPath[identity] != 0) {
                refuse(*candidate,
                       "a certificate with the same subject and key is already on the path");
                return nullptr;
            }
            if (!vertex.couldBeMyIssuer(*candidate, fromTrustPoint))
                return nullptr;
            // A signature this search already found not to verify under this key ends every
            // path through it the same way: not tried again.
            if (state.memo.anyInvalid() &&
                state.memo.known(subject, *candidate) == std::optional<bool>(false)) {
                refuse(*candidate, "the certificate's signature does not verify under its key");
                return nullptr;
            }
            if (!slot.selfIssued)
                slot.selfIssued = selfIssued(*candidate);
            const bool candidateSelfIssued = *slot.selfIssued;
            bool anchor = fromTrustPoint;
            if (!anchor && noTrustPoints && candidateSelfIssued) {
                std::optional<bool> selfSigned = state.memo.isSelfSigned(*candidate, *kryFactory);
                if (!selfSigned) {
                    state.endOnSignatures();
                    return nullptr;
                }
                anchor = *selfSigned;
            }
            int32_t above = intermediates;
            if (!anchor && !candidateSelfIssued)
                ++above;
            if (!anchor && state.maxDepth >= 0 && above > state.maxDepth) {
                state.lengthRefused = true;
                refuse(*candidate, "the path would exceed the maximum depth");
                return nullptr;
            }

            ORVValCertRef taken = slot.cert ? ORVValCertRef(slot.cert.release())
                                            : ORVValCertRef::borrow(*slot.offered);
            slot.lent = true;
            ORVValVertex* made = createSubjectVertex(std::move(taken), anchor);
            state.adopt(*made->cert);
            ++state.verticesCreated;
            state.lastLease = &slot;
            state.lastIdentity = identity;
            state.lastIntermediates = above;
            return made;
        } catch (const ORVException& e) {
            e.trace();
            return nullptr;
        }
    };

    // The candidates a source holds for the issuer name, asked once per search.
    auto lookup = [&](ORVDataSource* source) -> Slots* {
        auto& byName = state.lookups[source];
        const std::string& key = issuerName.key();
        auto found = byName.find(key);
        if (found != byName.end())
            return found->second.get();
        auto slots = std::make_unique<Slots>();
        try {
            if (state.path) {
                // Within a path search, what the source keeps decoded is borrowed, read only,
                // for the search's length: no copy per call.
                std::shared_ptr<const ORVASNCertificateContainer> held =
                    source->sharedBySubject(issuerName);
                for (size_t i = 0; held && i < held->size(); ++i) {
                    Slot slot;
                    slot.offered = (*held)[i];
                    if (slot.offered)
                        slots->push_back(std::move(slot));
                }
                if (held && !held->empty())
                    state.held.push_back(std::move(held));
            } else {
                // A vertex found outside a search outlives it: it owns its certificate.
                std::unique_ptr<ORVASNCertificateContainer> held =
                    source->lookupBySubject(issuerName);
                while (held && !held->empty()) {
                    Slot slot;
                    slot.cert = held->pop_front();
                    if (slot.cert)
                        slots->push_back(std::move(slot));
                }
            }
        } catch (const ORVException& e) {
            e.trace();
        }
        return byName.emplace(key, std::move(slots)).first->second.get();
    };
    auto stopped = [&state] { return state.bound != ORVVALMethod::SearchBound::NONE; };

    ORVValVertex* result = nullptr;
    auto tryPending = [&] {
        while (!result && !stopped() && it->pending && it->pendingIndex < it->pending->size())
            result = tryCandidate((*it->pending)[it->pendingIndex++], it->pendingFromTrustPoint);
    };

    // 1. Leftovers of the source asked last.
    tryPending();

    // 2. Trust points: what they hold is an anchor.
    while (!result && !stopped() && it->trustPointPos != trustPoints.end()) {
        it->pending = lookup(*it->trustPointPos);
        it->pendingIndex = 0;
        it->pendingFromTrustPoint = true;
        tryPending();
        ++it->trustPointPos;
    }

    // 3. Certificates the caller supplied, borrowed for the call (copied only into a path
    // handed out).
    if (extra) {
        while (!result && !stopped() && it->extraIndex < state.extraSlots.size()) {
            Slot& slot = state.extraSlots[it->extraIndex++];
            try {
                if (!slot.offered ||
                    ORVASNx500Name::compare(slot.offered->tbsCertificate.subject, issuerName) != 0)
                    continue;
            } catch (const ORVException& e) {
                e.trace();
                continue;
            }
            result = tryCandidate(slot, false);
        }
    }

    // 4. Certificate data sources.
    while (!result && !stopped() && it->certSourcePos != certSources.end()) {
        it->pending = lookup(*it->certSourcePos);
        it->pendingIndex = 0;
        it->pendingFromTrustPoint = false;
        tryPending();
        ++it->certSourcePos;
    }

    return result;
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
    // The call's budgets, unless this search is nested in another call that lends its own.
    std::optional<ORVCallBudget> ownBudget;
    if (!sharedBudget)
        ownBudget.emplace(callMethod);
    ORVCallBudget& budget = sharedBudget ? *sharedBudget : *ownBudget;
    // Declared before the path: the vertices go first, with whatever they were lent.
    SearchState state(callMethod, budget, sharedBudget != nullptr, extra);
    Path path;
    state.path = &path;

    // Drops the front vertex, giving back the certificate it was lent.
    auto dropFront = [&] {
        PathEntry entry = std::move(path.front());
        path.pop_front();
        --state.onPath[entry.identity];
        ORVValCert& cert = *entry.vertex->cert;
        if (entry.lease && cert.certificate) {
            // A borrowed one stays the caller's: the slot offers it again as it is.
            if (cert.ownsCertificate())
                entry.lease->cert = cert.takeCertificate();
            entry.lease->lent = false;
        }
    };

    try {
        // The caller's target is read only and outlives the call: borrowed, not copied.
        const uint32_t targetIdentity = state.identityOf(target);
        bool anchor = isAnchor(target, &state);
        std::unique_ptr<ORVValVertex> targetVertex(
            createSubjectVertex(ORVValCertRef::borrow(target), anchor));
        state.adopt(*targetVertex->cert);
        path.push_front({std::move(targetVertex), nullptr, targetIdentity, 0});
        ++state.onPath[targetIdentity];
        ++state.verticesCreated;

        while (status != 0 && !path.empty() && state.bound == ORVVALMethod::SearchBound::NONE) {
            traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& dump) {
                dump << getClassName() << " - Current built chain:"
                     << "\n";
                size_t number = 1;
                for (const auto& e : path)
                    dumpCertificate(dump, number++, *e.vertex->cert->certificate);
            });

            ORVValVertex& front = *path.front().vertex;
            if (front.issuerIter) {
                std::unique_ptr<ORVValVertex> next(findIssuer(front, extra, state));
                if (next) {
                    path.push_front({std::move(next), state.lastLease, state.lastIdentity,
                                     state.lastIntermediates});
                    ++state.onPath[state.lastIdentity];
                    continue;
                }
                if (state.bound != ORVVALMethod::SearchBound::NONE)
                    break;
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "Dead End!  Couldn't find any (more) issuer certificates.");
                // Left out when the name cannot be rendered.
                traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
                    text << "Failed to find certificate with subjectName: "
                         << nameText(front.cert->certificate->tbsCertificate.issuer);
                });
                dropFront();
                continue;
            }

            // The front is an anchor: the stack holds a complete path.
            const int32_t lastValidated = status;
            try {
                std::vector<ORVValCert*> list;
                list.reserve(path.size());
                for (const auto& e : path)
                    list.push_back(e.vertex->cert);
                status = validateChain(list);
            } catch (const ORVException& e) {
                status = handleException(e);
            } catch (...) {
                status = handleException(__FILE__, __LINE__);
            }
            // A path whose validation ran out of signature verifications has no verdict.
            if (state.memo.exhausted()) {
                status = lastValidated;
                state.endOnSignatures();
                break;
            }

            if (status == 0 && chainOutput) {
                try {
                    auto out = std::make_unique<ORVASNCertificateContainer>();
                    while (!path.empty()) {
                        std::unique_ptr<ORVValVertex> v = std::move(path.front().vertex);
                        path.pop_front();
                        out->push_back(v->cert->takeCertificate());
                    }
                    chain = std::move(out);
                } catch (const ORVException& e) {
                    status = handleException(e);
                    path.clear(); // partly emptied: nothing left to search with
                } catch (...) {
                    status = handleException(__FILE__, __LINE__);
                    path.clear();
                }
            }

            if (status != 0 && !path.empty()) {
                dropFront();
                // A signature that did not verify fails every path through it: the vertices
                // above it are dropped, and the search goes on below.
                for (size_t i = path.size(); i-- > 1;) {
                    const ORVValVertex& lower = *path[i].vertex;
                    const ORVValVertex& upper = *path[i - 1].vertex;
                    if (state.memo.anyInvalid() &&
                        state.memo.known(*lower.cert->certificate, *upper.cert->certificate) ==
                            std::optional<bool>(false)) {
                        const size_t keep = path.size() - i;
                        while (path.size() > keep)
                            dropFront();
                        break;
                    }
                }
            }
        }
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
    return status;
}
