// Fuzz target: general names and distinguished names.
//
// Input layout: two big-endian octets n, then n octets decoded as a GeneralName, then the rest
// decoded as a Name (n is cut to what is there). Both must write back the bytes they came
// from, render and print; comparison must be reflexive, antisymmetric, transitive on the
// names at hand, agree with the comparison keys, and not change under canonical re-encoding.
// A broken property aborts with a line naming it.
#include <cstdint>

#include "asnutility.h"
#include "asnx509.h"
#include "fuzzsupport.h"

namespace {

constexpr orvfuzz::Properties require("fuzz_names");
using orvfuzz::sign;

// The same value through its canonical encoding.
template <class T> void canonicalCopy(const ORVASNCBuffer& der, T& out) {
    const ORVBuffer canonical = require.canonicalEncoding<T>(der);
    require(out.read(canonical.get()) == 0, "a canonical encoding does not decode");
}

void render(const ORVASNx500Name& n) {
    (void)ORVASNUtility::getRFC2253String(n, false, 5);
    (void)ORVASNUtility::getRFC2253String(n, false, 0);
    (void)ORVASNUtility::getRFC2253String(n, true, 5);
}

// Transitivity over three names (every order of them).
void checkTriple(const ORVASNx500Name* n[3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const int ij = sign(ORVASNx500Name::compare(*n[i], *n[j]));
                const int jk = sign(ORVASNx500Name::compare(*n[j], *n[k]));
                if (ij <= 0 && jk <= 0)
                    require(sign(ORVASNx500Name::compare(*n[i], *n[k])) <= 0,
                            "name comparison is not transitive");
            }
}

void checkRdns(const ORVASNx500Name& n) {
    const int count = n.get_child_count();
    for (int i = 0; i < count; ++i)
        for (int j = i; j < count && j < i + 4; ++j) {
            const ORVASNRDN& a = *n.get_child(i);
            const ORVASNRDN& b = *n.get_child(j);
            const int ab = sign(ORVASNRDN::compare(a, b));
            require(ab == -sign(ORVASNRDN::compare(b, a)), "RDN comparison is not antisymmetric");
            if (i == j)
                require(ab == 0, "an RDN does not compare equal to itself");
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t split = (static_cast<size_t>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    if (split > size)
        split = size;
    const ORVASNCBuffer gnDer(data, split), nameDer(data + split, size - split);

    ORVASNGeneralName gn;
    const bool gnOk = require.decodesBack(gnDer, gn);
    if (gnOk) {
        (void)gn.toString();
        require(ORVASNGeneralName::compare(gn, gn) == 0,
                "a general name does not compare equal to itself");
        ORVASNGeneralName canonical;
        canonicalCopy(gnDer, canonical);
        require(canonical.selected() == gn.selected(), "a canonical general name changed form");
        const int c = sign(ORVASNGeneralName::compare(gn, canonical));
        require(c == -sign(ORVASNGeneralName::compare(canonical, gn)),
                "general-name comparison is not antisymmetric");
    }
    const ORVASNx500Name* dirName = gnOk && gn.selected() == ORVASNGeneralName::DIRECTORY_NAME
                                        ? &gn.directoryName.get()
                                        : nullptr;

    ORVASNx500Name name;
    if (!require.decodesBack(nameDer, name)) {
        if (dirName) {
            render(*dirName);
            checkRdns(*dirName);
        }
        return 0;
    }
    render(name);
    checkRdns(name);
    require(ORVASNx500Name::compare(name, name) == 0, "a name does not compare equal to itself");

    ORVASNx500Name canonical;
    canonicalCopy(nameDer, canonical);
    require(ORVASNx500Name::compare(name, canonical) == 0,
            "the canonical encoding changed the name");
    require.namePair(name, canonical);

    if (dirName) {
        render(*dirName);
        checkRdns(*dirName);
        require.namePair(name, *dirName);
        const ORVASNx500Name* three[3] = {&name, dirName, &canonical};
        checkTriple(three);
    }
    return 0;
}
