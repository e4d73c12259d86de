// OCSP fixtures: responses built with OpenSSL's own OCSP API (an encoder independent of the
// toolkit's), and a real `openssl ocsp` responder run on a free loopback port with an index
// file of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvfixtures.h"

namespace orvtest {

// One SingleResponse.
struct OcspSingle {
    enum class Status { Good, Revoked, Unknown };
    Bytes serial = {0x01};
    Status status = Status::Good;
    int64_t thisUpdate = kDefaultNotBefore;
    std::optional<int64_t> nextUpdate;
    int64_t revocationTime = kDefaultNotBefore;
    std::optional<int> reason;         // CrlReason
    const Bytes* issuerCert = nullptr; // the CertID's issuer; default: the template's
    Digest hash = Digest::SHA1;        // the CertID's hash
};

struct OcspResponseTemplate {
    // OCSPResponseStatus; anything but 0 gives a response without responseBytes.
    int responseStatus = 0;
    const Bytes* issuerCert = nullptr; // DER of the CA whose certificates are answered for
    std::vector<OcspSingle> responses;
    const Bytes* signerCert = nullptr; // DER; required for a successful response
    const Key* signerKey = nullptr;    // required for a successful response
    Digest digest = Digest::SHA256;    // ignored for EdDSA keys
    bool byKey = false;                // responderID byKey instead of byName
    bool includeSigner = true;         // the signer's certificate in certs
    std::vector<Bytes> extraCerts;     // further certificates in certs, after the signer's
    std::optional<Bytes> nonce;        // the nonce extension's value
};

// The DER OCSPResponse, signed with OCSP_basic_sign.
Bytes makeOcspResponse(const OcspResponseTemplate& tmpl);
// The BasicOCSPResponse inside a successful response (its responseBytes' OCTET STRING).
Bytes basicResponseOf(const Bytes& ocspResponseDer);

// One line of an `openssl ocsp` index file.
struct OcspIndexEntry {
    Bytes serial = {0x01};
    bool revoked = false;
    int64_t revokedAt = kDefaultNotBefore;
    std::string subject = "/CN=unused";
};

struct OcspResponderOptions {
    Bytes caCert;     // DER of the CA it answers for
    Bytes signerCert; // DER of the certificate that signs its responses
    const Key* signerKey = nullptr;
    std::vector<OcspIndexEntry> index;    // serials not listed are answered "unknown"
    std::optional<int> nextUpdateMinutes; // -nmin: responses carry a nextUpdate
    bool byKey = false;                   // -resp_key_id
    bool noCerts = false;                 // -resp_no_certs
    std::vector<Bytes> otherCerts;        // -rother: further certificates sent along
};

// `openssl ocsp` serving on a free port (it binds port 0 and reports the port it got), stopped
// (SIGTERM, then reaped) on destruction. Throws FixtureError when it does not start within 20 s.
class OcspResponder {
public:
    explicit OcspResponder(const OcspResponderOptions& options);
    ~OcspResponder();
    OcspResponder(const OcspResponder&) = delete;
    OcspResponder& operator=(const OcspResponder&) = delete;

    [[nodiscard]] int port() const noexcept { return m_port; }
    // http://127.0.0.1:<port>/
    [[nodiscard]] std::string url() const;
    void stop();

private:
    std::unique_ptr<TempDir> m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace orvtest
