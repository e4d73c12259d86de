// Certification paths built from fixture templates and validated through the plug-in as a
// given chain, trust anchor first, under either validation method: the helpers the certificate
// check suites share. Header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asncontainer.h"
#include "orvfixtures.h"
#include "orvplugintest.h"
#include "orvvalidator.h"
#include "orvvalmethod.h"

namespace orvtest {

inline const Key& pathKey(int i) {
    return pooledEc(i);
}

// A certification path under construction, anchor first, with the method settings it is
// validated under.
struct TestPath {
    std::vector<CertTemplate> certs;
    bool basicConstraintsRequired = true;
    // Further settings of the method object (PKIX options), applied before validation.
    std::function<void(ORVVALMethod::X509&)> configure;
};

inline Name pathCaName(size_t i) {
    return dn({{"O", "Test"}, {"CN", "CA " + std::to_string(i)}});
}
inline const Name kPathRootName = dn({{"O", "Test"}, {"CN", "Root"}});
inline const Name kPathLeafName = dn({{"O", "Test"}, {"CN", "Leaf"}});

// A valid path of length certificates: a self-signed root, length - 2 CA certificates, and an
// end entity; each issued by the one above it. A path of one is the root alone.
inline TestPath validPath(size_t length) {
    TestPath p;
    p.certs.push_back(caCert(kPathRootName, pathKey(0)));
    if (length == 1)
        return p;
    Name above = kPathRootName;
    const Key* aboveKey = &pathKey(0);
    for (size_t i = 1; i + 1 < length; ++i) {
        p.certs.push_back(caCert(pathCaName(i), pathKey(static_cast<int>(i)), aboveKey, above));
        above = pathCaName(i);
        aboveKey = &pathKey(static_cast<int>(i));
    }
    p.certs.push_back(
        endEntityCert(kPathLeafName, pathKey(static_cast<int>(length - 1)), *aboveKey, above));
    for (size_t i = 0; i < p.certs.size(); ++i)
        p.certs[i].serial = {static_cast<unsigned char>(0x10 + i)};
    return p;
}

struct Outcome {
    int32_t status = -1;
    bool revocationUndetermined = false;
    std::string revocationUndeterminedDetails;
};

// Validates the path through the plug-in's public operations with a method object of class
// Method: the anchor is the one trust point, no CRL source and no OCSP responder are
// configured.
template <class Method> Outcome validatePathAs(const TestPath& path) {
    std::vector<Bytes> ders;
    for (const CertTemplate& c : path.certs)
        ders.push_back(makeCert(c));

    Method method;
    method.setBasicConstraintsRequired(path.basicConstraintsRequired);
    if (path.configure)
        path.configure(method);
    method.getTrustPointList().insert(certStore({&ders.front()}));

    std::unique_ptr<ORVValidator> validator = makeValidator(peltrixEntry(), method);
    if (!validator)
        return {};

    ORVASNCertificateContainer chain = certChain(ders);
    Outcome out;
    out.status = validator->validateCertificateChain(chain);
    out.revocationUndetermined = validator->getValidationMethod().isRevocationUndetermined();
    out.revocationUndeterminedDetails =
        validator->getValidationMethod().getRevocationUndeterminedDetails().str();
    return out;
}

// The leaf (target), the certificate right below the anchor, and the anchor.
inline CertTemplate& leaf(TestPath& p) {
    return p.certs.back();
}
inline CertTemplate& ca(TestPath& p) {
    return p.certs.at(1);
}
inline CertTemplate& root(TestPath& p) {
    return p.certs.front();
}

// ---------------------------------------------------------------------------------------------
// Ways to spoil a certificate

inline void removeExtension(CertTemplate& c, const std::string& oid) {
    std::erase_if(c.extensions, [&](const Extension& e) { return e.oid == oid; });
}

// Replaces the extension with the same OID in place, or appends it.
inline void putExtension(CertTemplate& c, Extension e) {
    for (Extension& have : c.extensions)
        if (have.oid == e.oid) {
            have = std::move(e);
            return;
        }
    c.extensions.push_back(std::move(e));
}

inline Extension withCritical(Extension e, bool critical) {
    e.critical = critical;
    return e;
}

} // namespace orvtest
