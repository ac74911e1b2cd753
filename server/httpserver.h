#pragma once
// The sample quote server's connections, on Boost.Beast over Asio: an event
// loop where an idle or slow connection holds no thread, each connection
// within the bounds of serverlimits.h.
#include <cstddef>
#include <string>

namespace sample {

// Both serve Answer() with at most `maxConnections` open connections, one log
// line per request or cut connection on standard error, and tell systemd
// "READY=1" once connections are taken (a no-op without $NOTIFY_SOCKET). At
// the first SIGINT or SIGTERM they stop accepting, answer the requests already
// accepted and return; a second signal ends them at once. They return the
// process's exit code: 0 after a signal, 1 when there is nothing to listen on.

// Listens on host:port, a socket of its own.
int Serve(const std::string& host, int port, std::size_t maxConnections);

// Accepts on `listening`, a listening TCP socket handed over (systemd's
// socket activation). Connections that wait in its queue when the server
// stops stay there for the next one.
int ServeSocket(int listening, std::size_t maxConnections);

}  // namespace sample
