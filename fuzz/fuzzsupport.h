// What the fuzz targets share: the properties every decoded value must have (it writes back the
// bytes it came from; its canonical encoding decodes and writes itself unchanged), those of name
// comparison, and the walk over extension values. A broken property aborts with a line naming
// the target and the property, which libFuzzer reports as a finding.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "asnoid.h"
#include "asnutility.h"
#include "asnx509.h"

namespace orvfuzz {

inline int sign(int v) {
    return (v > 0) - (v < 0);
}

// Whether id is the identifier of an OID constant, as in
// isOid(ext.extnID, ORVASNOID::VALUE_CRLNumber).
template <size_t N> bool isOid(const ORVASNObjectID& id, const unsigned long (&arcs)[N]) {
    return id.is_equal(arcs, orvOidArcs(arcs));
}

// The property checks of one fuzz target, named in every report of a broken property.
class Properties {
public:
    constexpr explicit Properties(const char* target) : m_target(target) {}

    // Aborts unless ok.
    void operator()(bool ok, const char* what) const {
        if (ok)
            return;
        std::fprintf(stderr, "%s: property violated: %s\n", m_target, what);
        std::abort();
    }

    // Decodes value from der. When it decodes, writing it back must give der. Returns whether
    // it decoded.
    template <class T> bool decodesBack(const ORVASNCBuffer& der, T& value) const {
        if (value.read(der) != 0)
            return false;
        ORVBuffer same;
        (*this)(ORVASNUtility::getDEREncoding(value, same) == 0, "a decoded value does not write");
        (*this)(same.get() == der, "writing a decoded value does not give the bytes it came from");
        return true;
    }

    // The canonical encoding of the T that der holds (which must decode): a fresh copy with
    // its remembered encodings forgotten, written out.
    template <class T> ORVBuffer canonicalEncoding(const ORVASNCBuffer& der) const {
        T copy;
        (*this)(copy.read(der) == 0, "the same bytes do not decode twice");
        copy.forgetEncoding();
        ORVBuffer canonical;
        (*this)(ORVASNUtility::getDEREncoding(copy, canonical) == 0,
                "a decoded value does not write canonically");
        return canonical;
    }

    // A canonical encoding must decode into value (notDecoding names the failure), and value,
    // its remembered encodings forgotten, must write the same bytes again (notStable).
    template <class T>
    void canonicalStable(const ORVASNCBuffer& canonical, T& value, const char* notDecoding,
                         const char* notStable) const {
        (*this)(value.read(canonical) == 0, notDecoding);
        value.forgetEncoding();
        ORVBuffer twice;
        (*this)(ORVASNUtility::getDEREncoding(value, twice) == 0 && twice.get() == canonical,
                notStable);
    }

    // Two names: comparison is antisymmetric and agrees with the comparison keys.
    void namePair(const ORVASNx500Name& a, const ORVASNx500Name& b) const {
        const int ab = sign(ORVASNx500Name::compare(a, b));
        (*this)(ab == -sign(ORVASNx500Name::compare(b, a)), "compare(a, b) is not -compare(b, a)");
        (*this)((ab == 0) == (a.key() == b.key()), "name comparison disagrees with the name keys");
    }

private:
    const char* m_target;
};

// Calls visit(extension, value) for every extension whose value octets can be had.
template <class Visit> void forEachExtensionValue(const ORVASNx509Extensions& exts, Visit visit) {
    for (int i = 0; i < exts.get_child_count(); ++i) {
        const ORVASNx509Extension& ext = *exts.get_child(i);
        ORVASNCBuffer value;
        if (ext.extnValue.get_value(value) != 0)
            continue;
        visit(ext, value);
    }
}

} // namespace orvfuzz
