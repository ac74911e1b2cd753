// tolvik-quote-server: a sample quote server for trying Tolvik out and for its
// end-to-end tests. Serves GET /t with the historical price page of a code,
// on the socket systemd hands over (tolvik-quote-server.socket) or, started by
// hand, on one of its own.
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/httpserver.h"
#include "server/serverlimits.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--host ADDRESS] [--port PORT]\n"
                 "Serves sample historical price pages on ADDRESS:PORT (default 127.0.0.1:8407).\n",
                 program);
    return 2;
}

// Raises the open-file limit to what the connection limit needs; returns the
// connections the limit then allows (fewer when the hard limit is lower).
std::size_t ConnectionsTheFileLimitAllows() {
    using namespace sample::limits;
    const rlim_t needed = kMaxConnections + kSpareFiles;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return kMaxConnections;
    if (files.rlim_cur < needed) {
        files.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur >= needed) return kMaxConnections;
    const std::size_t allowed = files.rlim_cur > 2 * kSpareFiles ? files.rlim_cur - kSpareFiles : kSpareFiles;
    std::fprintf(stderr, "tolvik-quote-server: the open-file limit (%llu) allows %zu connections, not %zu\n",
                 static_cast<unsigned long long>(files.rlim_cur), allowed, kMaxConnections);
    return allowed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 8407;
    bool addressGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--host" || arg == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            addressGiven = true;
            if (arg == "--host") {
                host = value;
            } else {
                char* end = nullptr;
                const long p = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || p < 0 || p > 65535) return Usage(argv[0]);
                port = static_cast<int>(p);
            }
        } else {
            return Usage(argv[0]);
        }
    }

    // Socket activation: systemd passes the listening socket as descriptor 3
    // and says so in $LISTEN_FDS and $LISTEN_PID (unset here, so that nothing
    // started later takes them for its own).
    const int handed = sd_listen_fds(1);
    if (handed < 0) {
        std::fprintf(stderr, "tolvik-quote-server: cannot take the sockets from systemd (LISTEN_FDS)\n");
        return 1;
    }
    if (handed == 0) return sample::Serve(host, port, ConnectionsTheFileLimitAllows());
    if (handed > 1 || sd_is_socket(SD_LISTEN_FDS_START, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
        std::fprintf(stderr,
                     "tolvik-quote-server: systemd passed %d sockets; it serves one listening TCP socket "
                     "(ListenStream= in tolvik-quote-server.socket)\n",
                     handed);
        return 1;
    }
    if (addressGiven)
        std::fprintf(stderr, "tolvik-quote-server: --host and --port do not apply: systemd passed the socket\n");
    return sample::ServeSocket(SD_LISTEN_FDS_START, ConnectionsTheFileLimitAllows());
}
