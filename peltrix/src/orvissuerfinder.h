// The issuer search of one vertex: what one buildChain call keeps (the path, the candidates each
// source gave for each name, the signatures verified, the work spent), the iterator a vertex
// holds, and the finder that hands out the vertex's next accepted issuer candidate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvcallbudget.h"
#include "orvnativevalidator.h"
#include "orvsignaturememo.h"
#include "orvvalmethod.h"

class ORVValCert;
class ORVValVertex;

// What one buildChain call keeps besides the vertices, and the work spent against the budgets
// of the validator call (its own, or those of the call it is nested in).
struct ORVSearchState {
    // A candidate issuer kept for the rest of one search: found once per source and name, and
    // lent to the vertex that takes it (a certificate is on the path at most once, so one
    // object serves every vertex that ever holds it), then given back when that vertex is
    // dropped.
    struct Slot {
        std::unique_ptr<ORVASNx509Certificate> cert; // null while lent, or caller's not copied
        // A certificate borrowed for the search: the caller's, or a source's shared answer.
        const ORVASNx509Certificate* offered = nullptr;
        bool lent = false;
        std::optional<uint32_t> identity; // subject name and key, interned per search
        std::optional<bool> selfIssued;
        std::optional<std::string> keyId; // its first subjectKeyIdentifier, empty when none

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
        // Intermediate certificates from the target up to this one, self-issued ones not
        // counted.
        int32_t intermediates = 0;
    };
    using Path = std::deque<PathEntry>;

    ORVSearchState(const ORVVALMethod::OBJECT& method, ORVCallBudget& callBudget, bool isNested,
                   const ORVASNCertificateContainer* extra);

    ORVCallBudget& budget;
    // The context of the call the search is made for (borrowed), lent to every certificate
    // object the search makes.
    ORVCallContext* context = nullptr;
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
    // The caller-supplied certificates by normalised subject name, indexed on first need.
    std::optional<std::unordered_map<std::string, std::vector<uint32_t>>> extraByName;
    // The sources' shared answers that slots borrow from, held for the search.
    std::vector<std::shared_ptr<const ORVASNCertificateContainer>> held;
    // Subject-and-key identities and how many vertices of the path carry each.
    std::unordered_map<std::string, uint32_t> identities;
    std::vector<uint32_t> onPath;
    // Per normalised name: whether a trust point holds a certificate of that subject.
    std::unordered_map<std::string, bool> trustPointNames;

    // Where the vertex the finder returned last came from.
    Slot* lastLease = nullptr;
    uint32_t lastIdentity = 0;
    int32_t lastIntermediates = 0;

    uint32_t identityOf(const ORVASNx509Certificate& cert);
    uint32_t identityOf(Slot& slot, const ORVASNx509Certificate& cert) {
        if (!slot.identity)
            slot.identity = identityOf(cert);
        return *slot.identity;
    }
    bool stopped() const { return bound != ORVVALMethod::SearchBound::NONE; }

    // Ends the search on a spent budget, once, with the record that says so.
    void end(ORVVALMethod::SearchBound which, const char* what, uint64_t limit);
    // Ends it on the signature allowance the memo found spent.
    void endOnSignatures();
};

// Hands out the next accepted issuer candidate of one vertex. The candidates come from the
// trust points (anchors), then the certificates the caller supplied, then the certificate data
// sources, each source's answer for the name asked once per search. Within each answer, the
// candidates a trust point issued (their issuer name is a trust point's subject) come first, and
// among equals those whose subject key identifier the vertex's authority key identifier names;
// otherwise the stored order stands. A candidate is refused by the loop rule (its subject and key
// already on the path), by the vertex's issuer test, when the vertex's signature is known not to
// verify under its key, or when it would make the path too long or too deep.
class ORVIssuerFinder {
public:
    // The issuer-search iterator of one non-anchor vertex: where the search for its issuer
    // has got.
    class MyIter : public ORVNativeValidator::DNIter {
    public:
        MyIter(const ORVDataSourceSet& trustPoints, const ORVDataSourceSet& certSources)
            : trustPointPos(trustPoints.begin()), certSourcePos(certSources.begin()) {}

        ORVDataSourceSet::const_iterator trustPointPos;
        ORVDataSourceSet::const_iterator certSourcePos;
        bool extraStarted = false;
        // The candidates of the answer tried last (kept by the search), in the order they are
        // tried, and how far that has got.
        ORVSearchState::Slots* pending = nullptr;
        std::vector<uint32_t> order;
        size_t orderPos = 0;
        bool pendingFromTrustPoint = false;
        // Whether the vertex's certificate is self-issued and self-signed, worked out once.
        std::optional<bool> selfSignedRoot;
    };

    ORVIssuerFinder(ORVNativeValidator& validator, ORVValVertex& vertex,
                    const ORVASNCertificateContainer* extra, ORVSearchState& state);

    // The next accepted candidate as a new vertex (owned by the caller), or null when none is
    // left or the search has ended.
    ORVValVertex* next();

private:
    // Self-signed anchors: a self-signed root that is not an anchor has nowhere further to go.
    bool isSelfSignedRoot();
    // Depth: whether every candidate would make the path too long.
    bool pathFull();
    // Candidates: the slots a source holds for the issuer name, asked once per search.
    ORVSearchState::Slots* lookup(ORVDataSource* source, const ORVASNx500Name& name);
    // The caller's certificates of the issuer name, as indices into the search's extra slots.
    const std::vector<uint32_t>& extraOfIssuerName();
    // Sets the answer to try next, and the order to try it in.
    void startPending(ORVSearchState::Slots* slots, std::vector<uint32_t> indices,
                      bool fromTrustPoint);
    ORVValVertex* tryPending();
    // The order of trial: issued by a trust point first, then named by the key identifier.
    int rank(ORVSearchState::Slot& slot);
    bool issuedByTrustPoint(const ORVASNx509Certificate& candidate);
    // Tries one candidate: the loop rule, the issuer test, known-bad signatures, the self-
    // signed anchor test and the depth limit; a vertex holding it when accepted, else null.
    ORVValVertex* tryCandidate(ORVSearchState::Slot& slot, bool fromTrustPoint);
    static void refuse(const ORVASNx509Certificate& candidate, const char* refusal);

    ORVNativeValidator& m_validator;
    ORVValVertex& m_vertex;
    const ORVASNCertificateContainer* m_extra;
    ORVSearchState& m_state;
    MyIter* m_it;
    const ORVASNx509Certificate& m_subject;
    const ORVASNx500Name& m_issuerName;
    const bool m_noTrustPoints;
};
