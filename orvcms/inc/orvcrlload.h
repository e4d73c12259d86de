// Loading a CRL that is kept and used many times (a data source's store). The speed policy for
// large lists lives here rather than in the DER model: a large list's signed part is hashed on
// a second thread while it is decoded (its signature will need the digest, and checking and
// hashing tens of megabytes one after the other would double the time of its first load), its
// serial index is grouped meanwhile where a second core lets the two overlap (on one they would
// only take turns), and the index's buffers ask the system for large pages.
#pragma once

#include "asncrl.h"
#include "orvbuffer.h"

// Decodes der into crl without copying it, as ORVASNObject::read does, with the policy above;
// the digest is kept in the list's memo only when its signed part is the very bytes hashed.
// 0 or the decoder's code.
[[nodiscard]] int orvReadCRLForKeeping(ORVASNCertificateList& crl, const ORVASNSharedBytes& der);
