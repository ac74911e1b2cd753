#pragma once
// What the sample quote server allows one request and one connection, so that
// no request and no client can take the machine or the other clients' turn.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "tools/quote-server/samplepage.h"

namespace sample {

// Why a query's date window is refused (at most 10 years, within the years
// 1900 to 2100), or nothing when it is served.
std::optional<std::string> DateWindowProblem(const QuoteQuery& query);

struct ServerLimits {
    std::chrono::milliseconds requestTimeout{5000};  // to send one whole request, from the moment it may start
    std::chrono::milliseconds writeTimeout{5000};    // for the client to take the next piece of a reply
    std::chrono::milliseconds keepAliveIdle{2000};   // an idle kept-alive connection is closed after this
    std::size_t keepAliveMaxRequests = 100;          // requests per connection
    std::size_t threads = 128;                       // connections served at once
    int listenBacklog = 512;                         // connections waiting to be accepted
};

// httplib's server with its connections bounded as the limits say. A client
// that trickles its request is cut off at the deadline like a silent one.
class BoundedServer : public httplib::Server {
public:
    explicit BoundedServer(ServerLimits limits = {});

    // Binds and listens with the limits' listen queue; then listen_after_bind()
    // serves.
    bool Bind(const std::string& host, int port);

private:
    bool process_and_close_socket(socket_t sock) override;

    ServerLimits limits_;
};

}  // namespace sample
