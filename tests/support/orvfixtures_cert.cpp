// Certificates, CRLs and the large-CRL generator.
#include "orvfixtures_internal.h"

#include <cstring>

namespace orvtest {

using namespace detail;

namespace {

// Shared by certificates and CRLs: the callback hides which object gets signed, and the text in
// what serves only the error message. The object must have its final contents before this runs,
// because the signature covers the encoding at that moment.
void signWith(const Key& key, Digest digest, bool pss,
              const std::function<int(EVP_MD_CTX*)>& doSign, const char* what) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    check(ctx != nullptr, "EVP_MD_CTX_new");
    initSign(ctx.get(), key, digest, pss);
    // The OpenSSL sign-with-context calls return the signature length, so zero counts as failure
    // along with negative values.
    if (doSign(ctx.get()) <= 0)
        fail(std::string("cannot sign the ") + what);
}

// Adds the extensions in list order through a callback, so one loop serves certificates, CRLs and
// CRL entries. The OpenSSL add functions store a copy, which is why the local pointer still frees
// its own extension on each pass.
void addExtensions(const std::vector<Extension>& exts,
                   const std::function<int(X509_EXTENSION*)>& add, const char* where) {
    for (const auto& e : exts) {
        ExtensionPtr x(toX509Extension(e));
        if (add(x.get()) != 1)
            fail("cannot add extension " + e.oid + " to the " + where);
    }
}

// Builds and signs the certificate as far as OpenSSL's setters allow. The caller must have checked
// subjectKey, which is dereferenced here without a test.
X509Ptr buildUnpatched(const CertTemplate& s, const Key& signer) {
    if (s.version < 1 || s.version > 3)
        fail("certificate version must be 1, 2 or 3 (got " + std::to_string(s.version) + ")");
    X509Ptr x(X509_new());
    check(x != nullptr, "X509_new");
    // The encoded version counts from zero, so a template version of 3 is stored as 2.
    check(X509_set_version(x.get(), s.version - 1) == 1, "X509_set_version");
    Asn1IntegerPtr serial = toInteger(s.serial);
    check(X509_set_serialNumber(x.get(), serial.get()) == 1, "X509_set_serialNumber");
    X509NamePtr subject(toX509Name(s.subject));
    // Without an issuer name the subject is used for both, giving a self-issued certificate. The
    // signing key is chosen separately in makeCert, so name and key can be mismatched on purpose.
    X509NamePtr issuer(toX509Name(s.issuer ? *s.issuer : s.subject));
    check(X509_set_subject_name(x.get(), subject.get()) == 1, "X509_set_subject_name");
    check(X509_set_issuer_name(x.get(), issuer.get()) == 1, "X509_set_issuer_name");
    Asn1TimePtr nb = toTime(s.notBefore, s.notBeforeForm);
    Asn1TimePtr na = toTime(s.notAfter, s.notAfterForm);
    check(X509_set1_notBefore(x.get(), nb.get()) == 1, "notBefore");
    check(X509_set1_notAfter(x.get(), na.get()) == 1, "notAfter");
    check(X509_set_pubkey(x.get(), s.subjectKey->get()) == 1, "X509_set_pubkey");
    // Position -1 appends, so the template's extension order is the encoded order.
    addExtensions(
        s.extensions, [&](X509_EXTENSION* e) { return X509_add_ext(x.get(), e, -1); },
        "certificate");
    // Signing has to follow all the setters above; a later change would leave the signature
    // covering old contents.
    signWith(
        signer, s.digest, s.pss, [&](EVP_MD_CTX* c) { return X509_sign_ctx(x.get(), c); },
        "certificate");
    return x;
}

// Applies the parts of a CertTemplate OpenSSL cannot express (raw serial and key, unique IDs).
TbsPatch certPatch(const CertTemplate& s) {
    // An empty function is returned when nothing needs patching, which lets makeCert skip the
    // second signature.
    const bool needed =
        s.rawSerial || s.rawSpki || s.issuerUniqueId || s.subjectUniqueId || s.patchTbs;
    if (!needed)
        return {};
    // The lambda holds a reference to the template, so it must run while the template is alive.
    // makeCert calls it before returning.
    return [&s](Bytes& tbs) {
        std::vector<Bytes> f = splitSequence(tbs);
        // A v1 certificate omits the [0] version field, which shifts the rest by one. With a
        // version the serial is field 1 and the public key field 6; without one they are fields 0
        // and 5. In between come algorithm, issuer, validity and subject.
        const size_t serialAt = (!f.empty() && f[0][0] == 0xA0) ? 1 : 0;
        const size_t spkiAt = serialAt + 5;
        if (f.size() <= spkiAt)
            fail("tbsCertificate has too few fields");
        if (s.rawSerial)
            f[serialAt] = derIntegerRaw(*s.rawSerial);
        if (s.rawSpki)
            f[spkiAt] = *s.rawSpki;
        // Unique IDs belong right after the public key and before the extensions. Inserting
        // invalidates iterators, so the position is taken from the result of insert, and the added
        // 1 puts the subject ID behind the issuer ID.
        auto at = f.begin() + static_cast<long>(spkiAt + 1);
        // Tag 0x81 is the implicit [1] form of a BIT STRING, so the content starts with the count
        // of unused bits, here zero.
        if (s.issuerUniqueId)
            at = f.insert(at, tlv(0x81, concat({{0x00}, *s.issuerUniqueId}))) + 1;
        if (s.subjectUniqueId)
            f.insert(at, tlv(0x82, concat({{0x00}, *s.subjectUniqueId})));
        // Rebuilding the sequence recomputes the outer length. The caller's own patch runs after
        // this and sees the other replacements already in place.
        tbs = seq(f);
        if (s.patchTbs)
            s.patchTbs(tbs);
    };
}

} // namespace

// ---- Certificates

CertTemplate caCert(const Name& subject, const Key& key, const Key* issuerKey,
                    std::optional<Name> issuer, std::optional<long> pathLen) {
    CertTemplate s;
    s.subject = subject;
    // The template keeps pointers to the keys, so both must outlive it.
    s.subjectKey = &key;
    s.issuerKey = issuerKey;
    s.issuer = std::move(issuer);
    s.add(ext::basicConstraints(true, pathLen))
        .add(ext::keyUsage(kuKeyCertSign | kuCrlSign))
        .add(ext::subjectKeyIdentifier(key));
    // Without an issuer key makeCert signs with the subject's own key, and the authority key
    // identifier is left out.
    if (issuerKey)
        s.add(ext::authorityKeyIdentifier(*issuerKey));
    return s;
}

// Keeps the addresses of both keys, so they must live until the certificate is made. Unlike caCert
// it requires an issuer, and it adds no basicConstraints.
CertTemplate endEntityCert(const Name& subject, const Key& key, const Key& issuerKey,
                           const Name& issuer) {
    CertTemplate s;
    s.subject = subject;
    s.subjectKey = &key;
    s.issuerKey = &issuerKey;
    s.issuer = issuer;
    s.add(ext::keyUsage(kuDigitalSignature))
        .add(ext::subjectKeyIdentifier(key))
        .add(ext::authorityKeyIdentifier(issuerKey));
    return s;
}

// Works in two passes: OpenSSL builds and signs a regular certificate, then the patch, if there is
// one, edits the encoded body and the result is signed again with the same key and settings.
Bytes makeCert(const CertTemplate& s) {
    if (s.subjectKey == nullptr || !*s.subjectKey)
        fail("CertTemplate.subjectKey is required");
    const Key& signer = s.issuerKey ? *s.issuerKey : *s.subjectKey;
    X509Ptr x = buildUnpatched(s, signer);
    Bytes der = toDer(x.get());
    if (TbsPatch p = certPatch(s))
        der = resign(der, p, signer, s.digest, s.pss);
    return der;
}

// Goes through DER so that raw patches show up in the parsed object. A template patched into
// something OpenSSL cannot parse ends in a failure here, so use makeCert for those.
X509Ptr makeX509(const CertTemplate& tmpl) {
    return parseCert(makeCert(tmpl));
}

Bytes toDer(X509* cert) {
    return i2dBytes<X509>(i2d_X509, cert, "certificate");
}
Bytes toDer(X509_CRL* crl) {
    return i2dBytes<X509_CRL>(i2d_X509_CRL, crl, "CRL");
}

X509Ptr parseCert(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x)
        fail("OpenSSL does not parse this certificate");
    // d2i_X509 moves p past what it consumed and accepts extra input, so leftovers have to be
    // detected by comparing p with the end.
    if (p != der.data() + der.size())
        fail("trailing bytes after the certificate");
    return x;
}

X509CrlPtr parseCrl(const Bytes& der) {
    const unsigned char* p = der.data();
    X509CrlPtr c(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
    if (!c)
        fail("OpenSSL does not parse this CRL");
    if (p != der.data() + der.size())
        fail("trailing bytes after the CRL");
    return c;
}

// Replaces the signature after an edit of the signed body. The outer algorithm field is copied
// unchanged, so key, digest and pss must match the original signing for the result to verify. An
// empty patch just signs the same body again.
Bytes resign(const Bytes& signedDer, const TbsPatch& patch, const Key& key, Digest digest,
             bool pss) {
    std::vector<Bytes> parts = splitSequence(signedDer);
    if (parts.size() != 3)
        fail("a signed structure has three fields (tbs, algorithm, signature)");
    Bytes tbs = parts[0];
    if (patch)
        patch(tbs);
    return seq({tbs, parts[1], derBitString(sign(key, digest, pss, tbs))});
}

// ---- CRLs

X509CrlPtr makeX509Crl(const CrlTemplate& tmpl) {
    return parseCrl(makeCrl(tmpl));
}

// Follows the same path as makeCert: fill an OpenSSL object, sign it, encode it, and patch and
// sign again only when patchTbs is set.
Bytes makeCrl(const CrlTemplate& s) {
    if (s.issuerKey == nullptr || !*s.issuerKey)
        fail("CrlTemplate.issuerKey is required");
    if (s.version != 1 && s.version != 2)
        fail("CRL version must be 1 or 2 (got " + std::to_string(s.version) + ")");
    X509CrlPtr crl(X509_CRL_new());
    check(crl != nullptr, "X509_CRL_new");
    // A v1 CRL leaves the version field out.
    if (s.version == 2)
        check(X509_CRL_set_version(crl.get(), 1) == 1, "X509_CRL_set_version");
    X509NamePtr issuer(toX509Name(s.issuer));
    check(X509_CRL_set_issuer_name(crl.get(), issuer.get()) == 1, "CRL issuer");
    Asn1TimePtr thisUpdate = toTime(s.thisUpdate, s.timeForm);
    check(X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) == 1, "thisUpdate");
    if (s.nextUpdate) {
        Asn1TimePtr next = toTime(*s.nextUpdate, s.timeForm);
        check(X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1, "nextUpdate");
    }
    // Entries are added in template order, without sorting or a check for duplicate serials.
    for (const auto& r : s.revoked) {
        Owned<X509_REVOKED, X509_REVOKED_free> rev(X509_REVOKED_new());
        check(rev != nullptr, "X509_REVOKED_new");
        Asn1IntegerPtr serial = toInteger(r.serial);
        check(X509_REVOKED_set_serialNumber(rev.get(), serial.get()) == 1, "entry serial");
        Asn1TimePtr date = toTime(r.revocationDate, s.timeForm);
        check(X509_REVOKED_set_revocationDate(rev.get(), date.get()) == 1, "entry date");
        // The extensions built from dedicated fields come first, in a fixed order, followed by the
        // entry's free-form ones.
        std::vector<Extension> exts;
        if (r.reason)
            exts.push_back(ext::reasonCode(*r.reason));
        if (r.invalidityDate)
            exts.push_back(ext::invalidityDate(*r.invalidityDate));
        if (!r.certificateIssuer.empty())
            exts.push_back(ext::certificateIssuer(r.certificateIssuer));
        exts.insert(exts.end(), r.extensions.begin(), r.extensions.end());
        addExtensions(
            exts, [&](X509_EXTENSION* e) { return X509_REVOKED_add_ext(rev.get(), e, -1); },
            "CRL entry");
        // On success the CRL takes ownership of the entry. Releasing only after the check means a
        // failed add still frees it, while a missing release would free it twice.
        check(X509_CRL_add0_revoked(crl.get(), rev.get()) == 1, "X509_CRL_add0_revoked");
        rev.release();
    }
    addExtensions(
        s.extensions, [&](X509_EXTENSION* e) { return X509_CRL_add_ext(crl.get(), e, -1); }, "CRL");
    signWith(
        *s.issuerKey, s.digest, s.pss,
        [&](EVP_MD_CTX* c) { return X509_CRL_sign_ctx(crl.get(), c); }, "CRL");
    Bytes der = toDer(crl.get());
    if (s.patchTbs)
        der = resign(der, s.patchTbs, *s.issuerKey, s.digest, s.pss);
    return der;
}

// ---- Large CRL

namespace {

// A bijection on 64-bit values, so distinct inputs give distinct outputs.
uint64_t mix64(uint64_t z) {
    // Each step can be undone: a right xor-shift is reversible, and an odd multiplier has an
    // inverse modulo 2^64. Changing a constant to an even number would break the distinct serials.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One fixed length gives all serials the same size, which the size arithmetic in makeLargeCrl
// depends on.
constexpr size_t kSerialLength = 16;

// Writes exactly kSerialLength octets to out. The result depends only on index and seed, so a
// serial can be recomputed later without storing or parsing the list.
void writeSerial(unsigned char* out, size_t i, uint64_t seed) {
    const uint64_t hi = mix64(~static_cast<uint64_t>(i) ^ (seed * 0x9e3779b97f4a7c15ULL));
    const uint64_t lo = mix64(static_cast<uint64_t>(i) + seed * 0x9e3779b97f4a7c15ULL);
    for (int k = 0; k < 8; ++k) {
        out[k] = static_cast<unsigned char>(hi >> (56 - 8 * k));
        out[8 + k] = static_cast<unsigned char>(lo >> (56 - 8 * k));
    }
    // Positive and non-zero first octet: a minimal 16-octet INTEGER. The low half alone keeps
    // serials distinct.
    out[0] = static_cast<unsigned char>(1 + out[0] % 0x7F);
}

void append(Bytes& out, const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}

} // namespace

Bytes largeCrlSerial(size_t i, uint64_t seed) {
    Bytes s(kSerialLength);
    writeSerial(s.data(), i, seed);
    return s;
}

Bytes LargeCrl::serial(size_t i) const {
    // Indexes count from zero, so with 10 entries the last valid one is 9.
    if (i >= entries)
        fail("large CRL has no entry " + std::to_string(i));
    return largeCrlSerial(i, seed);
}

// Writes the DER by hand into one buffer sized in advance, without an OpenSSL object per entry.
// All lengths must be known before the first entry is written.
LargeCrl makeLargeCrl(size_t entries, const Key& issuerKey, const LargeCrlOptions& o) {
    const Bytes alg = signatureAlgorithm(issuerKey, o.digest, o.pss);
    // The INTEGER 1 denotes a v2 CRL. The same algorithm bytes are used again outside the signed
    // body, where they have to match.
    const Bytes head = concat(
        {derInteger(1), alg, nameDer(o.issuer), derTime(o.thisUpdate), derTime(o.nextUpdate)});
    const Bytes revDate = derTime(o.revocationDate);
    const Bytes reasonExts =
        seq({seq({derOid("2.5.29.21"), derOctetString(tlv(0x0A, {crKeyCompromise}))})});
    const Bytes crlExts =
        explicitTag(0, seq({seq({derOid("2.5.29.20"), derOctetString(derInteger(o.crlNumber))})}));

    // With a 15-octet UTCTime the content is 2 + 16 + 15 = 33 octets, and the 14 octets of reason
    // extension raise it to 47.
    const size_t plainContent = 2 + kSerialLength + revDate.size();
    const size_t reasonContent = plainContent + reasonExts.size();
    // The loop below writes a single length octet per entry, which can express at most 127.
    if (reasonContent >= 0x80)
        fail("large CRL entry does not fit a short length");
    // Zero turns reasons off and avoids a division by zero. For 10 entries and a reason on every
    // third, 3 entries carry one, so the list takes 7 * 35 + 3 * 49 = 392 octets with the sizes
    // above.
    const size_t withReason = o.reasonEvery ? entries / o.reasonEvery : 0;
    const size_t listContent =
        (entries - withReason) * (2 + plainContent) + withReason * (2 + reasonContent);

    Bytes tbs;
    {
        // With no entries the whole list is left out instead of being written as an empty
        // sequence.
        Bytes listHeader = entries ? concat({{0x30}, derLength(listContent)}) : Bytes{};
        const size_t tbsContent =
            head.size() + listHeader.size() + (entries ? listContent : 0) + crlExts.size();
        // One tag octet plus at most nine length octets for a 64-bit size.
        tbs.reserve(1 + 9 + tbsContent);
        tbs.push_back(0x30);
        append(tbs, derLength(tbsContent));
        append(tbs, head);
        append(tbs, listHeader);
        const size_t start = tbs.size();
        tbs.resize(start + (entries ? listContent : 0));
        unsigned char* p = tbs.data() + start;
        for (size_t i = 0; i < entries; ++i) {
            // Must select exactly as many entries as withReason counted: every third means indexes
            // 2, 5, 8 and so on.
            const bool reason = o.reasonEvery && (i + 1) % o.reasonEvery == 0;
            *p++ = 0x30;
            *p++ = static_cast<unsigned char>(reason ? reasonContent : plainContent);
            *p++ = 0x02;
            *p++ = static_cast<unsigned char>(kSerialLength);
            writeSerial(p, i, o.seed);
            p += kSerialLength;
            std::memcpy(p, revDate.data(), revDate.size());
            p += revDate.size();
            if (reason) {
                std::memcpy(p, reasonExts.data(), reasonExts.size());
                p += reasonExts.size();
            }
        }
        // Catches any disagreement between the size formulas and what the loop wrote.
        if (p != tbs.data() + tbs.size())
            fail("large CRL size computation is off");
        // Appending may move the buffer, so it waits until p is no longer needed.
        append(tbs, crlExts);
    }
    const Bytes sig = derBitString(sign(issuerKey, o.digest, o.pss, tbs));
    LargeCrl out;
    out.entries = entries;
    // Keeping the seed lets LargeCrl::serial regenerate any entry's serial.
    out.seed = o.seed;
    const size_t content = tbs.size() + alg.size() + sig.size();
    out.der.reserve(1 + 9 + content);
    out.der.push_back(0x30);
    append(out.der, derLength(content));
    append(out.der, tbs);
    append(out.der, alg);
    append(out.der, sig);
    return out;
}

} // namespace orvtest
