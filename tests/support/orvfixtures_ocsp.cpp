/*
 * Encodes OCSP responses in memory through OpenSSL, and runs a child `openssl ocsp` process that
 * answers over HTTP. makeOcspResponse gathers the single answers and the nonce in a basic
 * response, signs it and wraps it in the outer response; basicResponseOf unwraps it again. The
 * responder writes its input files to a temporary directory, spawns the child with its output
 * going to a log there, and polls that log for the port. After construction, m_pid and m_port
 * describe the running child until stop() ends it.
 */
#include "orvfixtures_ocsp.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/ocsp.h>

#include "orvfixtures_internal.h"

extern char** environ;

namespace orvtest {

using detail::check;
using detail::fail;
using detail::Owned;

namespace {

using OcspBasicPtr = Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspResponsePtr = Owned<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspCertIdPtr = Owned<OCSP_CERTID, OCSP_CERTID_free>;
using Asn1TimePtr = detail::Asn1TimePtr;

// Frees the certificates along with the stack, so a certificate pushed into it must first be
// released by its previous owner.
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

Asn1TimePtr asn1Time(int64_t when) {
    Asn1TimePtr t(ASN1_GENERALIZEDTIME_set(nullptr, static_cast<time_t>(when)));
    check(t != nullptr, "ASN1_GENERALIZEDTIME_set");
    return t;
}

int statusCode(OcspSingle::Status s) {
    switch (s) {
    case OcspSingle::Status::Good:
        return V_OCSP_CERTSTATUS_GOOD;
    case OcspSingle::Status::Revoked:
        return V_OCSP_CERTSTATUS_REVOKED;
    default:
        return V_OCSP_CERTSTATUS_UNKNOWN;
    }
}

// "YYMMDDHHMMSSZ" as the index file writes times.
std::string indexTime(int64_t when) {
    // Formats in UTC with a two-digit year: 1893456000 becomes 300101000000Z.
    const time_t t = static_cast<time_t>(when);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tm);
    return buf;
}

} // namespace

Bytes makeOcspResponse(const OcspResponseTemplate& tmpl) {
    // An error response carries its status alone, so the signer, issuer and answers in the
    // template are not looked at on this path.
    if (tmpl.responseStatus != 0) {
        OcspResponsePtr resp(OCSP_response_create(tmpl.responseStatus, nullptr));
        check(resp != nullptr, "OCSP_response_create");
        // A null out makes i2d allocate the buffer, which is copied into der and then released
        // with OPENSSL_free.
        unsigned char* out = nullptr;
        const int n = i2d_OCSP_RESPONSE(resp.get(), &out);
        check(n > 0, "i2d_OCSP_RESPONSE");
        Bytes der(out, out + n);
        OPENSSL_free(out);
        return der;
    }
    if (!tmpl.signerCert || !tmpl.signerKey || !tmpl.issuerCert)
        fail("an OCSP response needs issuerCert, signerCert and signerKey");
    OcspBasicPtr basic(OCSP_BASICRESP_new());
    check(basic != nullptr, "OCSP_BASICRESP_new");
    for (const OcspSingle& s : tmpl.responses) {
        // The CertID holds hashes of the issuer's name and public key, so the issuer certificate
        // itself is needed here.
        X509Ptr issuer = parseCert(s.issuerCert ? *s.issuerCert : *tmpl.issuerCert);
        detail::Asn1IntegerPtr serial(ASN1_INTEGER_new());
        // The bytes are the magnitude of a positive number, most significant first. {0x80} is
        // therefore encoded as 00 80 and does not turn negative.
        check(serial &&
                  ASN1_STRING_set(serial.get(), s.serial.data(), static_cast<int>(s.serial.size())),
              "serial");
        OcspCertIdPtr id(OCSP_cert_id_new(toEvpMd(s.hash), X509_get_subject_name(issuer.get()),
                                          X509_get0_pubkey_bitstr(issuer.get()), serial.get()));
        check(id != nullptr, "OCSP_cert_id_new");
        Asn1TimePtr thisUpdate = asn1Time(s.thisUpdate);
        Asn1TimePtr nextUpdate = s.nextUpdate ? asn1Time(*s.nextUpdate) : nullptr;
        Asn1TimePtr revoked = asn1Time(s.revocationTime);
        const bool isRevoked = s.status == OcspSingle::Status::Revoked;
        // A reason of -1 leaves the reason out, and a null nextUpdate omits that field. OpenSSL
        // makes its own copies, so the local objects can be freed at the end of each round.
        check(OCSP_basic_add1_status(basic.get(), id.get(), statusCode(s.status),
                                     isRevoked ? s.reason.value_or(-1) : -1,
                                     isRevoked ? revoked.get() : nullptr, thisUpdate.get(),
                                     nextUpdate.get()) != nullptr,
              "OCSP_basic_add1_status");
    }
    // Has to come before signing, because the nonce extension is part of the signed response data.
    if (tmpl.nonce)
        check(OCSP_basic_add1_nonce(basic.get(), const_cast<unsigned char*>(tmpl.nonce->data()),
                                    static_cast<int>(tmpl.nonce->size())) == 1,
              "OCSP_basic_add1_nonce");
    X509Ptr signer = parseCert(*tmpl.signerCert);
    std::unique_ptr<STACK_OF(X509), X509StackFree> extra(sk_X509_new_null());
    for (const Bytes& c : tmpl.extraCerts)
        check(sk_X509_push(extra.get(), parseCert(c).release()) > 0, "sk_X509_push");
    unsigned long flags = 0;
    if (!tmpl.includeSigner)
        flags |= OCSP_NOCERTS;
    if (tmpl.byKey)
        flags |= OCSP_RESPID_KEY;
    const int base = tmpl.signerKey->baseId();
    // Ed25519 and Ed448 fix their own hashing and OpenSSL takes no separate digest for them, hence
    // the null.
    const EVP_MD* md =
        base == EVP_PKEY_ED25519 || base == EVP_PKEY_ED448 ? nullptr : toEvpMd(tmpl.digest);
    // Sets the responder ID and adds the certificates as flags say, then signs. It fails if
    // signerKey does not belong to signerCert.
    check(OCSP_basic_sign(basic.get(), signer.get(), tmpl.signerKey->get(), md, extra.get(),
                          flags) == 1,
          "OCSP_basic_sign");
    // The certificate list lies outside the signed data, so adding to it after signing keeps the
    // signature valid.
    if (!tmpl.includeSigner) {
        // OCSP_NOCERTS also drops the extra certificates: add them back.
        for (const Bytes& c : tmpl.extraCerts)
            check(OCSP_basic_add1_cert(basic.get(), parseCert(c).get()) == 1,
                  "OCSP_basic_add1_cert");
    }
    OcspResponsePtr resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    check(resp != nullptr, "OCSP_response_create");
    unsigned char* out = nullptr;
    const int n = i2d_OCSP_RESPONSE(resp.get(), &out);
    check(n > 0, "i2d_OCSP_RESPONSE");
    Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

// Decodes the outer response and encodes the inner one anew. An error response has no inner part,
// so it fails at OCSP_response_get1_basic.
Bytes basicResponseOf(const Bytes& der) {
    const unsigned char* p = der.data();
    OcspResponsePtr resp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    check(resp != nullptr, "d2i_OCSP_RESPONSE");
    OcspBasicPtr basic(OCSP_response_get1_basic(resp.get()));
    check(basic != nullptr, "OCSP_response_get1_basic");
    unsigned char* out = nullptr;
    const int n = i2d_OCSP_BASICRESP(basic.get(), &out);
    check(n > 0, "i2d_OCSP_BASICRESP");
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

// --- the openssl ocsp responder ---

OcspResponder::OcspResponder(const OcspResponderOptions& options)
    : m_dir(std::make_unique<TempDir>()) {
    if (!options.signerKey)
        fail("an OCSP responder needs a signer key");
    std::string index;
    // Each line holds state, expiry, revocation time, serial, file name and subject, separated by
    // tabs. A valid entry leaves the revocation time empty but keeps its tab, so two tabs stand
    // before its serial. The expiry is the same for each entry.
    for (const OcspIndexEntry& e : options.index) {
        index += e.revoked ? "R\t" : "V\t";
        index += indexTime(kDefaultNotAfter - 86400) + "\t";
        index += e.revoked ? indexTime(e.revokedAt) : "";
        // The responder looks serials up as BN_bn2hex writes them: upper case.
        std::string serial = toHex(e.serial);
        for (char& c : serial)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        index += "\t" + serial + "\tunknown\t" + e.subject + "\n";
    }
    // The responder reads the .attr file beside the index; unique_subject = no lets entries share
    // a subject, as those with the default one do.
    const std::string indexFile = m_dir->write("index.txt", index);
    (void)m_dir->write("index.txt.attr", std::string("unique_subject = no\n"));
    const std::string caFile = m_dir->write("ca.pem", pemEncode(options.caCert, "CERTIFICATE"));
    const std::string signerFile =
        m_dir->write("signer.pem", pemEncode(options.signerCert, "CERTIFICATE"));
    const std::string keyFile = m_dir->write("signer.key", options.signerKey->pem());
    const std::string logFile = m_dir->path() + "/responder.log";

    std::vector<std::string> args = {"openssl", "ocsp", "-index",   indexFile,  "-port", "0",
                                     "-CA",     caFile, "-rsigner", signerFile, "-rkey", keyFile};
    if (options.nextUpdateMinutes) {
        args.push_back("-nmin");
        args.push_back(std::to_string(*options.nextUpdateMinutes));
    }
    if (options.byKey)
        args.push_back("-resp_key_id");
    if (options.noCerts)
        args.push_back("-resp_no_certs");
    if (!options.otherCerts.empty()) {
        std::string others;
        for (const Bytes& c : options.otherCerts)
            others += pemEncode(c, "CERTIFICATE");
        args.push_back("-rother");
        args.push_back(m_dir->write("others.pem", others));
    }
    // The pointers refer to the strings in args, so args must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Stdout already points at the log when stderr is duplicated from it, so error messages land
    // in the same file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawnp(&m_pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        fail("cannot start openssl ocsp");
    }
    // "ACCEPT [::]:<port> PID=<pid>" once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round reads the log again from its start, since the child may have written more in the
    // meantime.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream log(logFile);
        std::string line;
        while (std::getline(log, line)) {
            const size_t accept = line.find("ACCEPT ");
            // The last colon before " PID=" precedes the port, whatever colons the address has: in
            // "ACCEPT [::]:41235 PID=77" the rest is "41235 PID=77", and stoi stops at the space.
            const size_t colon = line.rfind(':', line.find(" PID="));
            if (accept != std::string::npos && colon != std::string::npos) {
                m_port = std::stoi(line.substr(colon + 1));
                return;
            }
        }
        int status = 0;
        // WNOHANG only polls. A match means the child has ended and is reaped, so its pid must not
        // be used again; the log then explains the failure.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            std::ostringstream text;
            text << std::ifstream(logFile).rdbuf();
            fail("openssl ocsp exited: " + text.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A constructor that throws does not run the destructor, so the child has to be ended here.
    stop();
    fail("openssl ocsp did not start within 20 s");
}

OcspResponder::~OcspResponder() {
    stop();
}

std::string OcspResponder::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

// May be called repeatedly: m_pid is -1 after the first call. The test for a positive pid also
// matters because kill with 0 or -1 would signal whole groups of processes. The wait blocks until
// the child has exited; m_port keeps its value.
void OcspResponder::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

} // namespace orvtest
