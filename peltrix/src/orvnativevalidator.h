// The validator of the X509 method: private copies of the configuration, the host-facing
// operations, the issuer search with backtracking and the validation driver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "orvcallcontext.h"
#include "orvdatasource.h"
#include "orvkry.h"
#include "orvvalcallmethods.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

class ORVValCert;
class ORVValCertRef;
class ORVValVertex;
struct ORVCallBudget;
struct ORVSearchState;

class ORVNativeValidator : public ORVValidator {
public:
    // The issuer-search iterator a vertex holds; the concrete iterator lives in the .cpp.
    class DNIter {
    public:
        virtual ~DNIter() = default;
    };

    // Bounds that keep one search finite, each applied as a refused candidate: a candidate
    // whose subject name and public key both equal those of a certificate already on the path
    // (identical certificates, loops through cross-certificates), a path longer than
    // kMaxPathLength certificates (or than the method's depth limit), and more than
    // kMaxVerticesPerSearch vertices made by one buildChain call. Besides, the method's
    // budgets of signature verifications and examined candidates end a search that has spent
    // them; the method's search record says which bound ended it. The vertices, candidates and
    // signatures of nested responder validations count against the same call's budgets.
    static constexpr size_t kMaxPathLength = 32;
    static constexpr size_t kMaxVerticesPerSearch = 100000;

    // Copies the method object's trust points, certificate and CRL sources, factory and the
    // method object itself. Exceptions from copying propagate.
    explicit ORVNativeValidator(const ORVVALMethod::OBJECT& method);
    ORVNativeValidator(const ORVNativeValidator& other);
    ~ORVNativeValidator() override;

    // --- the host-facing operations ---
    [[nodiscard]] ORVValidator* duplicate() const override;
    [[nodiscard]] int32_t validateCertificate(const ORVASNx509Certificate& target,
                                              const ORVASNCertificateContainer* extra) override;
    [[nodiscard]] int32_t
    validateCertificateChain(const ORVASNCertificateContainer& chain) override;
    [[nodiscard]] std::pair<ORVASNCertificateContainer*, int32_t>
    buildCertificateChain(const ORVASNx509Certificate& target,
                          const ORVASNCertificateContainer* extra) override;
    // Inline and final: the checks ask for it often, and a call with no other running pays one
    // atomic read.
    ORVVALMethod::OBJECT& getValidationMethod() final {
        ORVVALMethod::OBJECT* own = callMethods->current();
        return own ? *own : *method;
    }
    bool isKindOf(const ORVString& name) const override;
    ORVString getClassName() const override;
    static ORVString className() { return "ORVNativeValidator"; }
    // The kind of method this validator applies, for the contexts of its calls (told by its
    // class once, then remembered).
    ORVCallContext::Kind callKind() const;

    // --- factories a derived validator overrides ---
    // Takes (or borrows, see ORVValCertRef) cert and takes iter (iter null for an anchor);
    // returns a new owned vertex.
    virtual ORVValVertex* makeVertex(ORVValCertRef cert, DNIter* iter);
    // Takes or borrows cert; returns a new owned certificate object.
    virtual ORVValCert* makeCert(ORVValCertRef cert);

    // Exceptions to statuses, at the validator boundary.
    static int32_t handleException(const ORVException& e);
    static int32_t handleException(const ORVString& sourceFile, int line);

    // --- the search and the driver (public for the plug-in's other classes) ---
    // Result: the chain (owned by the caller, null unless status 0 and chainOutput) and status.
    std::pair<ORVASNCertificateContainer*, int32_t>
    buildChain(const ORVASNx509Certificate& target, const ORVASNCertificateContainer* extra,
               bool chainOutput);
    // The next candidate issuer vertex of vertex (owned by the caller), or null. On its own
    // the path is the vertex alone; buildChain passes the whole path through the overload.
    ORVValVertex* findIssuer(ORVValVertex& vertex, const ORVASNCertificateContainer* extra);
    // A vertex holding cert: without iterator when anchor, else with a fresh issuer iterator.
    ORVValVertex* createSubjectVertex(ORVValCertRef cert, bool anchor);
    bool isAnchor(const ORVASNx509Certificate& cert);
    // Validates a complete path, trust anchor first; the certificate objects are borrowed.
    int32_t validateChain(const std::vector<ORVValCert*>& chain);

    ORVDataSourceSet trustPoints;
    ORVDataSourceSet certSources;
    ORVDataSourceSet crlSources;
    std::unique_ptr<ORVKRYAlgorithmFactory> kryFactory;
    std::unique_ptr<ORVVALMethod::OBJECT> method;
    // Which method object each running call writes into (the validator's own, or a private
    // copy for a call concurrent with another).
    std::unique_ptr<ORVValCallMethods> callMethods;
    int32_t ocspDepth = 1;
    // Borrowed, and set only on a private copy that validates on behalf of a running call (an
    // OCSP responder's certificate): the budgets of that call, which this copy's calls draw on
    // instead of fresh ones. Not copied by the copy constructor.
    ORVCallBudget* sharedBudget = nullptr;

private:
    // callKind's answer once known: 0 not yet, else 1 + the kind. Concurrent calls may both
    // work it out; they find the same.
    mutable std::atomic<uint8_t> m_kind{0};

protected:
    // Within a search: state holds the path being built (front: the newest vertex) and what
    // the search has spent.
    ORVValVertex* findIssuer(ORVValVertex& vertex, const ORVASNCertificateContainer* extra,
                             ORVSearchState& state);
    // isAnchor, its self-signed test answered by the search's signature memory when given.
    bool isAnchor(const ORVASNx509Certificate& cert, ORVSearchState* state);
    void construct(const ORVDataSourceSet& trustPointList, const ORVDataSourceSet& certList,
                   const ORVDataSourceSet& crlList, const ORVKRYAlgorithmFactory& factory);
};
