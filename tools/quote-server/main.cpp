// tolvik-quote-server: a sample quote server for trying Tolvik out and for its
// end-to-end tests. Serves GET /t with the historical price page of a code.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/quote-server/samplepage.h"
#include "tools/quote-server/serverlimits.h"

namespace {

// Takes the host and port from the command line, sets up one GET handler and a logger on a
// BoundedServer, then binds and serves until SIGINT or SIGTERM. A request to /t passes
// ParseQuoteQuery and DateWindowProblem before SamplePage builds the reply; either check can end
// it with a plain-text 400. A signal handler gets no context argument, so Stop reaches the server
// through this pointer.
sample::BoundedServer* running = nullptr;

void Stop(int) {
    if (running) running->stop();
}

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--host ADDRESS] [--port PORT]\n"
                 "Serves sample historical price pages on ADDRESS:PORT (default 127.0.0.1:8407).\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 8407;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option in last place has no value to take, so it falls through to Usage.
        if ((arg == "--host" || arg == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--host") {
                host = value;
            } else {
                char* end = nullptr;
                const long p = std::strtol(value.c_str(), &end, 10);
                // For 80x, end stops at the x and the value is refused. A number too large for
                // long comes back as LONG_MAX and fails the range check.
                if (*end != '\0' || p < 0 || p > 65535) return Usage(argv[0]);
                port = static_cast<int>(p);
            }
        } else {
            return Usage(argv[0]);
        }
    }

    sample::BoundedServer server;
    server.Get("/t", [](const httplib::Request& request, httplib::Response& response) {
        const auto query = sample::ParseQuoteQuery(request.params);
        if (!query) {
            response.status = 400;
            response.set_content(
                "Bad request: /t needs s (code), a, b, c (start month, day, year) and d, e, f (end month, day, "
                "year) as decimal numbers forming valid dates.\n",
                "text/plain; charset=utf-8");
            return;
        }
        // The window's last day is inclusive: from 2000-03-01, an end of 2010-03-01 is served and
        // 2010-03-02 refused.
        if (const auto problem = sample::DateWindowProblem(*query)) {
            response.status = 400;
            response.set_content(*problem, "text/plain; charset=utf-8");
            return;
        }
        response.set_content(sample::SamplePage(*query), "text/html; charset=Shift_JIS");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::fprintf(stderr, "%s %s %s -> %d (%zu bytes)\n", request.remote_addr.c_str(), request.method.c_str(),
                     request.target.c_str(), response.status, response.body.size());
    });

    // Set before the handlers are installed, so that Stop never finds it null.
    running = &server;
    std::signal(SIGINT, Stop);
    std::signal(SIGTERM, Stop);
    if (!server.Bind(host, port)) {
        std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::fprintf(stderr, "tolvik-quote-server: sample data on http://%s:%d/t\n", host.c_str(), port);
    // Blocks until stop() is called, which also ends idle connections' waits.
    server.listen_after_bind();
    return 0;
}
