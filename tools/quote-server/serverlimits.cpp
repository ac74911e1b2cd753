#include "tools/quote-server/serverlimits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace sample {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2100;
constexpr int kMaxWindowYears = 10;

// How often a waiting connection looks whether the server is stopping.
constexpr std::chrono::milliseconds kStopCheck{100};

std::string Address(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    return text;
}

// A connection's socket for httplib's request reading and reply writing.
// Reads end at the deadline of the request under way, however the bytes
// trickle in; writes wait at most the write timeout for each piece.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int sock, std::chrono::milliseconds writeTimeout, const std::atomic<socket_t>& listener)
        : sock_(sock), writeTimeout_(writeTimeout), listener_(listener) {}

    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Waits until a byte is there to read, the deadline passes or the server
    // stops.
    bool WaitReadable() const {
        if (begin_ < end_) return true;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0 || listener_ == INVALID_SOCKET) return false;
            pollfd fd{sock_, POLLIN, 0};
            const int ready = poll(&fd, 1, static_cast<int>(std::min(left, kStopCheck).count()));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    bool is_readable() const override { return WaitReadable(); }

    bool is_writable() const override {
        pollfd fd{sock_, POLLOUT, 0};
        return poll(&fd, 1, static_cast<int>(writeTimeout_.count())) > 0 && !(fd.revents & (POLLERR | POLLHUP));
    }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            if (!WaitReadable()) return -1;
            const ssize_t n = recv(sock_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return n;
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = Address(address, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = Address(address, port);
    }

    socket_t socket() const override { return sock_; }

private:
    int sock_;
    std::chrono::milliseconds writeTimeout_;
    const std::atomic<socket_t>& listener_;
    Clock::time_point deadline_;
    char buffer_[4096];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

std::optional<std::string> DateWindowProblem(const QuoteQuery& query) {
    const auto inRange = [](const tolvik::Date& d) { return kFirstYear <= d.year && d.year <= kLastYear; };
    if (!inRange(query.start) || !inRange(query.end))
        return "Bad request: dates must lie within the years " + std::to_string(kFirstYear) + " to " +
               std::to_string(kLastYear) + ".\n";
    const auto key = [](const tolvik::Date& d) { return std::tie(d.year, d.month, d.day); };
    const tolvik::Date last{query.start.year + kMaxWindowYears, query.start.month, query.start.day};
    if (key(query.end) > key(last))
        return "Bad request: one request may ask for at most " + std::to_string(kMaxWindowYears) + " years.\n";
    return std::nullopt;
}

BoundedServer::BoundedServer(ServerLimits limits) : limits_(limits) {
    new_task_queue = [threads = limits_.threads] { return new httplib::ThreadPool(threads); };
    // process_and_close_socket below keeps the keep-alive limits and the
    // timeouts (httplib's own read timeout restarts with every byte that
    // arrives); these two only go into the Keep-Alive header of replies.
    set_keep_alive_max_count(limits_.keepAliveMaxRequests);
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.keepAliveIdle).count());
}

bool BoundedServer::Bind(const std::string& host, int port) {
    if (!bind_to_port(host, port)) return false;
    // httplib listens with a queue of five; a second listen() only resizes it.
    return ::listen(svr_sock_, limits_.listenBacklog) == 0;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
    // A reply goes out in several writes; without this each later one waits
    // for the client's delayed acknowledgement of the first.
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    DeadlineStream stream(sock, limits_.writeTimeout, svr_sock_);
    bool served = false;
    // The first request's time runs from the accept; a later one's from its
    // first byte, after at most keepAliveIdle of waiting for it.
    stream.SetDeadline(Clock::now() + limits_.requestTimeout);
    for (std::size_t left = limits_.keepAliveMaxRequests; left > 0; --left) {
        if (left < limits_.keepAliveMaxRequests) {
            stream.SetDeadline(Clock::now() + limits_.keepAliveIdle);
            if (!stream.WaitReadable()) break;
            stream.SetDeadline(Clock::now() + limits_.requestTimeout);
        }
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        if (!served || closed) break;
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}

}  // namespace sample
