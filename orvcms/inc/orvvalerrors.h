// Status codes of the certificate-path validator (575xxx). Their texts and symbolic names
// are in the toolkit's one error table (ORVUtility::getErrorString / getErrorName).
#pragma once

#include <cstdint>

namespace orvval {

// Validator outcomes: exceptions mapped at the validator boundary, and chain-level results.
inline constexpr int32_t UNEXPECTED_EXCEPTION = 575001;
// A successful validation returns 0, so every value in this namespace must be non-zero, and each
// value appears just once, which lets a code alone identify its constant. The five exception codes
// run from 575001 to 575005, and the chain results continue at 575009.
inline constexpr int32_t ASN_EXCEPTION = 575002;
inline constexpr int32_t KRY_EXCEPTION = 575003;
inline constexpr int32_t DB_EXCEPTION = 575004;
inline constexpr int32_t DIR_EXCEPTION = 575005;
inline constexpr int32_t CHAIN_NOT_ANCHORED = 575009;
inline constexpr int32_t NO_CHAIN = 575010;

// Certificate checks.
inline constexpr int32_t SIGNATURE_ALGORITHM_MISMATCH = 575011;
inline constexpr int32_t SIGNATURE_MISMATCH = 575012;
inline constexpr int32_t V1_UNIQUE_IDENTIFIER = 575013;
inline constexpr int32_t EXTENSIONS_NOT_ALLOWED = 575014;
inline constexpr int32_t UNSUPPORTED_VERSION = 575015;
inline constexpr int32_t VALIDITY_PERIOD_INVERTED = 575016;
inline constexpr int32_t NOT_YET_VALID = 575017;
inline constexpr int32_t EXPIRED = 575018;
inline constexpr int32_t UNKNOWN_CRITICAL_EXTENSION = 575019;
inline constexpr int32_t DUPLICATE_EXTENSION = 575020;
inline constexpr int32_t AUTHORITY_KEY_ID_MISMATCH = 575023;
inline constexpr int32_t ISSUER_ALT_NAME_UNSUPPORTED = 575024;
inline constexpr int32_t NOT_A_CA = 575025;
inline constexpr int32_t PATH_LENGTH_EXCEEDED = 575027;
inline constexpr int32_t KEY_USAGE_NOT_PERMITTED = 575028;
inline constexpr int32_t KEY_USAGE_CA_CONFLICT = 575029;
inline constexpr int32_t SUBJECT_ALT_NAME_UNSUPPORTED = 575030;
// The groups follow subject, not number: this one goes from 575030 to 575045 here, past the CRL
// codes. To add a code, look for its value in the whole namespace, not just next to its
// neighbours.
inline constexpr int32_t EMPTY_ISSUER_NAME = 575045;
inline constexpr int32_t NAME_CHAINING = 575046;

// CRL validation.
inline constexpr int32_t CRL_NOT_LISTED = 575035;
inline constexpr int32_t CRL_NOT_YET_VALID = 575036;
inline constexpr int32_t CRL_V1_CRITICAL_EXTENSION = 575038;
inline constexpr int32_t CRL_INDIRECT = 575041;
inline constexpr int32_t CRL_DISTRIBUTION_POINT_UNNAMED = 575042;
inline constexpr int32_t CRL_DISTRIBUTION_POINT_MISMATCH = 575043;
// CRLs that do not cover the certificate: scoped by their issuing distribution point to
// another kind of certificate, or a delta CRL, which is never a complete list.
inline constexpr int32_t CRL_ONLY_USER_CERTS = 575081;
inline constexpr int32_t CRL_ONLY_CA_CERTS = 575082;
inline constexpr int32_t CRL_ONLY_ATTRIBUTE_CERTS = 575083;
inline constexpr int32_t CRL_DELTA = 575084;

// Revocation.
inline constexpr int32_t CERTIFICATE_REVOKED = 575032;
inline constexpr int32_t CRITICAL_CDP_NOT_CONSULTED = 575039;
inline constexpr int32_t CRITICAL_CDP_NO_CRL_SOURCE = 575040;
inline constexpr int32_t NO_CRL_FOUND = 575044;
inline constexpr int32_t REVOCATIONSTATUS_UNDETERMINED = 575062;
inline constexpr int32_t OCSP_BAD_RESPONSE_STATUS = 575065;
inline constexpr int32_t OCSP_NONCE_MISMATCH = 575067;
inline constexpr int32_t OCSP_NONCE_MISSING = 575068;
inline constexpr int32_t NO_HTTP_CLIENT = 575069;
inline constexpr int32_t OCSP_STALE_GOOD = 575070;
inline constexpr int32_t OCSP_STALE_REVOKED = 575071;
// The OCSP response's thisUpdate lies later than the validation time plus the method's clock
// tolerance: an answer dated in the future is not used.
inline constexpr int32_t OCSP_THIS_UPDATE_IN_FUTURE = 575072;

// PKIX certificate checks, policy processing and name constraints.
inline constexpr int32_t EMPTY_SUBJECT = 575047;
inline constexpr int32_t UNIQUE_IDENTIFIER_MISMATCH = 575048;
inline constexpr int32_t NAME_NOT_PERMITTED = 575049;
inline constexpr int32_t NAME_EXCLUDED = 575050;
inline constexpr int32_t CA_BASIC_CONSTRAINTS_NOT_CRITICAL = 575051;
inline constexpr int32_t NAME_CONSTRAINTS_NOT_CRITICAL = 575052;
inline constexpr int32_t SUBTREE_MINIMUM_NOT_ZERO = 575053;
inline constexpr int32_t SUBTREE_MAXIMUM_PRESENT = 575054;
inline constexpr int32_t SUBTREE_UNSUPPORTED_FORM = 575055;
inline constexpr int32_t POLICY_CONSTRAINTS_EMPTY = 575056;
inline constexpr int32_t EXPLICIT_POLICY_REQUIRED = 575057;
inline constexpr int32_t NO_COMMON_CRITICAL_POLICY = 575058;
inline constexpr int32_t NO_ACCEPTABLE_POLICY = 575059;
inline constexpr int32_t POLICY_MAPPINGS_CRITICAL = 575060;
inline constexpr int32_t INHIBIT_ANY_POLICY_NOT_CRITICAL = 575061;
inline constexpr int32_t EXTENDED_KEY_USAGE = 575063;
// A name of the certificate that name constraints of its form cannot be applied to: a DNS
// name, URI host or e-mail domain holding anything but letters, digits, hyphens and dots (or
// empty labels), an e-mail address that is not one local part, "@" and a domain, a URI that is
// malformed, has no host, or whose host is an IP address.
inline constexpr int32_t NAME_MALFORMED = 575090;
// A name-constraint subtree whose base is malformed: a DNS, URI or e-mail base that is not a
// host or domain as above, an iPAddress base whose mask is not contiguous or whose size is not
// 8 or 32 bytes.
inline constexpr int32_t SUBTREE_MALFORMED = 575091;

// Profile rules (opt-in: the method's profile setting). Each code is one rule; its text names
// the rule and the section it comes from.
inline constexpr int32_t PROFILE_AKI_MISSING = 575100;
inline constexpr int32_t PROFILE_AKI_CRITICAL = 575101;
inline constexpr int32_t PROFILE_SKI_MISSING = 575102;
inline constexpr int32_t PROFILE_SKI_CRITICAL = 575103;
inline constexpr int32_t PROFILE_EKU_EMPTY = 575104;
inline constexpr int32_t PROFILE_NAME_CONSTRAINTS_NOT_CA = 575105;
inline constexpr int32_t PROFILE_NAME_CONSTRAINTS_EMPTY = 575106;
inline constexpr int32_t PROFILE_SERIAL_NOT_POSITIVE = 575107;
inline constexpr int32_t PROFILE_SERIAL_TOO_LONG = 575108;
inline constexpr int32_t PROFILE_KEY_CERT_SIGN_WITHOUT_CA = 575109;
inline constexpr int32_t PROFILE_POLICY_CONSTRAINTS_NOT_CRITICAL = 575110;
inline constexpr int32_t PROFILE_AIA_CRITICAL = 575111;
inline constexpr int32_t PROFILE_SAN_NOT_CRITICAL = 575112;
inline constexpr int32_t PROFILE_EKU_PURPOSE_MISSING = 575113;
inline constexpr int32_t PROFILE_EKU_ANY = 575114;
inline constexpr int32_t PROFILE_EKU_CRITICAL = 575115;
inline constexpr int32_t PROFILE_ANCHOR_EKU = 575116;
inline constexpr int32_t PROFILE_CN_NOT_IN_SAN = 575117;
inline constexpr int32_t PROFILE_RSA_KEY_TOO_SHORT = 575118;
inline constexpr int32_t PROFILE_RSA_MODULUS_NOT_OCTETS = 575119;
inline constexpr int32_t PROFILE_DSA_KEY = 575120;
inline constexpr int32_t PROFILE_P192_KEY = 575121;
inline constexpr int32_t PROFILE_CA_AS_END_ENTITY = 575122;
inline constexpr int32_t PROFILE_ANCHOR_AKI = 575123;
inline constexpr int32_t PROFILE_SAN_CRITICAL = 575124;
inline constexpr int32_t PROFILE_WILDCARD_PUBLIC_SUFFIX = 575125;
inline constexpr int32_t PROFILE_CRL_NUMBER_MISSING = 575126;
inline constexpr int32_t PROFILE_CRL_NUMBER_CRITICAL = 575127;
inline constexpr int32_t PROFILE_CRL_ISSUER_NOT_CRL_SIGNER = 575128;
inline constexpr int32_t PROFILE_CRL_REQUIRED = 575129;
inline constexpr int32_t PROFILE_POLICY_MAPPING_ANY_POLICY = 575130;
inline constexpr int32_t PROFILE_UNSUPPORTED_NAME_FORM = 575131;

} // namespace orvval
