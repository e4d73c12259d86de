#include "orvissuerfinder.h"

#include <algorithm>
#include <utility>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509ext.h"
#include "orvexception.h"
#include "orvtrace.h"
#include "orvvalcert.h"
#include "orvvalsupport.h"
#include "orvvalvertex.h"
#include "orvverdictrecorder.h"

namespace {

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

// The octets of a certificate's first subjectKeyIdentifier; empty when it has none or it cannot
// be read (the issuer test decides what that means; here it only orders candidates).
std::string firstKeyId(const ORVASNx509Certificate& cert) {
    std::string out;
    (void)withFirstSubjectKeyId(cert, [&](ORVASNCBuffer keyId) {
        out.assign(reinterpret_cast<const char*>(keyId.data()), keyId.length());
    });
    return out;
}

} // namespace

// --- the search's state ---

ORVSearchState::ORVSearchState(const ORVVALMethod::OBJECT& method, ORVCallBudget& callBudget,
                               bool isNested, const ORVASNCertificateContainer* extra)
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

uint32_t ORVSearchState::identityOf(const ORVASNx509Certificate& cert) {
    std::string key = cert.tbsCertificate.subject.key();
    key.push_back('\0');
    key += derText(cert.tbsCertificate.subjectPublicKeyInfo);
    auto [it, added] = identities.emplace(std::move(key), static_cast<uint32_t>(onPath.size()));
    if (added)
        onPath.push_back(0);
    return it->second;
}

void ORVSearchState::end(ORVVALMethod::SearchBound which, const char* what, uint64_t limit) {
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

void ORVSearchState::endOnSignatures() {
    using Spent = ORVSignatureMemo::Spent;
    const Spent spent = memo.spent() == Spent::NONE ? Spent::SIGNATURES : memo.spent();
    const char* what = spent == Spent::FAILURES  ? "failed signature verifications"
                       : spent == Spent::REPEATS ? "verifications of signatures over contents "
                                                   "that failed before"
                                                 : "signature verifications";
    end(ORVVALMethod::SearchBound::SIGNATURES, what, memo.allowance(spent));
}

// --- the finder ---

ORVIssuerFinder::ORVIssuerFinder(ORVNativeValidator& validator, ORVValVertex& vertex,
                                 const ORVASNCertificateContainer* extra, ORVSearchState& state)
    : m_validator(validator), m_vertex(vertex), m_extra(extra), m_state(state),
      m_it(dynamic_cast<MyIter*>(vertex.issuerIter)), m_subject(*vertex.cert->certificate),
      m_issuerName(m_subject.tbsCertificate.issuer),
      m_noTrustPoints(validator.trustPoints.empty()) {}

ORVValVertex* ORVIssuerFinder::next() {
    ORV_TRACE_SCOPE("findIssuer");
    if (!m_it || m_state.stopped())
        return nullptr;
    if (isSelfSignedRoot())
        return nullptr;
    if (m_state.verticesCreated >= ORVNativeValidator::kMaxVerticesPerSearch) {
        m_state.end(ORVVALMethod::SearchBound::VERTICES, "vertices made",
                    ORVNativeValidator::kMaxVerticesPerSearch);
        return nullptr;
    }
    if (pathFull())
        return nullptr;

    // 1. Leftovers of the answer tried last.
    ORVValVertex* result = tryPending();

    // 2. Trust points: what they hold is an anchor.
    while (!result && !m_state.stopped() && m_it->trustPointPos != m_validator.trustPoints.end()) {
        ORVSearchState::Slots* slots = lookup(*m_it->trustPointPos, m_issuerName);
        std::vector<uint32_t> all(slots->size());
        for (uint32_t i = 0; i < all.size(); ++i)
            all[i] = i;
        startPending(slots, std::move(all), true);
        ++m_it->trustPointPos;
        result = tryPending();
    }

    // 3. Certificates the caller supplied, borrowed for the call (copied only into a path
    // handed out).
    if (!result && !m_state.stopped() && m_extra && !m_it->extraStarted) {
        m_it->extraStarted = true;
        startPending(&m_state.extraSlots, extraOfIssuerName(), false);
        result = tryPending();
    }

    // 4. Certificate data sources.
    while (!result && !m_state.stopped() && m_it->certSourcePos != m_validator.certSources.end()) {
        ORVSearchState::Slots* slots = lookup(*m_it->certSourcePos, m_issuerName);
        std::vector<uint32_t> all(slots->size());
        for (uint32_t i = 0; i < all.size(); ++i)
            all[i] = i;
        startPending(slots, std::move(all), false);
        ++m_it->certSourcePos;
        result = tryPending();
    }
    return result;
}

bool ORVIssuerFinder::isSelfSignedRoot() {
    // A self-issued certificate signed by another key (a key rollover) looks for that key like
    // any other.
    if (!selfIssued(m_subject))
        return false;
    if (!m_it->selfSignedRoot) {
        try {
            std::optional<bool> selfSigned =
                m_state.memo.isSelfSigned(m_subject, *m_validator.kryFactory);
            if (!selfSigned) {
                m_state.endOnSignatures();
                return true;
            }
            m_it->selfSignedRoot = *selfSigned;
        } catch (const ORVException& e) {
            e.trace(); // its signature cannot be checked: it is not shown to be self-signed
            m_it->selfSignedRoot = false;
        }
    }
    return *m_it->selfSignedRoot;
}

bool ORVIssuerFinder::pathFull() {
    const size_t pathLength = m_state.path ? m_state.path->size() : 1;
    if (pathLength < ORVNativeValidator::kMaxPathLength)
        return false;
    // Every candidate would make the path too long: no source is asked.
    m_state.lengthRefused = true;
    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
        text << "Refused issuer candidates " << nameText(m_issuerName)
             << ": the path would exceed the maximum length.";
    });
    return true;
}

ORVSearchState::Slots* ORVIssuerFinder::lookup(ORVDataSource* source, const ORVASNx500Name& name) {
    // Not operator[]: it names std::piecewise_construct, which g++ emits at -O3 as a GNU unique
    // symbol, and the loader never unloads a plug-in that holds one.
    auto perSource = m_state.lookups.find(source);
    if (perSource == m_state.lookups.end())
        perSource = m_state.lookups.emplace(source, decltype(m_state.lookups)::mapped_type()).first;
    auto& byName = perSource->second;
    const std::string& key = name.key();
    auto found = byName.find(key);
    if (found != byName.end())
        return found->second.get();
    auto slots = std::make_unique<ORVSearchState::Slots>();
    try {
        if (m_state.path) {
            // Within a path search, what the source keeps decoded is borrowed, read only, for
            // the search's length: no copy per call.
            std::shared_ptr<const ORVASNCertificateContainer> held = source->sharedBySubject(name);
            for (size_t i = 0; held && i < held->size(); ++i) {
                ORVSearchState::Slot slot;
                slot.offered = (*held)[i];
                if (slot.offered)
                    slots->push_back(std::move(slot));
            }
            if (held && !held->empty())
                m_state.held.push_back(std::move(held));
        } else {
            // A vertex found outside a search outlives it: it owns its certificate.
            std::unique_ptr<ORVASNCertificateContainer> held = source->lookupBySubject(name);
            while (held && !held->empty()) {
                ORVSearchState::Slot slot;
                slot.cert = held->pop_front();
                if (slot.cert)
                    slots->push_back(std::move(slot));
            }
        }
    } catch (const ORVException& e) {
        e.trace();
        ORVVerdictRecorder::sourceFailed(m_validator.getValidationMethod(), e);
    }
    return byName.emplace(key, std::move(slots)).first->second.get();
}

const std::vector<uint32_t>& ORVIssuerFinder::extraOfIssuerName() {
    if (!m_state.extraByName) {
        m_state.extraByName.emplace();
        for (uint32_t i = 0; i < m_state.extraSlots.size(); ++i) {
            const ORVASNx509Certificate* cert = m_state.extraSlots[i].offered;
            if (!cert)
                continue;
            try {
                (*m_state.extraByName)[cert->tbsCertificate.subject.key()].push_back(i);
            } catch (const ORVException& e) {
                e.trace();
            }
        }
    }
    static const std::vector<uint32_t> none;
    auto found = m_state.extraByName->find(m_issuerName.key());
    return found == m_state.extraByName->end() ? none : found->second;
}

void ORVIssuerFinder::startPending(ORVSearchState::Slots* slots, std::vector<uint32_t> indices,
                                   bool fromTrustPoint) {
    // What a trust point holds is an anchor: nothing to tell its candidates apart by.
    if (!fromTrustPoint && indices.size() > 1) {
        std::vector<std::pair<int, uint32_t>> ranked;
        ranked.reserve(indices.size());
        for (uint32_t index : indices)
            ranked.emplace_back(rank((*slots)[index]), index);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < ranked.size(); ++i)
            indices[i] = ranked[i].second;
    }
    m_it->pending = slots;
    m_it->order = std::move(indices);
    m_it->orderPos = 0;
    m_it->pendingFromTrustPoint = fromTrustPoint;
}

ORVValVertex* ORVIssuerFinder::tryPending() {
    ORVValVertex* result = nullptr;
    while (!result && !m_state.stopped() && m_it->pending && m_it->orderPos < m_it->order.size())
        result = tryCandidate((*m_it->pending)[m_it->order[m_it->orderPos++]],
                              m_it->pendingFromTrustPoint);
    return result;
}

int ORVIssuerFinder::rank(ORVSearchState::Slot& slot) {
    const ORVASNx509Certificate* candidate = slot.view();
    if (!candidate)
        return 0; // on the path: refused when reached, wherever it stands
    try {
        bool named = false;
        if (m_vertex.akidEncoding.getLength() != 0) {
            if (!slot.keyId)
                slot.keyId = firstKeyId(*candidate);
            const ORVASNCBuffer akid = m_vertex.akidEncoding.get();
            named = slot.keyId->size() == akid.length() &&
                    std::equal(slot.keyId->begin(), slot.keyId->end(),
                               reinterpret_cast<const char*>(akid.data()));
        }
        return (issuedByTrustPoint(*candidate) ? 0 : 2) + (named ? 0 : 1);
    } catch (const ORVException& e) {
        e.trace();
        return 3;
    }
}

bool ORVIssuerFinder::issuedByTrustPoint(const ORVASNx509Certificate& candidate) {
    // Without trust points, a self-issued candidate may be an anchor itself.
    if (m_noTrustPoints)
        return selfIssued(candidate);
    // Above the length limit the candidate's own issuer would not be searched for: looking
    // ahead would only cost lookups.
    const size_t pathLength = m_state.path ? m_state.path->size() : 1;
    if (pathLength + 1 >= ORVNativeValidator::kMaxPathLength)
        return false;
    const ORVASNx500Name& issuer = candidate.tbsCertificate.issuer;
    const std::string& key = issuer.key();
    auto found = m_state.trustPointNames.find(key);
    if (found != m_state.trustPointNames.end())
        return found->second;
    bool held = false;
    for (ORVDataSource* trustPoint : m_validator.trustPoints)
        if (!lookup(trustPoint, issuer)->empty()) {
            held = true;
            break;
        }
    m_state.trustPointNames.emplace(key, held);
    return held;
}

void ORVIssuerFinder::refuse(const ORVASNx509Certificate& candidate, const char* refusal) {
    traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
        text << "Refused issuer candidate " << nameText(candidate.tbsCertificate.subject) << ": "
             << refusal << ".";
    });
}

ORVValVertex* ORVIssuerFinder::tryCandidate(ORVSearchState::Slot& slot, bool fromTrustPoint) {
    if (m_state.candidatesExamined >= m_state.maxCandidates) {
        m_state.end(ORVVALMethod::SearchBound::CANDIDATES, "issuer candidates examined",
                    m_state.maxCandidates);
        return nullptr;
    }
    ++m_state.candidatesExamined;
    const ORVASNx509Certificate* candidate = slot.view();
    if (!candidate)
        return nullptr; // on the path already: the loop rule refuses it
    try {
        // The loop rule first: it costs one look-up, and refuses many candidates of a mesh.
        const uint32_t identity = m_state.identityOf(slot, *candidate);
        if (m_state.onPath[identity] != 0) {
            refuse(*candidate,
                   "a certificate with the same subject and key is already on the path");
            return nullptr;
        }
        if (!m_vertex.couldBeMyIssuer(*candidate, fromTrustPoint))
            return nullptr;
        // A signature this search already found not to verify under this key ends every path
        // through it the same way: not tried again, and nothing verified or counted.
        if (m_state.memo.anyInvalid() &&
            m_state.memo.known(m_subject, *candidate) == std::optional<bool>(false)) {
            refuse(*candidate, "the certificate's signature does not verify under its key");
            return nullptr;
        }
        if (!slot.selfIssued)
            slot.selfIssued = selfIssued(*candidate);
        const bool candidateSelfIssued = *slot.selfIssued;
        bool anchor = fromTrustPoint;
        if (!anchor && m_noTrustPoints && candidateSelfIssued) {
            std::optional<bool> selfSigned =
                m_state.memo.isSelfSigned(*candidate, *m_validator.kryFactory);
            if (!selfSigned) {
                m_state.endOnSignatures();
                return nullptr;
            }
            anchor = *selfSigned;
        }
        int32_t above = m_state.path ? m_state.path->front().intermediates : 0;
        if (!anchor && !candidateSelfIssued)
            ++above;
        if (!anchor && m_state.maxDepth >= 0 && above > m_state.maxDepth) {
            m_state.lengthRefused = true;
            refuse(*candidate, "the path would exceed the maximum depth");
            return nullptr;
        }

        ORVValCertRef taken =
            slot.cert ? ORVValCertRef(slot.cert.release()) : ORVValCertRef::borrow(*slot.offered);
        slot.lent = true;
        ORVValVertex* made =
            m_validator.createSubjectVertex(std::move(taken).within(m_state.context), anchor);
        ++m_state.verticesCreated;
        m_state.lastLease = &slot;
        m_state.lastIdentity = identity;
        m_state.lastIntermediates = above;
        return made;
    } catch (const ORVException& e) {
        e.trace();
        return nullptr;
    }
}
