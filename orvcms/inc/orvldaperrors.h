// Status codes of the toolkit's LDAP data source (raised with ORVDIRException).
#pragma once

#include <cstdint>

namespace orvldap {

inline constexpr int32_t LDAP_CONNECT_FAILED = 571200;   // server not reached (refused, no route)
inline constexpr int32_t LDAP_BIND_FAILED = 571201;      // server refused the bind credentials
inline constexpr int32_t LDAP_SEARCH_FAILED = 571202;    // server answered a read with an error
inline constexpr int32_t LDAP_TIMED_OUT = 571203;        // no answer within the configured time
inline constexpr int32_t LDAP_RESULT_TOO_LARGE = 571204; // an answer past the entry or size limit

} // namespace orvldap
