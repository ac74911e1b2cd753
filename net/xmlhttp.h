#pragma once
// The HTTP request object, registered as "MSXML2.XMLHTTP": Open, Send and
// responseText over libcurl, synchronous calls. On a worker
// (core/base/worker.h) the transfer and the decoding end as soon as the
// work is given up, and the call returns E_ABORT.
#include <atomic>
#include <cstddef>

namespace tolvik {

// What the object allows a request before it gives up on it.
struct HttpLimits {
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;
    long lowSpeedBytesPerSecond = 1;  // slower than this ...
    long lowSpeedSeconds = 10;        // ... for this long aborts
    std::size_t maxBodyBytes = 32u << 20;
    long maxRedirects = 10;
    std::size_t maxHeaderBytes = 64u << 10;  // one reply's header block
    int maxInterimReplies = 8;               // 1xx replies before the final one
};

// The limits every new request object takes; tests may shorten them.
HttpLimits& DefaultHttpLimits();

// How many request objects exist right now.
int LiveHttpRequestObjects();

// Registers the class for the life of the program; called once at start-up
// (and by tests), any further call does nothing.
void RegisterHttpRequestClass();

}  // namespace tolvik
