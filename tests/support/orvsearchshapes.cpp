/*
 * Builds sets of certificates that make certification path search hard: many equivalent routes,
 * loops, identical names and wrong signatures. Each builder starts a SearchShape with one anchor,
 * adds the CA certificates in a deliberate order, and finally makes the target that the search
 * starts from. Keys are picked by index, so a certificate's subject key and the issuer key of
 * those below it agree only where the builder uses the same index. Some shapes have a valid path
 * to the anchor and others have none.
 */
#include "orvsearchshapes.h"

#include <string>

namespace orvtest {

namespace {

Name shapeName(const std::string& cn) {
    return dn({{"O", "Search Shapes"}, {"CN", cn}});
}

// kShapeKeyBase shifts the index, so that index 1 here is pool entry kShapeKeyBase + 1.
Key& shapeKey(int index) {
    return pooledEd25519(kShapeKeyBase + index);
}

// Key indices: 0 the anchor, 1 the target, 2 a key no certificate holds, 10.. the shapes' own.
constexpr int kAnchorKey = 0;
constexpr int kTargetKey = 1;
constexpr int kStrayKey = 2;
constexpr int kFirstKey = 10;

Bytes anchorCert() {
    return makeCert(caCert(shapeName("Anchor"), shapeKey(kAnchorKey)));
}

// Always three bytes, the first starting at 0x10 so that small numbers get no leading zero: 300
// gives 10 01 2C. Distinct for n from 0 up to 0x6FFFFF, where the first byte stays below 0x80.
Bytes serialOf(int n) {
    return {static_cast<unsigned char>(0x10 + (n >> 16)), static_cast<unsigned char>(n >> 8),
            static_cast<unsigned char>(n)};
}

} // namespace

// The pointers refer to the shape's own vector, so they hold only while the shape lives and
// anchors is not changed.
std::vector<const Bytes*> SearchShape::anchorPointers() const {
    std::vector<const Bytes*> out;
    for (const Bytes& b : anchors)
        out.push_back(&b);
    return out;
}

std::vector<const Bytes*> SearchShape::certificatePointers() const {
    std::vector<const Bytes*> out;
    for (const Bytes& b : certificates)
        out.push_back(&b);
    return out;
}

// Two interchangeable certificates per level double the routes at each step: 10 levels give 1024
// chains of matching names from target to anchor, none of them valid because of the target's
// signature.
SearchShape ladderShape(int levels) {
    SearchShape shape{"ladder of " + std::to_string(levels), {}, {anchorCert()}, {}};
    // Level 1 is the bottom, level `levels` the top.
    for (int level = 1; level <= levels; ++level) {
        // With 3 levels, Rung 1 is issued by Rung 2, Rung 2 by Rung 3, and Rung 3 by the anchor.
        const bool top = level == levels;
        const Key& issuerKey = top ? shapeKey(kAnchorKey) : shapeKey(kFirstKey + level + 1);
        const Name issuer =
            top ? shapeName("Anchor") : shapeName("Rung " + std::to_string(level + 1));
        for (int twin = 0; twin < 2; ++twin) {
            CertTemplate t = caCert(shapeName("Rung " + std::to_string(level)),
                                    shapeKey(kFirstKey + level), &issuerKey, issuer);
            // Twins share subject, key and issuer and differ in serial: level 1 gets 2 and 3,
            // level 2 gets 4 and 5.
            t.serial = serialOf(level * 2 + twin);
            shape.certificates.push_back(makeCert(t));
        }
    }
    CertTemplate target = endEntityCert(shapeName("Ladder Target"), shapeKey(kTargetKey),
                                        shapeKey(kFirstKey + 1), shapeName("Rung 1"));
    target.issuerKey = &shapeKey(kStrayKey); // signed with a key no rung holds
    shape.target = makeCert(target);
    return shape;
}

// Each authority is certified by each of the others, size * (size - 1) certificates in all, or 12
// for size 4. Without the exit none is issued by the anchor, so a search can only go round until
// it runs out of authorities.
SearchShape meshShape(int size, bool exitLast) {
    SearchShape shape{"mesh of " + std::to_string(size) + (exitLast ? " with an exit" : ""),
                      {},
                      {anchorCert()},
                      {}};
    auto meshName = [](int i) { return shapeName("Mesh " + std::to_string(i)); };
    for (int subject = 0; subject < size; ++subject)
        for (int issuer = 0; issuer < size; ++issuer) {
            if (issuer == subject)
                continue;
            CertTemplate t = caCert(meshName(subject), shapeKey(kFirstKey + subject),
                                    &shapeKey(kFirstKey + issuer), meshName(issuer));
            // Unique per pair: with size 4, subject 2 and issuer 3 give 11. The largest is 14, so
            // size * size is free for the exit.
            t.serial = serialOf(subject * size + issuer);
            shape.certificates.push_back(makeCert(t));
        }
    if (exitLast) {
        // The first authority's key under the anchor: usable only as the target's own issuer
        // (above it, the first authority is on the path already), so it is reached only once
        // every path through the mesh has ended.
        CertTemplate exit =
            caCert(meshName(0), shapeKey(kFirstKey), &shapeKey(kAnchorKey), shapeName("Anchor"));
        exit.serial = serialOf(size * size);
        shape.certificates.push_back(makeCert(exit));
    }
    // Signed with authority 0's real key, so the mesh certificates of that authority and the exit
    // all fit as its issuer.
    shape.target = makeCert(endEntityCert(shapeName("Mesh Target"), shapeKey(kTargetKey),
                                          shapeKey(kFirstKey), meshName(0)));
    return shape;
}

// Certificate i is signed with the key of certificate i - 1, and the target with that of the last,
// so for 3 the path is target, 2, 1, 0, anchor. By name any of them could have issued any other.
// count must be at least 1, or the target's issuer key belongs to no certificate.
SearchShape sameNameChainShape(int count, bool reachesAnchor) {
    SearchShape shape{"same-named chain of " + std::to_string(count) +
                          (reachesAnchor ? "" : " without a way out"),
                      {},
                      {anchorCert()},
                      {}};
    const Name name = shapeName("Same Name CA");
    for (int i = 0; i < count; ++i) {
        // No key identifiers: nothing tells the certificates apart but their signatures.
        CertTemplate t;
        t.subject = name;
        t.issuer = i == 0 && reachesAnchor ? shapeName("Anchor") : name;
        t.subjectKey = &shapeKey(kFirstKey + i);
        // Without a way out, certificate 0 names itself as issuer but carries the stray key's
        // signature, so the chain ends there.
        t.issuerKey = i > 0           ? &shapeKey(kFirstKey + i - 1)
                      : reachesAnchor ? &shapeKey(kAnchorKey)
                                      : &shapeKey(kStrayKey);
        t.serial = serialOf(i + 1);
        t.add(ext::basicConstraints(true)).add(ext::keyUsage(kuKeyCertSign | kuCrlSign));
        shape.certificates.push_back(makeCert(t));
    }
    CertTemplate target;
    target.subject = shapeName("Same Name Target");
    target.issuer = name;
    target.subjectKey = &shapeKey(kTargetKey);
    target.issuerKey = &shapeKey(kFirstKey + count - 1);
    target.add(ext::keyUsage(kuDigitalSignature));
    shape.target = makeCert(target);
    return shape;
}

// The copies agree with the good certificate in subject, key and issuer name, so only verifying
// the signature tells them apart. The good one comes last, behind the failures.
SearchShape badCopiesShape(int copies) {
    SearchShape shape{std::to_string(copies) + " badly signed copies", {}, {anchorCert()}, {}};
    const Key& caKey = shapeKey(kFirstKey);
    for (int i = 0; i < copies; ++i) {
        CertTemplate t =
            caCert(shapeName("Copied CA"), caKey, &shapeKey(kAnchorKey), shapeName("Anchor"));
        t.serial = serialOf(i + 2);
        t.issuerKey = &shapeKey(kStrayKey); // the anchor's key identifier, another key's signature
        shape.certificates.push_back(makeCert(t));
    }
    CertTemplate good =
        caCert(shapeName("Copied CA"), caKey, &shapeKey(kAnchorKey), shapeName("Anchor"));
    good.serial = serialOf(1);
    shape.certificates.push_back(makeCert(good));
    shape.target = makeCert(endEntityCert(shapeName("Copies Target"), shapeKey(kTargetKey), caKey,
                                          shapeName("Copied CA")));
    return shape;
}

// Decoys repeat the real certificate's signed part, serial included, and differ from it in the
// signature value alone. The real one is added last.
SearchShape decoyShape(int decoys) {
    SearchShape shape{std::to_string(decoys) + " decoys", {}, {anchorCert()}, {}};
    const Key& caKey = shapeKey(kFirstKey);
    const Bytes real = makeCert(
        caCert(shapeName("Decoyed CA"), caKey, &shapeKey(kAnchorKey), shapeName("Anchor")));
    // SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }: the first two kept.
    const std::vector<Bytes> parts = splitSequence(real);
    // An Ed25519 signature has 64 bytes, so the content is 65 and garbage gets the right length.
    const size_t signatureLength = tlvContent(parts.at(2)).size() - 1; // less the unused-bits octet
    for (int i = 0; i < decoys; ++i) {
        Bytes garbage(signatureLength);
        for (size_t j = 0; j < garbage.size(); ++j)
            garbage[j] = static_cast<unsigned char>(i * 131 + j * 29 + (i >> 8) * 7);
        // The first two bytes hold i itself, which keeps decoys distinct up to 65536 of them: 300
        // gives 2C 01.
        garbage[0] = static_cast<unsigned char>(i);
        garbage[1] = static_cast<unsigned char>(i >> 8);
        shape.certificates.push_back(seq({parts[0], parts[1], derBitString(garbage)}));
    }
    shape.certificates.push_back(real);
    shape.target = makeCert(endEntityCert(shapeName("Decoyed Target"), shapeKey(kTargetKey), caKey,
                                          shapeName("Decoyed CA")));
    return shape;
}

} // namespace orvtest
