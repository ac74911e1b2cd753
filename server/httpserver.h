#pragma once
// The sample quote server's connections, on Boost.Beast over Asio: an event
// loop where an idle or slow connection holds no thread, each connection
// within the bounds of serverlimits.h.
#include <cstddef>
#include <string>

namespace sample {

// Serves Answer() on host:port until SIGINT or SIGTERM, with at most
// `maxConnections` open connections; one log line per request or cut
// connection on standard error. Returns the process's exit code: 0 after a
// signal, 1 when it cannot listen.
int Serve(const std::string& host, int port, std::size_t maxConnections);

}  // namespace sample
