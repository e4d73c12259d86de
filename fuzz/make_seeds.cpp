// Writes the seed corpora of the fuzz targets: certificates, CRLs and name pairs made with the
// fixture builder (OpenSSL's encoder), covering every extension value type and string type
// the decoder knows, plus a few hand-made forms OpenSSL does not produce.
//
//   make_seeds OUTDIR      writes OUTDIR/fuzz_cert/*.der, OUTDIR/fuzz_crl/*.der,
//                          OUTDIR/fuzz_names/*.bin and OUTDIR/fuzz_ocsp/*.der (existing files
//                          of the same name are replaced)
//
// The committed corpora in fuzz/corpus were made with `make_seeds fuzz/corpus` from the source
// directory. RSA and EdDSA signatures are deterministic; ECDSA and PSS seeds differ from run
// to run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvfixtures.h"
#include "orvfixtures_ocsp.h"

using namespace orvtest;
namespace fs = std::filesystem;

namespace {

// Collects the seeds of one fuzz target in a directory of its own. A write either throws or is
// counted, so the total that each seed function prints at its end counts completed writes; writing
// the same name twice would count twice.
class SeedWriter {
public:
    // create_directories makes missing parents as well and accepts a directory that already
    // exists, so a run into an existing corpus works. On failure it throws a filesystem_error,
    // which main reports.
    SeedWriter(fs::path root, const char* target) : m_dir(std::move(root) / target) {
        fs::create_directories(m_dir);
    }
    // The name must be relative: joining an absolute path with the / operator would drop m_dir and
    // write elsewhere.
    void write(const std::string& name, const Bytes& bytes) {
        // Binary mode keeps the platform from translating 0x0a octets inside the DER, and
        // truncation keeps the tail of a longer old file from surviving behind a shorter new seed.
        std::ofstream out(m_dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A stream that failed to open stays in the failed state and ignores the write, so this
        // one test covers a failed open too.
        if (!out)
            throw FixtureError("cannot write " + (m_dir / name).string());
        ++m_count;
    }
    size_t count() const { return m_count; }

private:
    fs::path m_dir;
    size_t m_count = 0;
};

// Used by the certificate and the CRL seeds, both as the issuer field and as a directory name
// inside extensions, so a change here alters seeds in both corpora.
const Name kIssuer = dn({{"C", "DE"}, {"O", "Seed Org"}, {"CN", "Seed CA"}});

// Names that exercise every string type, multi-valued RDNs, escapes and unknown attributes.
Name mixedName() {
    // Each outer brace is one RDN; the OU line holds two attributes and so gives the multi-valued
    // one. The character in L (U+1F512) lies beyond the 16-bit range and needs a UniversalString,
    // while the one in the BMP value (U+2603) fits in two octets. The T61 value carries a lone
    // 0xe9 octet, which is not valid UTF-8.
    return {{{"C", "FR"}},
            {{"O", "Caf\xc3\xa9 \xe2\x82\xac Ltd", StrType::UTF8}},
            {{"OU", "Bmp Unit \xe2\x98\x83", StrType::BMP}, {"OU", "Second", StrType::Printable}},
            {{"L", "Universal \xf0\x9f\x94\x92", StrType::Universal}},
            {{"ST", "Tel\xe9tex", StrType::T61}},
            {{"DC", "example"}},
            {{"emailAddress", "someone@example.org"}},
            {{"1.2.3.4.5", "unknown attribute"}},
            {{"CN", " #lead, \"quoted\" +plus <>;\\ trail "}}};
}

// The subject key feeds the subject key identifier and the issuer key the authority key
// identifier, so the caller must pass the keys the certificate is really made with.
std::vector<Extension> richExtensions(const Key& subject, const Key& issuer) {
    const GeneralNames san = {GeneralName::dns("www.example.com"),
                              GeneralName::email("mail@example.com"),
                              GeneralName::uri("https://example.com/path?q=1"),
                              GeneralName::ip("192.0.2.1"),
                              GeneralName::ip("2001:db8::1"),
                              GeneralName::dir(dn({{"O", "Dir Org"}, {"CN", "Dir Name"}})),
                              GeneralName::rid("1.2.3.4"),
                              GeneralName::otherUtf8("1.3.6.1.4.1.311.20.2.3", "upn@example")};
    // The two distribution points take opposite choices: the first has a full name and nothing
    // else, the second a name relative to the issuer together with reasons and a CRL issuer. The
    // two policies likewise split the qualifiers, one with a CPS URI and one with a user notice.
    return {ext::basicConstraints(true, 3),
            ext::keyUsage(kuDigitalSignature | kuKeyCertSign | kuCrlSign | kuDecipherOnly),
            ext::extendedKeyUsage({"serverAuth", "clientAuth", "1.2.3.99"}),
            ext::subjectAltName(san),
            ext::subjectKeyIdentifier(subject),
            ext::authorityKeyIdentifier(issuer),
            ext::crlDistributionPoints(
                {DistPoint{{GeneralName::uri("http://crl.example.com/ca.crl")}, {}, 0, {}},
                 DistPoint{{},
                           Rdn{{"CN", "CRL part 2"}},
                           rfKeyCompromise | rfCaCompromise,
                           {GeneralName::dir(kIssuer)}}}),
            ext::authorityInfoAccess({"http://ocsp.example.com"}, {"http://ca.example.com/ca.cer"}),
            ext::certificatePolicies(
                {Policy{"1.2.3.4.1", {"https://cps.example.com"}, {}},
                 Policy{"2.5.29.32.0", {}, {UserNotice{"Org", {1, 2}, "Notice text"}}}})};
}

// Fills one template per certificate shape and encodes it with makeCert. Templates hold pointers
// to keys, so a key must live until makeCert has run; the pool functions return references, which
// is why their address can be taken directly.
void certSeeds(const fs::path& root) {
    SeedWriter w(root, "fuzz_cert");
    const Key& rsa = pooledRsa(0);
    const Key& ca = pooledRsa(1);

    CertTemplate typical;
    typical.subject = dn({{"C", "DE"}, {"O", "Seed Org"}, {"OU", "Servers"}, {"CN", "leaf"}});
    typical.issuer = kIssuer;
    typical.serial = fromHex("0a1b2c3d4e5f60718293a4b5c6d7e8f9");
    typical.subjectKey = &rsa;
    typical.issuerKey = &ca;
    typical.extensions = richExtensions(rsa, ca);
    w.write("rsa_v3_typical.der", makeCert(typical));

    // The subject key is EC while the signing key is Ed25519, so the public key and the signature
    // of this seed use different algorithms. The file name follows the subject key.
    CertTemplate constraints;
    constraints.subject = dn({{"CN", "Constrained CA"}});
    constraints.issuer = kIssuer;
    constraints.subjectKey = &pooledEc(0);
    constraints.issuerKey = &pooledEd25519(0);
    constraints.add(ext::nameConstraints(
        {GeneralName::dns(".example.com"), GeneralName::email("example.com"),
         GeneralName::ip("10.0.0.0/8"), GeneralName::ip("2001:db8::/32"),
         GeneralName::dir(dn({{"C", "DE"}, {"O", "Seed Org"}})), GeneralName::uri(".example.com")},
        {GeneralName::dns("bad.example.com"), GeneralName::ip("10.1.0.0/255.255.0.0")}));
    constraints.add(ext::policyMappings({{"1.2.3.4.1", "1.2.3.4.2"}, {"1.2.3.5", "1.2.3.6"}}));
    constraints.add(ext::policyConstraints(0, 2));
    constraints.add(ext::inhibitAnyPolicy(1));
    constraints.add(ext::privateKeyUsagePeriod(kDefaultNotBefore, kDefaultNotAfter));
    constraints.add(ext::subjectInfoAccess(
        {AccessDescription{"1.3.6.1.5.5.7.48.5", GeneralName::uri("http://repo.example.com")}}));
    constraints.add(ext::issuerAltName({GeneralName::email("ca@example.com")}));
    constraints.add(ext::freshestCrl(
        {DistPoint{{GeneralName::uri("http://crl.example.com/delta.crl")}, {}, 0, {}}}));
    constraints.add(ext::ocspNoCheck());
    constraints.add(ext::unknown("1.2.3.4.5.6", true, derUtf8("opaque")));
    // This overload takes the key identifier, issuer and serial as given instead of deriving the
    // identifier from a key. The leading 00 in the serial keeps 255 positive, since ff alone would
    // read as -1.
    constraints.add(ext::authorityKeyIdentifier(fromHex("0102030405"), {GeneralName::dir(kIssuer)},
                                                fromHex("00ff")));
    w.write("ec_v3_constraints.der", makeCert(constraints));

    // CRL extension value types carried by a certificate reach the same decoders.
    CertTemplate crlTypes;
    crlTypes.subject = dn({{"CN", "CRL extension types"}});
    crlTypes.subjectKey = &pooledEd25519(1);
    // Ten octets, so the number does not fit in 64 bits and can only be read as octets, not as a
    // native integer.
    crlTypes.add(ext::crlNumber(fromHex("0102030405060708090a")));
    crlTypes.add(ext::deltaCrlIndicator(7));
    crlTypes.add(ext::reasonCode(crKeyCompromise));
    crlTypes.add(ext::invalidityDate(kDefaultNotBefore));
    crlTypes.add(ext::certificateIssuer({GeneralName::dir(kIssuer)}));
    IssuingDistPoint idp;
    idp.fullName = {GeneralName::uri("http://crl.example.com/idp.crl")};
    idp.onlyContainsUserCerts = true;
    idp.onlySomeReasons = rfKeyCompromise | rfSuperseded;
    idp.indirectCrl = true;
    crlTypes.add(ext::issuingDistributionPoint(idp));
    w.write("ed25519_crl_extension_types.der", makeCert(crlTypes));

    CertTemplate names;
    names.subject = mixedName();
    names.issuer = mixedName();
    names.subjectKey = &pooledEd448(0);
    w.write("ed448_mixed_names.der", makeCert(names));

    CertTemplate v1;
    // No extensions are added here or to the version 2 certificate below, because X.509 allows
    // them only from version 3 on.
    v1.version = 1;
    v1.subject = dn({{"CN", "version one"}});
    v1.subjectKey = &pooledEc(1, "P-384");
    v1.digest = Digest::SHA384;
    w.write("ec384_v1.der", makeCert(v1));

    // The issuer and subject unique identifiers exist only from version 2 on, so this seed is
    // where they are covered.
    CertTemplate v2;
    v2.version = 2;
    v2.subject = dn({{"CN", "version two"}});
    v2.issuerUniqueId = fromHex("a1b2c3");
    v2.subjectUniqueId = fromHex("d4e5f6");
    v2.subjectKey = &rsa;
    v2.rawSerial = fromHex("ff7f"); // negative, with a superfluous leading octet
    v2.notBeforeForm = TimeForm::Generalized;
    // UTCTime has two-digit years that end at 2049, so a date in 2051 has to take the four-digit
    // form. notBefore gets that form by explicit request instead.
    v2.notAfter = 2556144000; // 2051: GeneralizedTime
    v2.digest = Digest::SHA1;
    w.write("rsa_v2_unique_ids.der", makeCert(v2));

    CertTemplate pss;
    pss.subject = dn({{"CN", "pss"}});
    pss.subjectKey = &pooledRsaPss(0);
    pss.pss = true;
    pss.digest = Digest::SHA384;
    pss.add(ext::keyUsage(kuDigitalSignature));
    w.write("rsapss_v3.der", makeCert(pss));

    CertTemplate dsaCert;
    dsaCert.subject = dn({{"CN", "dsa"}});
    dsaCert.subjectKey = &pooledDsa(0);
    dsaCert.add(ext::basicConstraints(false, std::nullopt, false));
    w.write("dsa_v3.der", makeCert(dsaCert));

    std::printf("fuzz_cert: %zu seeds\n", w.count());
}

// Leaving out the reason keeps the optional empty. Callers that need more entry fields set them on
// the returned entry afterwards, as crlSeeds does by index.
RevokedEntry revoked(Bytes serial, int64_t when = kDefaultNotBefore,
                     std::optional<int> reason = std::nullopt) {
    RevokedEntry e;
    e.serial = std::move(serial);
    e.revocationDate = when;
    e.reason = reason;
    return e;
}

// Uses the same pooled key and issuer name as the typical certificate in certSeeds, so that
// certificate and the CRLs signed with this key belong to one CA.
void crlSeeds(const fs::path& root) {
    SeedWriter w(root, "fuzz_crl");
    const Key& ca = pooledRsa(1);

    CrlTemplate full;
    full.issuer = kIssuer;
    full.issuerKey = &ca;
    // The assignments below address these entries by index, so their order matters. Four entries
    // equal kLookups in fuzz_crl.cpp: its walk samples the first three as it goes and adds the
    // last one afterwards, so each of them is looked up.
    full.revoked = {revoked(fromHex("01"), kDefaultNotBefore, crKeyCompromise),
                    revoked(fromHex("0a1b2c3d4e5f60718293a4b5c6d7e8f9"), kDefaultNotBefore + 60,
                            crCessationOfOperation),
                    revoked(fromHex("7fff"), kDefaultNotBefore + 120),
                    revoked(fromHex("80"), kDefaultNotBefore + 180, crRemoveFromCrl)};
    // 86400 seconds is one day, so the invalidity date lies before the entry's own revocation
    // date, which is 60 seconds after the default start.
    full.revoked[1].invalidityDate = kDefaultNotBefore - 86400;
    // An entry that names another certificate issuer belongs in an indirect CRL, which is why
    // indirectCrl is set in the distribution point below.
    full.revoked[2].certificateIssuer = {GeneralName::dir(dn({{"CN", "Other issuer"}}))};
    full.revoked[3].extensions = {ext::unknown("1.2.3.4.7", false, derNull())};
    full.add(ext::crlNumber(42));
    full.add(ext::authorityKeyIdentifier(ca));
    IssuingDistPoint idp;
    idp.fullName = {GeneralName::uri("http://crl.example.com/ca.crl"), GeneralName::dir(kIssuer)};
    idp.onlyContainsCaCerts = true;
    idp.indirectCrl = true;
    full.add(ext::issuingDistributionPoint(idp));
    full.add(ext::issuerAltName({GeneralName::dns("ca.example.com")}));
    full.add(ext::freshestCrl(
        {DistPoint{{GeneralName::uri("http://crl.example.com/delta.crl")}, {}, 0, {}}}));
    w.write("v2_entries_extensions.der", makeCrl(full));

    // Version 1 CRLs have no extensions, neither on the list nor on entries. The revoked() calls
    // therefore pass no reason, since a reason code is an entry extension.
    CrlTemplate v1;
    v1.version = 1;
    v1.issuer = dn({{"CN", "v1 issuer"}});
    // The template starts with a nextUpdate, so it has to be cleared to leave the field out.
    v1.nextUpdate.reset();
    v1.issuerKey = &pooledEd25519(0);
    v1.revoked = {revoked(fromHex("01")), revoked(fromHex("02"))};
    w.write("v1_no_next_update.der", makeCrl(v1));

    // With no entry to visit, the fuzz target's longest serial stays 0 and its lookup of an
    // unlisted serial uses a single octet, 0x5a.
    CrlTemplate empty;
    empty.issuer = kIssuer;
    empty.issuerKey = &pooledEc(0);
    empty.timeForm = TimeForm::Generalized;
    empty.add(ext::crlNumber(1));
    w.write("v2_empty_generalized.der", makeCrl(empty));

    // The CRL number 43 is one above the base number 42 in the delta indicator, as for a delta
    // that follows directly on its base. The distribution point uses the name relative to the
    // issuer, the choice the first CRL does not take.
    CrlTemplate delta;
    delta.issuer = kIssuer;
    delta.issuerKey = &ca;
    delta.revoked = {revoked(fromHex("0102"), kDefaultNotBefore, crCertificateHold)};
    delta.add(ext::crlNumber(43));
    delta.add(ext::deltaCrlIndicator(42));
    IssuingDistPoint part;
    part.nameRelativeToCrlIssuer = Rdn{{"CN", "partition 7"}};
    part.onlySomeReasons = rfKeyCompromise | rfAaCompromise;
    part.onlyContainsAttributeCerts = false;
    part.onlyContainsUserCerts = true;
    delta.add(ext::issuingDistributionPoint(part));
    w.write("v2_delta_partitioned.der", makeCrl(delta));

    LargeCrlOptions many;
    many.reasonEvery = 7;
    // Fifty entries exceed the fuzz target's lookup limit, so only the first three and the
    // fiftieth are sampled by serial.
    w.write("v2_fifty_entries.der", makeLargeCrl(50, ca, many).der);

    // Duplicate and non-minimal serials, written by hand since OpenSSL normalises them.
    const Bytes when = derTime(kDefaultNotBefore);
    // 0005 and 05 both have the value 5, so two entries share one serial by value while their
    // octets differ. ff80 is -128, which 80 alone would already encode. derIntegerRaw is needed
    // because it takes the content octets as they are.
    const Bytes entries =
        seq({seq({derIntegerRaw(fromHex("0005")), when}), seq({derIntegerRaw(fromHex("05")), when}),
             seq({derIntegerRaw(fromHex("ff80")), when})});
    // The same algorithm identifier goes inside the signed part and next to the signature, and
    // X.509 requires the two to be equal.
    const Bytes alg = signatureAlgorithm(ca, Digest::SHA256, false);
    // The integer 1 marks version 2, as versions are encoded one lower than their name. The single
    // time after the issuer is thisUpdate; nextUpdate is optional and left out.
    const Bytes tbs = seq({derInteger(1), alg, nameDer(kIssuer), when, entries});
    // The signature covers the exact octets of tbs, so tbs must be complete before sign runs and
    // must be embedded unchanged.
    w.write("v2_duplicate_serials.der",
            seq({tbs, alg, derBitString(sign(ca, Digest::SHA256, false, tbs))}));

    std::printf("fuzz_crl: %zu seeds\n", w.count());
}

// The single element of a one-name GeneralNames encoding.
Bytes generalNameDer(const GeneralName& g) {
    // The fuzz target decodes a bare GeneralName, so the surrounding SEQUENCE has to come off.
    // Index 0 is there because exactly one name goes in.
    return splitSequence(generalNamesDer({g}))[0];
}

// fuzz_names input: two-octet length of the general name, the general name, the name.
Bytes namePair(const Bytes& gn, const Bytes& name) {
    // The length is big-endian, matching how fuzz_names.cpp reads it: 300 octets give 01 2c. A
    // general name above 65535 octets would lose its upper length bits and be split at the wrong
    // place.
    Bytes out = {static_cast<unsigned char>(gn.size() >> 8),
                 static_cast<unsigned char>(gn.size() & 0xff)};
    out.insert(out.end(), gn.begin(), gn.end());
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

void nameSeeds(const fs::path& root) {
    SeedWriter w(root, "fuzz_names");
    const Name dirA = dn({{"C", "DE"}, {"O", "Seed  Org"}, {"CN", "Name One"}});
    // The same name as far as comparison goes: other case, other spacing, other string type.
    const Name dirB = {{{"C", "DE"}},
                       {{"O", " seed org ", StrType::Printable}},
                       {{"CN", "NAME   one", StrType::UTF8}}};
    const Bytes nameA = nameDer(dirA), nameB = nameDer(dirB);
    const Bytes mixed = nameDer(mixedName());

    w.write("dns.bin", namePair(generalNameDer(GeneralName::dns("www.example.com")), nameA));
    w.write("email.bin", namePair(generalNameDer(GeneralName::email("a@example.com")), mixed));
    w.write("uri.bin", namePair(generalNameDer(GeneralName::uri("ldap://h/o=x?c")), nameB));
    w.write("ipv4.bin", namePair(generalNameDer(GeneralName::ip("192.0.2.7")), nameA));
    // The name half is a Name without any RDN, the smallest value that still decodes as a Name.
    w.write("ipv6_mask.bin",
            namePair(generalNameDer(GeneralName::ip("2001:db8::/48")), nameDer({})));
    // Two names that compare equal but are encoded differently, so the target's check that
    // comparison agrees with the keys runs on its equal side. The next seed pairs unequal names.
    w.write("dir_equal.bin", namePair(generalNameDer(GeneralName::dir(dirA)), nameB));
    w.write("dir_mixed.bin", namePair(generalNameDer(GeneralName::dir(mixedName())), nameA));
    w.write("rid.bin", namePair(generalNameDer(GeneralName::rid("1.3.6.1.4.1.99999.1")), mixed));
    w.write(
        "other.bin",
        namePair(generalNameDer(GeneralName::otherUtf8("1.3.6.1.4.1.311.20.2.3", "u@x")), nameB));
    // Forms OpenSSL's builder does not offer: ediPartyName and x400Address.
    const Bytes edi =
        tlv(0xa5, concat({explicitTag(0, derUtf8("assigner")), explicitTag(1, derUtf8("party"))}));
    w.write("edi_party.bin", namePair(edi, nameA));
    // 0xa3 here and 0xa5 above are constructed context-specific tags with the numbers 3 and 5,
    // which select x400Address and ediPartyName in the GeneralName CHOICE.
    const Bytes x400 = tlv(0xa3, seq({seq({tlv(0x61, derPrintable("DE"))})}));
    w.write("x400.bin", namePair(x400, mixed));
    // A name whose attribute value is no string, and a multi-valued RDN written unsorted.
    const Bytes oddName = seq({setOf({seq({derOid("2.5.4.3"), derInteger(12345)})}),
                               setOf({seq({derOid("2.5.4.11"), derUtf8("zz")}),
                                      seq({derOid("2.5.4.10"), derPrintable("Aa")})})});
    // The odd name goes in the second half, where the target also compares it with its canonical
    // form. That re-encoding has to compare equal although the RDN was written with OU ahead of O.
    w.write("odd_values.bin", namePair(generalNameDer(GeneralName::dir(dirB)), oddName));

    std::printf("fuzz_names: %zu seeds\n", w.count());
}

// Builds a small CA and a responder certificate issued by it, then responses signed by either one.
// The templates point at the ca and responder buffers, so both must outlive the makeOcspResponse
// calls.
void ocspSeeds(const fs::path& root) {
    SeedWriter w(root, "fuzz_ocsp");
    const Name caName = dn({{"CN", "OCSP Seed CA"}});
    const Bytes ca = makeCert(caCert(caName, pooledRsa(0)));
    auto responderT =
        endEntityCert(dn({{"CN", "OCSP Seed Responder"}}), pooledEc(0), pooledRsa(0), caName);
    // A responder that is not the CA itself needs the OCSPSigning key usage to be accepted as the
    // CA's delegate.
    responderT.add(ext::extendedKeyUsage({"OCSPSigning"})).add(ext::ocspNoCheck());
    const Bytes responder = makeCert(responderT);

    OcspResponseTemplate byName;
    byName.issuerCert = &ca;
    byName.signerCert = &ca;
    byName.signerKey = &pooledRsa(0);
    byName.responses = {OcspSingle{}};
    w.write("good_by_name.der", makeOcspResponse(byName));

    // Starts as a copy, so the issuer certificate stays the CA's. Signer certificate and key must
    // be replaced together, or the signature would not match the certificate named as signer.
    OcspResponseTemplate delegated = byName;
    delegated.signerCert = &responder;
    delegated.signerKey = &pooledEc(0);
    delegated.byKey = true;
    delegated.nonce = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
    // This local hides the revoked() helper, which cannot be called by that name from here to the
    // end of the function.
    OcspSingle revoked;
    revoked.serial = {0x02};
    revoked.status = OcspSingle::Status::Revoked;
    revoked.reason = crKeyCompromise;
    revoked.nextUpdate = kDefaultNotBefore + 86400;
    OcspSingle unknown;
    unknown.serial = {0x03};
    unknown.status = OcspSingle::Status::Unknown;
    // One single response per certificate status, so the target's loop meets every CHOICE
    // alternative in one input.
    delegated.responses = {OcspSingle{}, revoked, unknown};
    w.write("delegated_by_key_nonce.der", makeOcspResponse(delegated));

    // Status 3 is tryLater in OCSP. Error statuses carry no response bytes, so this seed covers
    // the path on which the target never reaches the basic response.
    OcspResponseTemplate tryLater;
    tryLater.responseStatus = 3;
    w.write("try_later.der", makeOcspResponse(tryLater));
    // A request: SEQUENCE { TBSRequest { requestList { Request { CertID } } } }.
    const Bytes certId = seq({seq({derOid("1.3.14.3.2.26")}), derOctetString(Bytes(20, 1)),
                              derOctetString(Bytes(20, 2)), derInteger(7)});
    w.write("request.der", seq({seq({seq({seq({certId})})})}));

    std::printf("fuzz_ocsp: %zu seeds\n", w.count());
}

} // namespace

// Returns 2 for wrong usage, 1 when a seed cannot be made or written, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // The first exception ends the run, and seeds written before it stay on disk, so OUTDIR may
    // then hold a mix of new and old files.
    try {
        const fs::path root(argv[1]);
        certSeeds(root);
        crlSeeds(root);
        nameSeeds(root);
        ocspSeeds(root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
