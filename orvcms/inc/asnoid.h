// Object identifier constants, as arc arrays compared with ORVASNObjectID::is_equal.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds the arcs of each known identifier as a compile-time array, and offers two ways to compare
// them with a decoded ORVASNObjectID. The exact way passes an array to is_equal together with its
// arc count, which orvOidArcs takes from the array type. The quick way compares the number
// orvOidPacked computes with ORVASNObjectID::packed. Only short identifiers have a packed form:
// KeyUsage does, while rsaEncryption needs nine content octets and packs to 0. Since every
// identifier that is too long gives 0, two zeros prove nothing and such identifiers have to be
// compared by arcs.
struct ORVASNOID {
// Variadic because the arcs are separated by commas; each use declares one member array with
// VALUE_ before the name. The macro is undefined at the end of the struct so that it does not leak
// into files including this header.
#define ORVASN_OID(name, ...) static constexpr unsigned long VALUE_##name[] = {__VA_ARGS__};
    // Certificate and CRL extensions (id-ce and id-pe).
    ORVASN_OID(SubjectDirectoryAttributes, 2, 5, 29, 9)
    ORVASN_OID(SubjectKeyIdentifier, 2, 5, 29, 14)
    ORVASN_OID(KeyUsage, 2, 5, 29, 15)
    ORVASN_OID(PrivateKeyUsagePeriod, 2, 5, 29, 16)
    ORVASN_OID(SubjectAlternativeName, 2, 5, 29, 17)
    ORVASN_OID(IssuerAlternativeName, 2, 5, 29, 18)
    ORVASN_OID(BasicConstraints, 2, 5, 29, 19)
    ORVASN_OID(CRLNumber, 2, 5, 29, 20)
    ORVASN_OID(ReasonCode, 2, 5, 29, 21)
    ORVASN_OID(InvalidityDate, 2, 5, 29, 24)
    ORVASN_OID(DeltaCRLIndicator, 2, 5, 29, 27)
    ORVASN_OID(IssuingDistributionPoint, 2, 5, 29, 28)
    ORVASN_OID(CertificateIssuer, 2, 5, 29, 29)
    ORVASN_OID(NameConstraints, 2, 5, 29, 30)
    ORVASN_OID(CRLDistributionPoints, 2, 5, 29, 31)
    ORVASN_OID(CertificatePolicies, 2, 5, 29, 32)
    ORVASN_OID(CertificatePolicies_anyPolicy, 2, 5, 29, 32, 0)
    ORVASN_OID(PolicyMappings, 2, 5, 29, 33)
    ORVASN_OID(AuthorityKeyIdentifier, 2, 5, 29, 35)
    ORVASN_OID(PolicyConstraints, 2, 5, 29, 36)
    ORVASN_OID(ExtendedKeyUsage, 2, 5, 29, 37)
    ORVASN_OID(ExtendedKeyUsage_anyExtendedKeyUsage, 2, 5, 29, 37, 0)
    ORVASN_OID(FreshestCRL, 2, 5, 29, 46)
    ORVASN_OID(inhibitAnyPolicy, 2, 5, 29, 54)
    ORVASN_OID(AuthorityInfoAccess, 1, 3, 6, 1, 5, 5, 7, 1, 1)
    ORVASN_OID(SubjectInfoAccess, 1, 3, 6, 1, 5, 5, 7, 1, 11)
    // Key purposes.
    ORVASN_OID(ExtendedKeyUsage_serverAuth, 1, 3, 6, 1, 5, 5, 7, 3, 1)
    ORVASN_OID(ExtendedKeyUsage_clientAuth, 1, 3, 6, 1, 5, 5, 7, 3, 2)
    ORVASN_OID(ExtendedKeyUsage_codeSigning, 1, 3, 6, 1, 5, 5, 7, 3, 3)
    ORVASN_OID(ExtendedKeyUsage_emailProtection, 1, 3, 6, 1, 5, 5, 7, 3, 4)
    ORVASN_OID(ExtendedKeyUsage_timeStamping, 1, 3, 6, 1, 5, 5, 7, 3, 8)
    ORVASN_OID(ExtendedKeyUsage_OCSPSigning, 1, 3, 6, 1, 5, 5, 7, 3, 9)
    // Access methods and OCSP.
    ORVASN_OID(AccessMethod_OCSP, 1, 3, 6, 1, 5, 5, 7, 48, 1)
    ORVASN_OID(AccessMethod_caIssuers, 1, 3, 6, 1, 5, 5, 7, 48, 2)
    ORVASN_OID(OCSP_Basic, 1, 3, 6, 1, 5, 5, 7, 48, 1, 1)
    ORVASN_OID(OCSP_Nonce, 1, 3, 6, 1, 5, 5, 7, 48, 1, 2)
    ORVASN_OID(OCSP_NoCheck, 1, 3, 6, 1, 5, 5, 7, 48, 1, 5)
    // Policy qualifiers.
    ORVASN_OID(PolicyQualifier_CPS, 1, 3, 6, 1, 5, 5, 7, 2, 1)
    ORVASN_OID(PolicyQualifier_UserNotice, 1, 3, 6, 1, 5, 5, 7, 2, 2)
    // Name attributes.
    ORVASN_OID(CommonName, 2, 5, 4, 3)
    ORVASN_OID(Surname, 2, 5, 4, 4)
    ORVASN_OID(SerialNumber, 2, 5, 4, 5)
    ORVASN_OID(CountryName, 2, 5, 4, 6)
    ORVASN_OID(LocalityName, 2, 5, 4, 7)
    ORVASN_OID(StateOrProvinceName, 2, 5, 4, 8)
    ORVASN_OID(StreetAddress, 2, 5, 4, 9)
    ORVASN_OID(OrganizationName, 2, 5, 4, 10)
    ORVASN_OID(OrganizationalUnitName, 2, 5, 4, 11)
    ORVASN_OID(Title, 2, 5, 4, 12)
    ORVASN_OID(GivenName, 2, 5, 4, 42)
    ORVASN_OID(EmailAddress, 1, 2, 840, 113549, 1, 9, 1)
    ORVASN_OID(DomainComponent, 0, 9, 2342, 19200300, 100, 1, 25)
    ORVASN_OID(UserID, 0, 9, 2342, 19200300, 100, 1, 1)
    // Algorithms.
    ORVASN_OID(rsaEncryption, 1, 2, 840, 113549, 1, 1, 1)
    ORVASN_OID(md5WithRSAEncryption, 1, 2, 840, 113549, 1, 1, 4)
    ORVASN_OID(sha1WithRSAEncryption, 1, 2, 840, 113549, 1, 1, 5)
    ORVASN_OID(RSASSA_PSS, 1, 2, 840, 113549, 1, 1, 10)
    ORVASN_OID(sha256WithRSAEncryption, 1, 2, 840, 113549, 1, 1, 11)
    ORVASN_OID(sha384WithRSAEncryption, 1, 2, 840, 113549, 1, 1, 12)
    ORVASN_OID(sha512WithRSAEncryption, 1, 2, 840, 113549, 1, 1, 13)
    ORVASN_OID(sha224WithRSAEncryption, 1, 2, 840, 113549, 1, 1, 14)
    ORVASN_OID(mgf1, 1, 2, 840, 113549, 1, 1, 8)
    ORVASN_OID(dsa, 1, 2, 840, 10040, 4, 1)
    ORVASN_OID(dsaWithSHA1, 1, 2, 840, 10040, 4, 3)
    ORVASN_OID(ecPublicKey, 1, 2, 840, 10045, 2, 1)
    ORVASN_OID(ecdsaWithSHA1, 1, 2, 840, 10045, 4, 1)
    ORVASN_OID(ecdsaWithSHA224, 1, 2, 840, 10045, 4, 3, 1)
    ORVASN_OID(ecdsaWithSHA256, 1, 2, 840, 10045, 4, 3, 2)
    ORVASN_OID(ecdsaWithSHA384, 1, 2, 840, 10045, 4, 3, 3)
    ORVASN_OID(ecdsaWithSHA512, 1, 2, 840, 10045, 4, 3, 4)
    ORVASN_OID(Ed25519, 1, 3, 101, 112)
    ORVASN_OID(Ed448, 1, 3, 101, 113)
    ORVASN_OID(md5, 1, 2, 840, 113549, 2, 5)
    ORVASN_OID(sha1, 1, 3, 14, 3, 2, 26)
    ORVASN_OID(sha256, 2, 16, 840, 1, 101, 3, 4, 2, 1)
    ORVASN_OID(sha384, 2, 16, 840, 1, 101, 3, 4, 2, 2)
    ORVASN_OID(sha512, 2, 16, 840, 1, 101, 3, 4, 2, 3)
    ORVASN_OID(sha224, 2, 16, 840, 1, 101, 3, 4, 2, 4)
    ORVASN_OID(dsaWithSHA224, 2, 16, 840, 1, 101, 3, 4, 3, 1)
    ORVASN_OID(dsaWithSHA256, 2, 16, 840, 1, 101, 3, 4, 3, 2)
#undef ORVASN_OID
};

// The number of arcs of an OID constant.
template <size_t N> constexpr int orvOidArcs(const unsigned long (&)[N]) {
    // N is deduced from the array type, so VALUE_KeyUsage gives 4. An array that has decayed to a
    // pointer does not compile here, which rules out a wrong count.
    return static_cast<int>(N);
}

// An identifier's content octets packed into one number for fast equality: the length in the
// top octet, then up to seven octets, most significant first. 0 when they do not fit (or n is
// below 2). ORVASNObjectID::packed gives the same for a decoded identifier.
constexpr uint64_t orvOidPacked(const unsigned long* arcs, int n) {
    // The first two arcs share one encoded number, so a single arc has no encoding.
    if (n < 2)
        return 0;
    uint64_t bytes = 0;
    int length = 0;
    for (int i = 1; i < n; ++i) {
        const unsigned long v = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        // Counts the base-128 digits of v. Starting at one makes a zero arc still take an octet.
        int groups = 1;
        for (unsigned long rest = v >> 7; rest != 0; rest >>= 7)
            ++groups;
        // Seven octets fill the low 56 bits; an eighth would run into the length octet. Checked
        // before the arc is added, so no truncated value is ever returned.
        if (length + groups > 7)
            return 0;
        // Most significant digit first, with the high bit set on all but the last octet: 113549
        // has the digits 6, 119 and 13 and becomes 86 F7 0D.
        for (int g = groups - 1; g >= 0; --g) {
            const uint64_t octet = ((v >> (7 * g)) & 0x7f) | (g != 0 ? 0x80 : 0);
            bytes = (bytes << 8) | octet;
        }
        length += groups;
    }
    return (static_cast<uint64_t>(length) << 56) | bytes;
}
