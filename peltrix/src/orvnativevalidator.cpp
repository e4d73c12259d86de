#include "orvnativevalidator.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asnutility.h"
#include "orvchainstate.h"
#include "orverrors.h"
#include "orvexception.h"
#include "orvtrace.h"
#include "orvutility.h"
#include "orvvalcert.h"
#include "orvvalerrors.h"
#include "orvvalsupport.h"
#include "orvvalvertex.h"

namespace {

using Path = std::deque<std::unique_ptr<ORVValVertex>>;

// Decimal text without std::to_string, whose digit table would be a unique symbol that keeps
// the loader from ever unloading the plug-in.
std::string decimal(size_t value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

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

// A private copy of a certificate the caller keeps: encoded and decoded again, so that the
// copy shares nothing with the original.
std::unique_ptr<ORVASNx509Certificate> copyCertificate(const ORVASNx509Certificate& cert) {
    ORVBuffer der;
    int rc = ORVASNUtility::getDEREncoding(cert, der);
    if (rc != 0)
        throw ORVASNException(__FILE__, __LINE__, rc, "");
    auto copy = std::make_unique<ORVASNx509Certificate>();
    rc = ORVASNUtility::setDEREncoding(der.get(), *copy);
    if (rc != 0)
        throw ORVASNException(__FILE__, __LINE__, rc, "");
    return copy;
}

bool sameSubjectKey(const ORVASNx509Certificate& a, const ORVASNx509Certificate& b) {
    const ORVASNSubjectPublicKeyInfo& ka = a.tbsCertificate.subjectPublicKeyInfo;
    const ORVASNSubjectPublicKeyInfo& kb = b.tbsCertificate.subjectPublicKeyInfo;
    ORVASNCBuffer ea = ka.encoding();
    ORVASNCBuffer eb = kb.encoding();
    if (!ea.empty() && !eb.empty())
        return ea.compare(eb) == 0;
    return ORVASNObject::compare(ka, kb) == 0;
}

// The issuer iterator of one non-anchor vertex: where the search for its issuer has got.
class MyIter : public ORVNativeValidator::DNIter {
public:
    MyIter(const ORVDataSourceSet& trustPoints, const ORVDataSourceSet& certSources)
        : trustPointPos(trustPoints.begin()), certSourcePos(certSources.begin()) {}

    ORVDataSourceSet::const_iterator trustPointPos;
    ORVDataSourceSet::const_iterator certSourcePos;
    size_t extraIndex = 0;
    std::unique_ptr<ORVASNCertificateContainer> pending;
    bool pendingFromTrustPoint = false;
    // Whether the vertex's certificate is self-issued and self-signed, worked out once.
    std::optional<bool> selfSignedRoot;
};

} // namespace

// What one buildChain call keeps besides the vertices: the path they form and how many it made.
struct ORVNativeValidator::SearchState {
    const Path* path = nullptr; // null: the path is the vertex alone
    size_t verticesCreated = 0;
    bool capReported = false;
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
        if (chain.empty())
            return orvval::NO_CHAIN;
        for (size_t i = 0; i < chain.size(); ++i)
            if (!chain[i])
                ORV_THROW(ORVVALException, orverr::INVALID_ARGUMENT,
                          "certificate " + decimal(i + 1) + " of the chain is null");
        if (!isAnchor(*chain.front()))
            return orvval::CHAIN_NOT_ANCHORED;

        // The chain is validated exactly as given, from private copies.
        std::vector<std::unique_ptr<ORVValCert>> owned;
        std::vector<ORVValCert*> list;
        owned.reserve(chain.size());
        list.reserve(chain.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            owned.emplace_back(makeCert(copyCertificate(*chain[i]).release()));
            list.push_back(owned.back().get());
        }
        return validateChain(list);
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

ORVValVertex* ORVNativeValidator::makeVertex(ORVASNx509Certificate* cert, DNIter* iter) {
    ORV_TRACE_SCOPE("makeVertex");
    std::unique_ptr<DNIter> ownedIter(iter);
    ORVValCert* certObject = makeCert(cert);
    // The vertex owns both from here on, also when its constructor fails.
    return new ORVValVertex(certObject, ownedIter.release());
}

ORVValCert* ORVNativeValidator::makeCert(ORVASNx509Certificate* cert) {
    ORV_TRACE_SCOPE("makeCert");
    return new ORVValCert(cert, *this, true);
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
    ORV_TRACE_SCOPE("isAnchor");
    const ORVASNTBSCertificate& tbs = cert.tbsCertificate;
    if (trustPoints.empty())
        return ORVASNx500Name::compare(tbs.subject, tbs.issuer) == 0 &&
               ORVKRYUtility::isSelfSigned(cert, *kryFactory);

    // With trust points, only a certificate one of them holds is an anchor.
    for (ORVDataSource* trustPoint : trustPoints) {
        try {
            std::unique_ptr<ORVASNCertificateContainer> held =
                trustPoint->lookupBySubject(tbs.subject);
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

ORVValVertex* ORVNativeValidator::createSubjectVertex(ORVASNx509Certificate* cert, bool anchor) {
    ORV_TRACE_SCOPE("createSubjectVertex");
    std::unique_ptr<ORVASNx509Certificate> ownedCert(cert);
    std::unique_ptr<DNIter> iter;
    if (!anchor)
        iter = std::make_unique<MyIter>(trustPoints, certSources);
    return makeVertex(ownedCert.release(), iter.release());
}

ORVValVertex* ORVNativeValidator::findIssuer(ORVValVertex& vertex,
                                             const ORVASNCertificateContainer* extra) {
    SearchState state;
    return findIssuer(vertex, extra, state);
}

ORVValVertex* ORVNativeValidator::findIssuer(ORVValVertex& vertex,
                                             const ORVASNCertificateContainer* extra,
                                             SearchState& state) {
    ORV_TRACE_SCOPE("findIssuer");
    auto* it = dynamic_cast<MyIter*>(vertex.issuerIter);
    if (!it)
        return nullptr;
    const ORVASNx509Certificate& subject = *vertex.cert->certificate;
    const ORVASNx500Name& issuerName = subject.tbsCertificate.issuer;

    // A self-signed root that is not an anchor has nowhere further to go. A self-issued
    // certificate signed by another key (a key rollover) looks for that key like any other.
    if (ORVASNx500Name::compare(subject.tbsCertificate.subject, issuerName) == 0) {
        if (!it->selfSignedRoot) {
            try {
                it->selfSignedRoot = ORVKRYUtility::isSelfSigned(subject, *kryFactory);
            } catch (const ORVException& e) {
                e.trace(); // its signature cannot be checked: it is not shown to be self-signed
                it->selfSignedRoot = false;
            }
        }
        if (*it->selfSignedRoot)
            return nullptr;
    }

    if (state.verticesCreated >= kMaxVerticesPerSearch) {
        if (!state.capReported && traceOn(ORVTrace::LEVEL_FAILURE))
            traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                      "Search bound reached: " + decimal(kMaxVerticesPerSearch) +
                          " vertices made; no further issuer candidate is accepted.");
        state.capReported = true;
        return nullptr;
    }

    const bool noTrustPoints = trustPoints.empty();
    const size_t pathLength = state.path ? state.path->size() : 1;

    // The bounds, applied like a refusal by couldBeMyIssuer.
    auto withinBounds = [&](const ORVASNx509Certificate& candidate) {
        const char* refusal = nullptr;
        if (pathLength >= kMaxPathLength) {
            refusal = "the path would exceed the maximum length";
        } else {
            auto onPath = [&candidate](const ORVASNx509Certificate& c) {
                return ORVASNx500Name::compare(candidate.tbsCertificate.subject,
                                               c.tbsCertificate.subject) == 0 &&
                       sameSubjectKey(candidate, c);
            };
            bool loop = false;
            if (state.path) {
                for (const auto& v : *state.path)
                    if (onPath(*v->cert->certificate)) {
                        loop = true;
                        break;
                    }
            } else {
                loop = onPath(subject);
            }
            if (loop)
                refusal = "a certificate with the same subject and key is already on the path";
        }
        if (!refusal)
            return true;
        traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
            text << "Refused issuer candidate " << nameText(candidate.tbsCertificate.subject)
                 << ": " << refusal << ".";
        });
        return false;
    };

    // Tries one candidate (owned here); a vertex when it is accepted, else null.
    auto tryCandidate = [&](std::unique_ptr<ORVASNx509Certificate> candidate,
                            bool fromTrustPoint) -> ORVValVertex* {
        if (!candidate)
            return nullptr;
        try {
            if (!vertex.couldBeMyIssuer(*candidate, fromTrustPoint) || !withinBounds(*candidate))
                return nullptr;
            bool anchor = fromTrustPoint ||
                          (noTrustPoints && ORVKRYUtility::isSelfSigned(*candidate, *kryFactory));
            ORVValVertex* made = createSubjectVertex(candidate.release(), anchor);
            ++state.verticesCreated;
            return made;
        } catch (const ORVException& e) {
            e.trace();
            return nullptr;
        }
    };

    ORVValVertex* result = nullptr;

    // 1. Leftovers of the source asked last.
    while (!result && it->pending && !it->pending->empty())
        result = tryCandidate(it->pending->pop_front(), it->pendingFromTrustPoint);

    // 2. Trust points: what they hold is an anchor.
    while (!result && it->trustPointPos != trustPoints.end()) {
        it->pending.reset();
        try {
            it->pending = (*it->trustPointPos)->lookupBySubject(issuerName);
        } catch (const ORVException& e) {
            e.trace();
        }
        while (!result && it->pending && !it->pending->empty())
            result = tryCandidate(it->pending->pop_front(), true);
        it->pendingFromTrustPoint = true;
        ++it->trustPointPos;
    }

    // 3. Certificates the caller supplied, copied since the caller keeps them.
    if (extra) {
        while (!result && it->extraIndex < extra->size()) {
            const ORVASNx509Certificate* offered = (*extra)[it->extraIndex];
            ++it->extraIndex;
            if (!offered)
                continue;
            try {
                if (ORVASNx500Name::compare(offered->tbsCertificate.subject, issuerName) != 0)
                    continue;
                // couldBeMyIssuer only reads the candidate; the copy is made once it is taken.
                if (!vertex.couldBeMyIssuer(*offered, false) || !withinBounds(*offered))
                    continue;
                std::unique_ptr<ORVASNx509Certificate> copy = copyCertificate(*offered);
                bool anchor = noTrustPoints && ORVKRYUtility::isSelfSigned(*copy, *kryFactory);
                result = createSubjectVertex(copy.release(), anchor);
                ++state.verticesCreated;
            } catch (const ORVException& e) {
                e.trace();
            }
        }
    }

    // 4. Certificate data sources.
    while (!result && it->certSourcePos != certSources.end()) {
        it->pending.reset();
        try {
            it->pending = (*it->certSourcePos)->lookupBySubject(issuerName);
        } catch (const ORVException& e) {
            e.trace();
        }
        while (!result && it->pending && !it->pending->empty())
            result = tryCandidate(it->pending->pop_front(), false);
        it->pendingFromTrustPoint = false;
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
    Path path;
    SearchState state;
    state.path = &path;

    try {
        std::unique_ptr<ORVASNx509Certificate> copy = copyCertificate(target);
        bool anchor = isAnchor(*copy);
        std::unique_ptr<ORVValVertex> targetVertex(createSubjectVertex(copy.release(), anchor));
        path.push_front(std::move(targetVertex));
        ++state.verticesCreated;

        while (status != 0 && !path.empty()) {
            traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_PROGRESS, [&](std::ostream& dump) {
                dump << getClassName() << " - Current built chain:"
                     << "\n";
                size_t number = 1;
                for (const auto& v : path)
                    dumpCertificate(dump, number++, *v->cert->certificate);
            });

            ORVValVertex& front = *path.front();
            if (front.issuerIter) {
                std::unique_ptr<ORVValVertex> next(findIssuer(front, extra, state));
                if (next) {
                    path.push_front(std::move(next));
                    continue;
                }
                traceText(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE,
                          "Dead End!  Couldn't find any (more) issuer certificates.");
                // Left out when the name cannot be rendered.
                traceRecord(__FILE__, __LINE__, ORVTrace::LEVEL_FAILURE, [&](std::ostream& text) {
                    text << "Failed to find certificate with subjectName: "
                         << nameText(front.cert->certificate->tbsCertificate.issuer);
                });
                path.pop_front();
                continue;
            }

            // The front is an anchor: the stack holds a complete path.
            try {
                std::vector<ORVValCert*> list;
                list.reserve(path.size());
                for (const auto& v : path)
                    list.push_back(v->cert);
                status = validateChain(list);
            } catch (const ORVException& e) {
                status = handleException(e);
            } catch (...) {
                status = handleException(__FILE__, __LINE__);
            }

            if (status == 0 && chainOutput) {
                try {
                    auto out = std::make_unique<ORVASNCertificateContainer>();
                    while (!path.empty()) {
                        std::unique_ptr<ORVValVertex> v = std::move(path.front());
                        path.pop_front();
                        std::unique_ptr<ORVASNx509Certificate> cert(v->cert->certificate);
                        v->cert->certificate = nullptr;
                        out->push_back(std::move(cert));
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

            if (status != 0 && !path.empty())
                path.pop_front();
        }
    } catch (const ORVException& e) {
        status = handleException(e);
    } catch (...) {
        status = handleException(__FILE__, __LINE__);
    }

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
