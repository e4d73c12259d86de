// The toolkit's one table of status codes: every code the toolkit and the validator produce,
// with its symbolic name and a text for administrators. Kept sorted by code for binary search.
#include <algorithm>
#include <array>
#include <iterator>

#include "orverrors.h"
#include "orvhttperrors.h"
#include "orvldaperrors.h"
#include "orvutility.h"
#include "orvvalerrors.h"

namespace {

// Rows stand in the numeric order of their codes, whose values come from the included headers, so
// a new row goes where its number falls and not where its topic would suggest. The CRL number
// rules, for instance, follow the wildcard rule although other rfc5280 rules stand far above. The
// section comments only label runs of neighbouring codes. Code 0 is the first row, which with the
// ascending order means that every other code here is positive. Changing a code's value in a
// header can therefore force its row to move.
constexpr ORVErrorInfo kErrors[] = {
    {0, "ORV_SUCCESS", "The operation completed successfully."},

    // Toolkit-wide codes.
    {orverr::INVALID_ARGUMENT, "ORV_ERR_INVALID_ARGUMENT",
     "An invalid argument was passed to the toolkit: a required object is missing or of the "
     "wrong kind."},
    {orverr::UNKNOWN_NAME_CONSTRAINT_TYPE, "ORV_ERR_UNKNOWN_NAME_CONSTRAINT_TYPE",
     "A name constraint uses a general-name form that cannot be matched."},
    {orverr::MULTIPLE_INSTANCES, "ORV_ERR_MULTIPLE_INSTANCES",
     "A second instance of a library's global object was created; the library was loaded "
     "twice into the same image."},
    {orverr::BAD_IPADDRESS_SIZE, "ORV_ERR_BAD_IPADDRESS_SIZE",
     "An IP address in a name or name constraint has an invalid length (4 or 16 bytes for an "
     "address, 8 or 32 bytes for an address with mask)."},
    {orverr::FILE_ERROR, "ORV_ERR_FILE",
     "A file could not be read or does not hold the expected object."},
    {orverr::LIBRARY_ERROR, "ORV_ERR_LIBRARY", "A shared library could not be loaded or unloaded."},
    {orverr::NOT_FOUND, "ORV_ERR_NOT_FOUND", "The requested entry was not found in the registry."},
    {orverr::BAD_REFERENCE_IDENTITY, "ORV_ERR_BAD_REFERENCE_IDENTITY",
     "The DNS name, IP address or e-mail address to match a certificate against is malformed."},
    {orverr::IDENTITY_MISMATCH, "ORV_ERR_IDENTITY_MISMATCH",
     "The path is valid, but the end-entity certificate's subject alternative names do not "
     "include the DNS name, IP address or e-mail address asked for."},
    {orvhttp::HTTP_BAD_SCHEME, "ORVHTTP_ERR_BAD_SCHEME",
     "The URL scheme is not http or https; the request was not sent."},
    {orvhttp::HTTP_CONNECT_FAILED, "ORVHTTP_ERR_CONNECT_FAILED",
     "The HTTP server could not be reached (host not resolved or connection refused)."},
    {orvhttp::HTTP_TIMEOUT, "ORVHTTP_ERR_TIMEOUT",
     "The HTTP exchange exceeded the connect or total time limit."},
    {orvhttp::HTTP_STATUS, "ORVHTTP_ERR_STATUS",
     "The HTTP server answered with a status other than 200."},
    {orvhttp::HTTP_TOO_LARGE, "ORVHTTP_ERR_TOO_LARGE",
     "The HTTP response exceeds the configured size limit."},
    {orvhttp::HTTP_REDIRECT_REFUSED, "ORVHTTP_ERR_REDIRECT_REFUSED",
     "An HTTP redirect led to a scheme other than http or https, or there were too many "
     "redirects."},
    {orvhttp::HTTP_FAILED, "ORVHTTP_ERR_FAILED",
     "The HTTP transfer failed (for example TLS verification)."},
    {orvhttp::HTTP_BAD_URL, "ORVHTTP_ERR_BAD_URL",
     "The URL is empty, malformed, or contains spaces or control characters."},
    {orvldap::LDAP_CONNECT_FAILED, "ORVLDAP_ERR_CONNECT_FAILED",
     "The LDAP server could not be reached, or it closed the connection."},
    {orvldap::LDAP_BIND_FAILED, "ORVLDAP_ERR_BIND_FAILED",
     "The LDAP server refused the bind: a wrong bind DN or password, or a bind DN without a "
     "password."},
    {orvldap::LDAP_SEARCH_FAILED, "ORVLDAP_ERR_SEARCH_FAILED",
     "The LDAP server answered a read with an error."},
    {orvldap::LDAP_TIMED_OUT, "ORVLDAP_ERR_TIMED_OUT",
     "The LDAP server did not answer within the configured time."},
    {orvldap::LDAP_RESULT_TOO_LARGE, "ORVLDAP_ERR_RESULT_TOO_LARGE",
     "The LDAP server's answer held more entries or bytes than the configured limits."},

    // Crypto codes.
    {orverr::KRY_UNSUPPORTED_ALGORITHM, "ORVKRY_ERR_UNSUPPORTED_ALGORITHM",
     "The cryptographic algorithm is not supported."},
    {orverr::KRY_BAD_KEY, "ORVKRY_ERR_BAD_KEY", "The public or private key could not be parsed."},
    {orverr::KRY_OPERATION_FAILED, "ORVKRY_ERR_OPERATION_FAILED",
     "The cryptographic operation failed."},
    {orverr::KRY_BAD_ENCODING, "ORVKRY_ERR_BAD_ENCODING",
     "The data to decode is not valid in the expected encoding (for example Base64)."},
    {orverr::KRY_DIGEST_UNAVAILABLE, "ORVKRY_ERR_DIGEST_UNAVAILABLE",
     "The crypto algorithm factory cannot create the required digest (SHA-1 or MD5)."},
    {orverr::KRY_KEY_REFUSED, "ORVKRY_ERR_KEY_REFUSED",
     "The public key is refused: an RSA key with a modulus under 1024 or over 16384 bits, not "
     "a whole number of bytes, or a public exponent above 2^33; a DSA key under 1024 bits; an "
     "elliptic-curve key under 224 bits or with explicit curve parameters instead of a named "
     "curve."},

    // Validator outcomes.
    {orvval::UNEXPECTED_EXCEPTION, "ORVVAL_ERR_UNEXPECTED_EXCEPTION",
     "Validation stopped on an unexpected error that is not one of the toolkit's ASN.1, "
     "crypto, database or directory errors."},
    {orvval::ASN_EXCEPTION, "ORVVAL_ERR_ASN_EXCEPTION",
     "Validation stopped because an ASN.1 object (certificate, CRL or OCSP message) could not "
     "be decoded or encoded."},
    {orvval::KRY_EXCEPTION, "ORVVAL_ERR_KRY_EXCEPTION",
     "Validation stopped on a cryptographic error (unsupported algorithm or unusable key)."},
    {orvval::DB_EXCEPTION, "ORVVAL_ERR_DB_EXCEPTION",
     "Validation stopped on a database error in a data source."},
    {orvval::DIR_EXCEPTION, "ORVVAL_ERR_DIR_EXCEPTION",
     "Validation stopped on a directory (LDAP) error in a data source."},
    {orvval::CHAIN_NOT_ANCHORED, "ORVVAL_ERR_CHAIN_NOT_ANCHORED",
     "The first certificate of the given chain is not a trust anchor."},
    {orvval::NO_CHAIN, "ORVVAL_ERR_NO_CHAIN",
     "No certificate chain: the given chain is empty, or no path to a trust anchor was found."},

    // Certificate checks.
    {orvval::SIGNATURE_ALGORITHM_MISMATCH, "ORVVAL_ERR_SIGNATURE_ALGORITHM_MISMATCH",
     "The signature algorithm inside the signed data differs from the outer signature "
     "algorithm."},
    {orvval::SIGNATURE_MISMATCH, "ORVVAL_ERR_SIGNATURE_MISMATCH",
     "The signature does not verify with the issuer's or responder's public key."},
    {orvval::V1_UNIQUE_IDENTIFIER, "ORVVAL_ERR_V1_UNIQUE_IDENTIFIER",
     "A version 1 certificate carries an issuer or subject unique identifier."},
    {orvval::EXTENSIONS_NOT_ALLOWED, "ORVVAL_ERR_EXTENSIONS_NOT_ALLOWED",
     "A version 1 or version 2 certificate carries extensions."},
    {orvval::UNSUPPORTED_VERSION, "ORVVAL_ERR_UNSUPPORTED_VERSION",
     "The certificate or CRL has an unsupported version."},
    {orvval::VALIDITY_PERIOD_INVERTED, "ORVVAL_ERR_VALIDITY_PERIOD_INVERTED",
     "The validity period ends before it starts (notAfter before notBefore, or nextUpdate "
     "before thisUpdate)."},
    {orvval::NOT_YET_VALID, "ORVVAL_ERR_NOT_YET_VALID", "The certificate is not yet valid."},
    {orvval::EXPIRED, "ORVVAL_ERR_EXPIRED", "The certificate has expired."},
    {orvval::UNKNOWN_CRITICAL_EXTENSION, "ORVVAL_ERR_UNKNOWN_CRITICAL_EXTENSION",
     "An unrecognised extension is marked critical."},
    {orvval::DUPLICATE_EXTENSION, "ORVVAL_ERR_DUPLICATE_EXTENSION", "An extension occurs twice."},
    {orvval::AUTHORITY_KEY_ID_MISMATCH, "ORVVAL_ERR_AUTHORITY_KEY_ID_MISMATCH",
     "The CRL's authority key identifier differs from the issuer's subject key identifier."},
    {orvval::ISSUER_ALT_NAME_UNSUPPORTED, "ORVVAL_ERR_ISSUER_ALT_NAME_UNSUPPORTED",
     "A critical issuer alternative name holds no supported name form."},
    {orvval::NOT_A_CA, "ORVVAL_ERR_NOT_A_CA",
     "A certificate above the target is not a certification authority, or lacks the required "
     "basic constraints extension."},
    {orvval::PATH_LENGTH_EXCEEDED, "ORVVAL_ERR_PATH_LENGTH_EXCEEDED",
     "More certificates follow a certification authority than its path length constraint "
     "allows."},
    {orvval::KEY_USAGE_NOT_PERMITTED, "ORVVAL_ERR_KEY_USAGE_NOT_PERMITTED",
     "The issuer's key usage does not permit signing certificates (keyCertSign) or CRLs "
     "(cRLSign)."},
    {orvval::KEY_USAGE_CA_CONFLICT, "ORVVAL_ERR_KEY_USAGE_CA_CONFLICT",
     "The key usage asserts keyCertSign or cRLSign while the basic constraints say the "
     "certificate is not a certification authority."},
    {orvval::SUBJECT_ALT_NAME_UNSUPPORTED, "ORVVAL_ERR_SUBJECT_ALT_NAME_UNSUPPORTED",
     "A critical subject alternative name holds no supported name form."},
    {orvval::CERTIFICATE_REVOKED, "ORVVAL_ERR_CERTIFICATE_REVOKED", "The certificate is revoked."},
    {orvval::CRL_NOT_LISTED, "ORVVAL_ERR_CRL_NOT_LISTED",
     "The CRL is usable and does not list the certificate."},
    {orvval::CRL_NOT_YET_VALID, "ORVVAL_ERR_CRL_NOT_YET_VALID",
     "The CRL is not yet valid: its thisUpdate time is in the future."},
    {orvval::CRL_V1_CRITICAL_EXTENSION, "ORVVAL_ERR_CRL_V1_CRITICAL_EXTENSION",
     "A version 1 CRL carries a critical extension."},
    {orvval::CRITICAL_CDP_NOT_CONSULTED, "ORVVAL_ERR_CRITICAL_CDP_NOT_CONSULTED",
     "The CRL distribution points extension is critical but none of its names could be "
     "consulted."},
    {orvval::CRITICAL_CDP_NO_CRL_SOURCE, "ORVVAL_ERR_CRITICAL_CDP_NO_CRL_SOURCE",
     "The CRL distribution points extension is critical and no CRL data source is "
     "configured."},
    {orvval::CRL_INDIRECT, "ORVVAL_ERR_CRL_INDIRECT", "Indirect CRLs are not supported."},
    {orvval::CRL_DISTRIBUTION_POINT_UNNAMED, "ORVVAL_ERR_CRL_DISTRIBUTION_POINT_UNNAMED",
     "The CRL's issuing distribution point has no name, but the certificate names "
     "distribution points."},
    {orvval::CRL_DISTRIBUTION_POINT_MISMATCH, "ORVVAL_ERR_CRL_DISTRIBUTION_POINT_MISMATCH",
     "The CRL's distribution point name does not match the one the CRL was fetched through."},
    {orvval::NO_CRL_FOUND, "ORVVAL_ERR_NO_CRL_FOUND",
     "No CRL lookup or fetch produced any result."},
    {orvval::EMPTY_ISSUER_NAME, "ORVVAL_ERR_EMPTY_ISSUER_NAME",
     "The certificate's issuer name, or its issuer's subject name, is empty."},
    {orvval::NAME_CHAINING, "ORVVAL_ERR_NAME_CHAINING",
     "The certificate's issuer name differs from its issuer's subject name."},
    {orvval::EMPTY_SUBJECT, "ORVVAL_ERR_EMPTY_SUBJECT",
     "The subject name is empty and no critical subject alternative name is present."},
    {orvval::UNIQUE_IDENTIFIER_MISMATCH, "ORVVAL_ERR_UNIQUE_IDENTIFIER_MISMATCH",
     "The certificate's issuer unique identifier differs from its issuer's subject unique "
     "identifier."},
    {orvval::NAME_NOT_PERMITTED, "ORVVAL_ERR_NAME_NOT_PERMITTED",
     "A name of the certificate is outside the permitted subtrees of the name constraints."},
    {orvval::NAME_EXCLUDED, "ORVVAL_ERR_NAME_EXCLUDED",
     "A name of the certificate is within an excluded subtree of the name constraints."},
    {orvval::CA_BASIC_CONSTRAINTS_NOT_CRITICAL, "ORVVAL_ERR_CA_BASIC_CONSTRAINTS_NOT_CRITICAL",
     "A certification authority's certificate lacks a critical basic constraints extension."},
    {orvval::NAME_CONSTRAINTS_NOT_CRITICAL, "ORVVAL_ERR_NAME_CONSTRAINTS_NOT_CRITICAL",
     "The name constraints extension is not marked critical."},
    {orvval::SUBTREE_MINIMUM_NOT_ZERO, "ORVVAL_ERR_SUBTREE_MINIMUM_NOT_ZERO",
     "A name-constraint subtree has a minimum other than 0."},
    {orvval::SUBTREE_MAXIMUM_PRESENT, "ORVVAL_ERR_SUBTREE_MAXIMUM_PRESENT",
     "A name-constraint subtree has a maximum, which is not allowed."},
    {orvval::SUBTREE_UNSUPPORTED_FORM, "ORVVAL_ERR_SUBTREE_UNSUPPORTED_FORM",
     "A name-constraint subtree's base name is of an unsupported form."},
    {orvval::POLICY_CONSTRAINTS_EMPTY, "ORVVAL_ERR_POLICY_CONSTRAINTS_EMPTY",
     "The policy constraints extension holds neither requireExplicitPolicy nor "
     "inhibitPolicyMapping."},
    {orvval::EXPLICIT_POLICY_REQUIRED, "ORVVAL_ERR_EXPLICIT_POLICY_REQUIRED",
     "An explicit policy is required and the certificate asserts no acceptable policy."},
    {orvval::NO_COMMON_CRITICAL_POLICY, "ORVVAL_ERR_NO_COMMON_CRITICAL_POLICY",
     "A critical certificate policies extension has no policy in common with the policies "
     "accepted by the certificates above it."},
    {orvval::NO_ACCEPTABLE_POLICY, "ORVVAL_ERR_NO_ACCEPTABLE_POLICY",
     "The policies accepted along the path have none in common with the initial acceptable "
     "policies."},
    {orvval::POLICY_MAPPINGS_CRITICAL, "ORVVAL_ERR_POLICY_MAPPINGS_CRITICAL",
     "The policy mappings extension is marked critical, which is not supported."},
    {orvval::INHIBIT_ANY_POLICY_NOT_CRITICAL, "ORVVAL_ERR_INHIBIT_ANY_POLICY_NOT_CRITICAL",
     "The inhibit anyPolicy extension is not marked critical."},
    {orvval::REVOCATIONSTATUS_UNDETERMINED, "ORVVAL_ERR_REVOCATIONSTATUS_UNDETERMINED",
     "The revocation status of the certificate could not be determined."},
    {orvval::EXTENDED_KEY_USAGE, "ORVVAL_ERR_EXTENDED_KEY_USAGE",
     "The end entity's extended key usage does not include the required purpose."},
    {orvval::OCSP_BAD_RESPONSE_STATUS, "ORVVAL_ERR_OCSP_BAD_RESPONSE_STATUS",
     "The OCSP response status could not be read or is not a defined value."},
    {orvval::OCSP_NONCE_MISMATCH, "ORVVAL_ERR_OCSP_NONCE_MISMATCH",
     "The OCSP response nonce differs from the request nonce."},
    {orvval::OCSP_NONCE_MISSING, "ORVVAL_ERR_OCSP_NONCE_MISSING",
     "The OCSP response carries no nonce."},
    {orvval::NO_HTTP_CLIENT, "ORVVAL_ERR_NO_HTTP_CLIENT",
     "The validation method has no HTTP client configured."},
    {orvval::OCSP_STALE_GOOD, "ORVVAL_ERR_OCSP_STALE_GOOD",
     "OCSP reports the certificate good, but only a stale response was available."},
    {orvval::OCSP_STALE_REVOKED, "ORVVAL_ERR_OCSP_STALE_REVOKED",
     "OCSP reports the certificate revoked, but only a stale response was available."},
    {orvval::OCSP_THIS_UPDATE_IN_FUTURE, "ORVVAL_ERR_OCSP_THIS_UPDATE_IN_FUTURE",
     "The OCSP response's thisUpdate is later than the validation time plus the clock "
     "tolerance."},
    {orvval::CRL_ONLY_USER_CERTS, "ORVVAL_ERR_CRL_ONLY_USER_CERTS",
     "The CRL covers only end-entity certificates, and the certificate is a CA."},
    {orvval::CRL_ONLY_CA_CERTS, "ORVVAL_ERR_CRL_ONLY_CA_CERTS",
     "The CRL covers only CA certificates, and the certificate is not a CA."},
    {orvval::CRL_ONLY_ATTRIBUTE_CERTS, "ORVVAL_ERR_CRL_ONLY_ATTRIBUTE_CERTS",
     "The CRL covers only attribute certificates."},
    {orvval::CRL_DELTA, "ORVVAL_ERR_CRL_DELTA",
     "The CRL is a delta CRL, which is never used as a complete CRL."},
    {orvval::NAME_MALFORMED, "ORVVAL_ERR_NAME_MALFORMED",
     "A name of the certificate cannot be checked against the name constraints: a DNS name, URI "
     "host or e-mail domain with characters other than letters, digits, hyphens and dots, an "
     "e-mail address without one local part and domain, or a URI without a host name (an IP "
     "address as a URI's host included)."},
    {orvval::SUBTREE_MALFORMED, "ORVVAL_ERR_SUBTREE_MALFORMED",
     "A name-constraint subtree's base name is malformed: not a host or domain, or an IP "
     "address range whose mask is not contiguous or whose size is wrong."},

    // Profile rules: the text names the rule and its source.
    {orvval::PROFILE_AKI_MISSING, "ORVVAL_ERR_PROFILE_AKI_MISSING",
     "The certificate lacks an authority key identifier, and it is not self-signed (profile rule "
     "rfc5280.aki-present, RFC 5280 4.2.1.1)."},
    {orvval::PROFILE_AKI_CRITICAL, "ORVVAL_ERR_PROFILE_AKI_CRITICAL",
     "The authority key identifier is marked critical (profile rule rfc5280.aki-not-critical, RFC "
     "5280 4.2.1.1)."},
    {orvval::PROFILE_SKI_MISSING, "ORVVAL_ERR_PROFILE_SKI_MISSING",
     "A CA certificate lacks a subject key identifier (profile rule rfc5280.ski-in-ca, RFC 5280 "
     "4.2.1.2)."},
    {orvval::PROFILE_SKI_CRITICAL, "ORVVAL_ERR_PROFILE_SKI_CRITICAL",
     "The subject key identifier is marked critical (profile rule rfc5280.ski-not-critical, RFC "
     "5280 4.2.1.2)."},
    {orvval::PROFILE_EKU_EMPTY, "ORVVAL_ERR_PROFILE_EKU_EMPTY",
     "The extended key usage extension lists no purpose (profile rule rfc5280.eku-not-empty, RFC "
     "5280 4.2.1.12)."},
    {orvval::PROFILE_NAME_CONSTRAINTS_NOT_CA, "ORVVAL_ERR_PROFILE_NAME_CONSTRAINTS_NOT_CA",
     "A certificate that is not a CA carries name constraints (profile rule "
     "rfc5280.name-constraints-in-ca, RFC 5280 4.2.1.10)."},
    {orvval::PROFILE_NAME_CONSTRAINTS_EMPTY, "ORVVAL_ERR_PROFILE_NAME_CONSTRAINTS_EMPTY",
     "The name constraints extension has neither permitted nor excluded subtrees (profile rule "
     "rfc5280.name-constraints-not-empty, RFC 5280 4.2.1.10)."},
    {orvval::PROFILE_SERIAL_NOT_POSITIVE, "ORVVAL_ERR_PROFILE_SERIAL_NOT_POSITIVE",
     "The serial number is zero or negative (profile rule rfc5280.serial-positive, RFC 5280 "
     "4.1.2.2)."},
    {orvval::PROFILE_SERIAL_TOO_LONG, "ORVVAL_ERR_PROFILE_SERIAL_TOO_LONG",
     "The serial number is longer than 20 octets (profile rule rfc5280.serial-length, RFC 5280 "
     "4.1.2.2)."},
    {orvval::PROFILE_KEY_CERT_SIGN_WITHOUT_CA, "ORVVAL_ERR_PROFILE_KEY_CERT_SIGN_WITHOUT_CA",
     "The key usage asserts keyCertSign while basic constraints do not assert cA (profile rule "
     "rfc5280.key-cert-sign-needs-ca, RFC 5280 4.2.1.9)."},
    {orvval::PROFILE_POLICY_CONSTRAINTS_NOT_CRITICAL,
     "ORVVAL_ERR_PROFILE_POLICY_CONSTRAINTS_NOT_CRITICAL",
     "The policy constraints extension is not marked critical (profile rule "
     "rfc5280.policy-constraints-critical, RFC 5280 4.2.1.11)."},
    {orvval::PROFILE_AIA_CRITICAL, "ORVVAL_ERR_PROFILE_AIA_CRITICAL",
     "The authority information access extension is marked critical (profile rule "
     "rfc5280.aia-not-critical, RFC 5280 4.2.2.1)."},
    {orvval::PROFILE_SAN_NOT_CRITICAL, "ORVVAL_ERR_PROFILE_SAN_NOT_CRITICAL",
     "The subject is empty and the subject alternative name is absent or not critical (profile "
     "rule rfc5280.san-critical-for-empty-subject, RFC 5280 4.2.1.6)."},
    {orvval::PROFILE_EKU_PURPOSE_MISSING, "ORVVAL_ERR_PROFILE_EKU_PURPOSE_MISSING",
     "The end entity's extended key usage is absent or lacks the TLS purpose asked for "
     "(serverAuth, or clientAuth) (profile rule webpki.eku-tls-purpose, BR 7.1.2.7)."},
    {orvval::PROFILE_EKU_ANY, "ORVVAL_ERR_PROFILE_EKU_ANY",
     "The end entity's extended key usage lists anyExtendedKeyUsage (profile rule "
     "webpki.eku-no-any, BR 7.1.2.7)."},
    {orvval::PROFILE_EKU_CRITICAL, "ORVVAL_ERR_PROFILE_EKU_CRITICAL",
     "The end entity's extended key usage is marked critical (profile rule "
     "webpki.eku-not-critical, BR 7.1.2.7)."},
    {orvval::PROFILE_ANCHOR_EKU, "ORVVAL_ERR_PROFILE_ANCHOR_EKU",
     "The trust anchor carries an extended key usage extension (profile rule webpki.anchor-no-eku, "
     "BR 7.1.2.1)."},
    {orvval::PROFILE_CN_NOT_IN_SAN, "ORVVAL_ERR_PROFILE_CN_NOT_IN_SAN",
     "A common name of the end entity is not one of its subject alternative names (profile rule "
     "webpki.cn-in-san, BR 7.1.4.3)."},
    {orvval::PROFILE_RSA_KEY_TOO_SHORT, "ORVVAL_ERR_PROFILE_RSA_KEY_TOO_SHORT",
     "An RSA modulus is shorter than 2048 bits (profile rule webpki.rsa-2048, BR 6.1.5)."},
    {orvval::PROFILE_RSA_MODULUS_NOT_OCTETS, "ORVVAL_ERR_PROFILE_RSA_MODULUS_NOT_OCTETS",
     "An RSA modulus's length in bits is not a multiple of 8 (profile rule "
     "webpki.rsa-modulus-octets, BR 6.1.5)."},
    {orvval::PROFILE_DSA_KEY, "ORVVAL_ERR_PROFILE_DSA_KEY",
     "A DSA key is used (profile rule webpki.no-dsa, BR 6.1.5)."},
    {orvval::PROFILE_P192_KEY, "ORVVAL_ERR_PROFILE_P192_KEY",
     "A P-192 key is used (profile rule webpki.no-p192, BR 6.1.5)."},
    {orvval::PROFILE_CA_AS_END_ENTITY, "ORVVAL_ERR_PROFILE_CA_AS_END_ENTITY",
     "The end entity is a CA certificate (basic constraints assert cA) (profile rule "
     "webpki.end-entity-not-ca, BR 7.1.2.7)."},
    {orvval::PROFILE_ANCHOR_AKI, "ORVVAL_ERR_PROFILE_ANCHOR_AKI",
     "The trust anchor's authority key identifier holds more than a key identifier, or one that "
     "differs from its subject key identifier (profile rule webpki.anchor-aki-key-id, BR "
     "7.1.2.1)."},
    {orvval::PROFILE_SAN_CRITICAL, "ORVVAL_ERR_PROFILE_SAN_CRITICAL",
     "The subject is not empty and the subject alternative name is marked critical (profile rule "
     "webpki.san-not-critical, BR 7.1.2.7)."},
    {orvval::PROFILE_WILDCARD_PUBLIC_SUFFIX, "ORVVAL_ERR_PROFILE_WILDCARD_PUBLIC_SUFFIX",
     "A wildcard name spans a public suffix (the list's private section included) (profile rule "
     "webpki.wildcard-not-public-suffix, BR 3.2.2.6)."},
    {orvval::PROFILE_CRL_NUMBER_MISSING, "ORVVAL_ERR_PROFILE_CRL_NUMBER_MISSING",
     "The CRL carries no CRL number, so it is not used (profile rule rfc5280.crl-number-present, "
     "RFC 5280 5.2.3)."},
    {orvval::PROFILE_CRL_NUMBER_CRITICAL, "ORVVAL_ERR_PROFILE_CRL_NUMBER_CRITICAL",
     "The CRL number extension is marked critical, so the CRL is not used (profile rule "
     "rfc5280.crl-number-not-critical, RFC 5280 5.2.3)."},
    {orvval::PROFILE_CRL_ISSUER_NOT_CRL_SIGNER, "ORVVAL_ERR_PROFILE_CRL_ISSUER_NOT_CRL_SIGNER",
     "The CRL issuer's key usage does not assert cRLSign, so the CRL is not used (profile rule "
     "rfc5280.crl-issuer-crl-sign, RFC 5280 6.3.3)."},
    {orvval::PROFILE_CRL_REQUIRED, "ORVVAL_ERR_PROFILE_CRL_REQUIRED",
     "The certificate names CRL distribution points and no usable CRL determined its revocation "
     "status (profile rule rfc5280.crl-required, RFC 5280 6.3)."},
    {orvval::PROFILE_POLICY_MAPPING_ANY_POLICY, "ORVVAL_ERR_PROFILE_POLICY_MAPPING_ANY_POLICY",
     "A policy mapping maps to or from anyPolicy (profile rule rfc5280.mapping-not-any-policy, "
     "RFC 5280 6.1.4 (a))."},
    {orvval::PROFILE_UNSUPPORTED_NAME_FORM, "ORVVAL_ERR_PROFILE_UNSUPPORTED_NAME_FORM",
     "The certificate holds a name of a form the validator cannot match, and a name constraint "
     "of that form applies to it (profile rule rfc5280.unsupported-name-form, RFC 5280 "
     "4.2.1.10)."},

    // ASN.1 / DER codes.
    {orverr::ASN_TRUNCATED, "ORVASN_ERR_TRUNCATED", "The DER input ends inside an element."},
    {orverr::ASN_LENGTH_PAST_END, "ORVASN_ERR_LENGTH_PAST_END",
     "A DER length runs past the end of the input."},
    {orverr::ASN_INDEFINITE_LENGTH, "ORVASN_ERR_INDEFINITE_LENGTH",
     "An indefinite length was found; DER requires definite lengths."},
    {orverr::ASN_NONMINIMAL_LENGTH, "ORVASN_ERR_NONMINIMAL_LENGTH",
     "A DER length is not encoded in its shortest form."},
    {orverr::ASN_TAG_MISMATCH, "ORVASN_ERR_TAG_MISMATCH",
     "An element has a tag other than the one expected."},
    {orverr::ASN_NESTING_TOO_DEEP, "ORVASN_ERR_NESTING_TOO_DEEP",
     "The DER input is nested deeper than allowed."},
    {orverr::ASN_TRAILING_DATA, "ORVASN_ERR_TRAILING_DATA",
     "Bytes follow the end of the DER element."},
    {orverr::ASN_BAD_OID, "ORVASN_ERR_BAD_OID", "An OBJECT IDENTIFIER is malformed."},
    {orverr::ASN_BAD_VALUE, "ORVASN_ERR_BAD_VALUE", "A primitive value's content is malformed."},
    {orverr::ASN_MISSING_FIELD, "ORVASN_ERR_MISSING_FIELD", "A mandatory field is absent."},
    {orverr::ASN_NOT_PRESENT, "ORVASN_ERR_NOT_PRESENT",
     "A value was read from a field that is not present."},
    {orverr::ASN_VALUE_RANGE, "ORVASN_ERR_VALUE_RANGE",
     "A value does not fit the type it is read into."},
    {orverr::ASN_NO_SELECTION, "ORVASN_ERR_NO_SELECTION", "A CHOICE has no alternative selected."},
    {orverr::ASN_IMPLICIT_POLYMORPHIC, "ORVASN_ERR_IMPLICIT_POLYMORPHIC",
     "An implicit tag was applied to a polymorphic type (CHOICE or ANY)."},
    {orverr::ASN_BAD_TIME, "ORVASN_ERR_BAD_TIME", "A time value is malformed."},
    {orverr::ASN_BAD_STRING, "ORVASN_ERR_BAD_STRING",
     "A string holds characters its type does not allow."},
    {orverr::ASN_BAD_TAG, "ORVASN_ERR_BAD_TAG", "The tag octets are malformed."},
    {orverr::ASN_EMPTY_LIST, "ORVASN_ERR_EMPTY_LIST",
     "A list that must hold at least one element is empty."},
    {orverr::ASN_BAD_BITSTRING, "ORVASN_ERR_BAD_BITSTRING", "A BIT STRING is malformed."},
    {orverr::ASN_BAD_PEM, "ORVASN_ERR_BAD_PEM", "The PEM armour is malformed."},
    {orverr::ASN_INDEX_RANGE, "ORVASN_ERR_INDEX_RANGE", "A child index is out of range."},
    {orverr::ASN_UNSUPPORTED_VALUE, "ORVASN_ERR_UNSUPPORTED_VALUE",
     "A value is not supported (for example an unsupported version or hash algorithm)."},
    {orverr::ASN_EMPTY_INPUT, "ORVASN_ERR_EMPTY_INPUT", "There are no bytes to decode."},
};

// Compares each row with the one before it, at compile time when used in the assertion below.
// Using >= rather than > rejects equal codes as well as descending ones: codes 0, 5, 5 fail at i =
// 2, because 5 >= 5, and codes 0, 7, 5 fail there too, because 7 >= 5. It needs the codes to be
// constant expressions, so a code whose value is known only at run time cannot be put in the
// table.
constexpr bool strictlyAscending() {
    // Starts at 1 so that i - 1 is a valid index on the first pass. The bound comes from the array
    // itself, so added rows are checked with no count to maintain.
    for (size_t i = 1; i < std::size(kErrors); ++i)
        if (kErrors[i - 1].code >= kErrors[i].code)
            return false;
    // Looking at neighbours is enough for the whole table: if each code is less than the next, any
    // earlier code is less than any later one, and no two rows can share a code even when they
    // stand far apart.
    return true;
}
// Stops the build when a row is out of place, because the search below relies on the order and
// does not test it at run time. In an unsorted table the search could step past a row that exists
// and report its code as unknown. With a repeated code it would find the first of the two rows,
// and the second one's name and text would never be returned. Two differently named constants that
// have the same value also fail here, if both have a row.
static_assert(strictlyAscending(), "the error table must be sorted by code, without repeats");

} // namespace

// Finds the row of a status code by binary search, in fewer than ten comparisons for a table of
// this size. The result points into the constant table: it stays valid for as long as the table's
// image is loaded, and the caller must not delete it. A code without a row gives null, so callers
// must test the result before reading a name or text from it. Code 0 has a row of its own and does
// not give null. The call allocates nothing and changes no state, so threads can call it at the
// same time without a lock.
const ORVErrorInfo* ORVUtility::findError(int code) noexcept {
    // One past the last row: the upper bound of the search and also its answer when every code is
    // smaller than the one asked for. It must not be dereferenced.
    const ORVErrorInfo* end = std::end(kErrors);
    // Gives the first row whose code is not less than the one asked for, which need not be an
    // exact match. With rows 0, 10 and 20, asking for 10 gives row 10, asking for 15 gives row 20,
    // and asking for 25 gives end. The comparison takes a row first and a plain number second, the
    // order in which lower_bound passes them, so no dummy row has to be built for the search. It
    // must use the same ascending order by code that the assertion checks.
    const ORVErrorInfo* it =
        std::lower_bound(std::begin(kErrors), end, code,
                         [](const ORVErrorInfo& row, int c) { return row.code < c; });
    // The test against end comes first because a code above the largest one leaves no row to read.
    // The equality test then turns away codes that fall in a gap between rows, where the search
    // stopped at the next higher one. A negative code ends at the first row, whose code is 0, and
    // so gives null too. Since codes do not repeat, a match is the only row for that code.
    return (it != end && it->code == code) ? it : nullptr;
}
