// Status codes of the toolkit's HTTP client (ORVHTTPClient::sendRequest).
#pragma once

#include <cstdint>

namespace orvhttp {

inline constexpr int32_t HTTP_BAD_SCHEME = 571100;       // URL scheme is not http or https
inline constexpr int32_t HTTP_CONNECT_FAILED = 571101;   // host not resolved or connection refused
inline constexpr int32_t HTTP_TIMEOUT = 571102;          // connect or total time limit reached
inline constexpr int32_t HTTP_STATUS = 571103;           // answer with a status other than 200
inline constexpr int32_t HTTP_TOO_LARGE = 571104;        // response above the size limit
inline constexpr int32_t HTTP_REDIRECT_REFUSED = 571105; // bad redirect target or too many
inline constexpr int32_t HTTP_FAILED = 571106;           // other transfer failures, TLS included
inline constexpr int32_t HTTP_BAD_URL = 571107;          // empty or malformed URL, control bytes

} // namespace orvhttp
