/*
 * Carries the OCSP options from the command line into the validation method in three steps. The
 * options are declared on the parser, the parsed values are checked and gathered into a settings
 * struct without opening a file, and configure then reads the key and certificate files and hands
 * everything to the method. The table of signature algorithms ties the steps together: it supplies
 * the names in the help, the check of the chosen name and the identifier used for signing.
 * configure relies on the checks of fromOptions, so settings should come from there.
 */
#include "ocspsetup.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "certificatefiles.h"
#include "command.h"
#include "numberargument.h"
#include "orvexception.h"
#include "orvkry.h"
#include "orvvalerrors.h"

namespace {

// One accepted signature algorithm: the name is what the user types, and the OID goes into the
// algorithm identifier and decides which key type is allowed.
struct SignatureAlgorithmName {
    const char* name;
    const char* oid;
    bool nullParameters; // RSA PKCS #1 v1.5 identifiers carry NULL parameters
};

// The order here is the order in the help and in error messages. A new row whose scheme keySuits
// does not list would be accepted by name and then refused for every key.
constexpr SignatureAlgorithmName kAlgorithms[] = {
    {"sha1WithRSAEncryption", "1.2.840.113549.1.1.5", true},
    {"sha224WithRSAEncryption", "1.2.840.113549.1.1.14", true},
    {"sha256WithRSAEncryption", "1.2.840.113549.1.1.11", true},
    {"sha384WithRSAEncryption", "1.2.840.113549.1.1.12", true},
    {"sha512WithRSAEncryption", "1.2.840.113549.1.1.13", true},
    {"ecdsa-with-SHA1", "1.2.840.10045.4.1", false},
    {"ecdsa-with-SHA224", "1.2.840.10045.4.3.1", false},
    {"ecdsa-with-SHA256", "1.2.840.10045.4.3.2", false},
    {"ecdsa-with-SHA384", "1.2.840.10045.4.3.3", false},
    {"ecdsa-with-SHA512", "1.2.840.10045.4.3.4", false},
    {"dsaWithSHA1", "1.2.840.10040.4.3", false},
    {"dsa_with_SHA224", "2.16.840.1.101.3.4.3.1", false},
    {"dsa_with_SHA256", "2.16.840.1.101.3.4.3.2", false},
    {"ED25519", "1.3.101.112", false},
    {"ED448", "1.3.101.113", false},
};

// Names match exactly, case included. The result points into the constant table, so it stays valid
// for the whole run.
const SignatureAlgorithmName* findAlgorithm(const std::string& name) {
    for (const auto& a : kAlgorithms)
        if (name == a.name)
            return &a;
    return nullptr;
}

// The key types each scheme signs with.
bool keySuits(ORVKRYSignatureScheme scheme, ORVKRYKeyType key) {
    switch (scheme) {
    case ORVKRYSignatureScheme::RSA_PKCS1:
        return key == ORVKRYKeyType::RSA;
    case ORVKRYSignatureScheme::ECDSA:
        return key == ORVKRYKeyType::EC;
    case ORVKRYSignatureScheme::DSA:
        return key == ORVKRYKeyType::DSA;
    case ORVKRYSignatureScheme::ED25519:
        return key == ORVKRYKeyType::ED25519;
    case ORVKRYSignatureScheme::ED448:
        return key == ORVKRYKeyType::ED448;
    default:
        return false;
    }
}

std::string readSmallFile(const std::string& path, const char* option) {
    static constexpr std::streamsize kMaxBytes = 1 << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ORVInputError(std::string(option) + ": cannot read '" + path + "'");
    // One byte more than the limit is requested, to tell a full file from an oversized one:
    // 1048576 bytes pass, 1048577 are refused. A shorter file ends the read early, and gcount
    // gives its real length.
    std::string text(static_cast<size_t>(kMaxBytes) + 1, '\0');
    in.read(text.data(), kMaxBytes + 1);
    const std::streamsize got = in.gcount();
    if (got > kMaxBytes)
        throw ORVInputError(std::string(option) + ": '" + path + "' is larger than 1 MiB");
    text.resize(static_cast<size_t>(got));
    return text;
}

} // namespace

void ORVOcspSettings::declare(ORVOptionParser& parser) {
    // The names must match those fromOptions asks for letter by letter, since both sides look them
    // up as plain strings.
    parser.option("--ocsp-url", "URL", "ask this OCSP responder (http or https) first")
        .flag("--ocsp-aia",
              "also ask the OCSP responders that certificates name (Authority Information "
              "Access); without it none is asked")
        .flag("--ocsp-nonce", "send a nonce with every OCSP request")
        .flag("--ocsp-nonce-required",
              "refuse OCSP responses that do not echo the nonce (575067, 575068)")
        .flag("--ocsp-post",
              "send OCSP requests by POST (default: GET, POST when the URL would pass 255 bytes)")
        .option("--ocsp-signer-key", "FILE",
                "sign requests to --ocsp-url with this PEM private key (with --ocsp-signer-cert "
                "and --ocsp-sign-alg)")
        .option("--ocsp-signer-cert", "FILE",
                "the certificate of the request signer (exactly one in FILE)")
        .option("--ocsp-sign-alg", "NAME",
                "the request signature algorithm, which the key must suit: " +
                    ORVOcspSetup::algorithmNames())
        .option("--ocsp-responder-cert", "FILE",
                "trust the responders whose certificates FILE holds to answer for every "
                "certificate (repeatable; default: only the certificate's CA and responders it "
                "delegated)")
        .option("--ocsp-clock-skew", "SECONDS",
                "accept OCSP answers whose thisUpdate is at most this far after the validation "
                "time (default: 300; 0: none)");
}

ORVOcspSettings ORVOcspSettings::fromOptions(const ORVParsedOptions& options) {
    ORVOcspSettings s;
    if (const std::string* url = options.value("--ocsp-url")) {
        const std::string lower = [&] {
            std::string t = url->substr(0, 8);
            for (char& c : t)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            return t;
        }();
        if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0)
            throw ORVUsageError("bad --ocsp-url '" + *url +
                                "': an http:// or https:// URL is "
                                "needed");
        s.url = *url;
    }
    s.aia = options.has("--ocsp-aia");
    s.nonce = options.has("--ocsp-nonce");
    s.nonceRequired = options.has("--ocsp-nonce-required");
    s.post = options.has("--ocsp-post");
    s.trustedResponderFiles = options.values("--ocsp-responder-cert");
    // An empty name can arrive as "--ocsp-responder-cert="; it is refused here, before any file is
    // opened.
    for (const std::string& file : s.trustedResponderFiles)
        if (file.empty())
            throw ORVUsageError("--ocsp-responder-cert needs a file name");
    // parseCount refuses 0, so the literal "0" is handled first; "00" is still an error. The
    // largest count, 2^63-1, fits int64_t, so the cast loses nothing. Without the option the
    // default stays.
    if (const std::string* skew = options.value("--ocsp-clock-skew"))
        s.clockSkewSeconds =
            *skew == "0"
                ? 0
                : static_cast<int64_t>(ORVNumberArgument::parseCount(*skew, "--ocsp-clock-skew"));

    const char* signing[] = {"--ocsp-signer-key", "--ocsp-signer-cert", "--ocsp-sign-alg"};
    int given = 0;
    for (const char* name : signing)
        given += options.has(name) ? 1 : 0;
    // With one or two of the three given, the loop finds at least one missing and throws for the
    // first in array order: --ocsp-sign-alg alone reports --ocsp-signer-key.
    if (given != 0 && given != 3) {
        for (const char* name : signing)
            if (!options.has(name))
                throw ORVUsageError(std::string("signed OCSP requests need ") + name +
                                    " (--ocsp-signer-key, --ocsp-signer-cert and "
                                    "--ocsp-sign-alg go together)");
    }
    if (given == 3) {
        // These pointers are not null: all three options take a value, so the parser stored at
        // least one for each that is present.
        s.signerKeyFile = *options.value("--ocsp-signer-key");
        s.signerCertFile = *options.value("--ocsp-signer-cert");
        s.signAlgorithm = *options.value("--ocsp-sign-alg");
        if (s.signerKeyFile.empty() || s.signerCertFile.empty())
            throw ORVUsageError("--ocsp-signer-key and --ocsp-signer-cert need file names");
        // configure dereferences the result of the same lookup without a test, so unknown names
        // must stop here.
        if (!findAlgorithm(s.signAlgorithm))
            throw ORVUsageError("unknown --ocsp-sign-alg '" + s.signAlgorithm +
                                "' (known: " + ORVOcspSetup::algorithmNames() + ")");
        if (s.url.empty())
            throw ORVUsageError("--ocsp-signer-key signs requests to --ocsp-url: give "
                                "--ocsp-url too");
    }
    return s;
}

const char* ORVOcspSetup::algorithmOid(const std::string& name) {
    const SignatureAlgorithmName* a = findAlgorithm(name);
    return a ? a->oid : nullptr;
}

std::string ORVOcspSetup::algorithmNames() {
    std::string names;
    for (const auto& a : kAlgorithms)
        names += (names.empty() ? "" : ", ") + std::string(a.name);
    return names;
}

void ORVOcspSetup::configure(const ORVOcspSettings& s, const ORVHTTPSettings& http,
                             ORVVALMethod::OBJECT& method) {
    auto client = std::make_unique<ORVHTTPClient>(http);
    // Set before the client is handed over, as client is null after the move.
    client->usePost = s.post;
    method.setOCSPHttpClient(std::move(client));
    method.setOCSPResponderURL(s.url);
    method.setOCSPUseAIA(s.aia);
    method.setOCSPRequestNonce(s.nonce);
    method.setOCSPNonceRequired(s.nonceRequired);
    method.setLastOCSPStatus(orvval::REVOCATIONSTATUS_UNDETERMINED);
    method.setOCSPClockSkewSeconds(s.clockSkewSeconds);
    for (const std::string& file : s.trustedResponderFiles) {
        std::vector<std::string> notes;
        ORVCertificateFiles::Certificates certs;
        // Errors are rethrown with the option's name in front, which the file reader is not given.
        try {
            certs = ORVCertificateFiles::read(file, notes);
        } catch (const ORVInputError& e) {
            throw ORVInputError(std::string("--ocsp-responder-cert: ") + e.what());
        }
        if (certs.empty())
            throw ORVInputError("--ocsp-responder-cert: '" + file + "' holds no certificate");
        for (auto& cert : certs)
            method.addOCSPTrustedResponder(std::move(cert));
    }
    // Signing is all or nothing, so an empty algorithm name means there is no key or certificate
    // to load either.
    if (s.signAlgorithm.empty())
        return;

    const SignatureAlgorithmName& alg = *findAlgorithm(s.signAlgorithm);
    auto algorithm = std::make_unique<ORVASNAlgorithmID>();
    if (algorithm->algorithm.set_value(alg.oid) != 0)
        throw ORVInputError("--ocsp-sign-alg: cannot encode " + s.signAlgorithm);
    if (alg.nullParameters) {
        // The DER form of NULL, tag 5 with length 0. The other algorithms leave the parameters
        // unset.
        static const unsigned char kNull[] = {0x05, 0x00};
        if (algorithm->parameters.set_value(ORVASNCBuffer(kNull, sizeof kNull)) != 0)
            throw ORVInputError("--ocsp-sign-alg: cannot encode " + s.signAlgorithm);
    }

    const std::string pem = readSmallFile(s.signerKeyFile, "--ocsp-signer-key");
    std::unique_ptr<ORVKRYKey> key;
    try {
        key = std::make_unique<ORVKRYKey>(ORVKRYKey::fromPrivateKeyPEM(ORVASNCBuffer(pem)));
    } catch (const ORVException& e) {
        throw ORVInputError("--ocsp-signer-key: '" + s.signerKeyFile +
                            "' holds no usable private key (" + e.getMessage() + ")");
    }
    const ORVKRYSignatureAlgorithm scheme = ORVKRYSignatureAlgorithm::fromOID(alg.oid);
    // An RSA key given with ecdsa-with-SHA256, for example, stops here instead of at the first
    // request.
    if (!keySuits(scheme.scheme, key->keyType()))
        throw ORVInputError("--ocsp-signer-key: the key in '" + s.signerKeyFile +
                            "' cannot sign with " + s.signAlgorithm);

    std::vector<std::string> notes;
    ORVCertificateFiles::Certificates certs = ORVCertificateFiles::read(s.signerCertFile, notes);
    if (certs.size() != 1)
        throw ORVInputError("--ocsp-signer-cert: '" + s.signerCertFile +
                            "' must hold exactly one certificate");
    // The signing material is handed over only after every check above has passed. A throw before
    // this point leaves the method with its responder settings already changed but no new signing
    // material.
    method.setOCSPRequestorKey(std::move(key));
    method.setOCSPRequestSignatureAlgorithm(std::move(algorithm));
    method.setOCSPRequestorCertificate(std::move(certs.front()));
}
