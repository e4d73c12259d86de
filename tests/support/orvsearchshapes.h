// Certificate sets that make a path search hard: each shape is a target, trust anchors and
// the certificates a search may use, built to make the search try many candidates, many
// paths or many signatures. Used by the search tests and the search benchmark.
#pragma once

#include <string>
#include <vector>

#include "orvfixtures.h"

namespace orvtest {

struct SearchShape {
    std::string name;
    Bytes target;
    std::vector<Bytes> anchors;      // trust points
    std::vector<Bytes> certificates; // for a certificate data source, in storage order
    // The certificates in storage order, as the pointers certStore takes.
    std::vector<const Bytes*> anchorPointers() const;
    std::vector<const Bytes*> certificatePointers() const;
};

// Keys of the shapes come from the Ed25519 pool from this index on; shapes built with the same
// arguments use the same keys.
inline constexpr int kShapeKeyBase = 400;

// levels levels of two certificates each sharing one name and one key, every level signed by
// the key of the level above, the top one by the anchor's; the target names the bottom level
// as its issuer, but its signature is made with a key no certificate holds.
SearchShape ladderShape(int levels = 13);

// size authorities that all certify each other (every authority holds a certificate from every
// other, all with key identifiers), a target issued by the first; none leads to the anchor.
// With exitLast, one further certificate of the first authority, issued by the anchor and
// stored after all the others, is the only way out, found after every path through the mesh.
SearchShape meshShape(int size, bool exitLast = false);

// count authorities with one name and distinct keys, without key identifiers: the first is
// issued by the anchor, each further one (self-issued) is signed by the previous one's key,
// and the target by the last one's. Every one of them is a candidate issuer of every other.
// Without reachesAnchor the first is self-issued too, signed by a key no certificate holds,
// so that no path leads to the anchor.
SearchShape sameNameChainShape(int count, bool reachesAnchor = true);

// An anchor, its intermediate and a target under it; in front of the intermediate, copies
// copies of it (same name and key, other serial numbers) whose signatures the anchor's key does
// not verify.
SearchShape badCopiesShape(int copies = 800);

// An anchor, its intermediate and a target under it; in front of the intermediate, decoys
// decoys: the intermediate's very to-be-signed part (name, key, key identifiers, serial) with
// garbage in place of the signature, each decoy's garbage its own. Made without any private key.
SearchShape decoyShape(int decoys);

} // namespace orvtest
