// Random data from OpenSSL's generator.
#include "orvkry_internal.h"

#include <openssl/rand.h>

#include <climits>
#include <utility>

using orvkry::fail;

void ORVKRYUtility::generateRandomData(ORVBuffer& out, size_t n, ORVKRYAlgorithmFactory&) {
    // Filled aside and moved at the end, so a failure leaves out untouched.
    ORVBuffer value;
    value.resize(n);
    for (size_t done = 0; done < n;) {
        // RAND_bytes takes an int count, so larger requests are drawn in pieces of at most INT_MAX
        // octets.
        int chunk = static_cast<int>(n - done > static_cast<size_t>(INT_MAX) ? INT_MAX : n - done);
        if (RAND_bytes(value.data() + done, chunk) != 1)
            fail(orverr::KRY_OPERATION_FAILED, "the random generator failed");
        done += static_cast<size_t>(chunk);
    }
    out = std::move(value);
}
