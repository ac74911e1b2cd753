/*
 * One thread accepts a client, reads its request, sends the fixed reply and closes the connection
 * before it takes the next. Its waits for input also watch the wake pipe, through which the
 * destructor ends them. The request's content has no influence on the reply.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Waits until fd is readable or the wake pipe fires; false on the latter or
// after timeoutMs.
bool WaitReadable(int fd, int wake, int timeoutMs) {
    // The wake pipe wins even when fd has data too. A hang-up or error on fd counts as readable,
    // and the call that follows then reports it. A timeout of -1 waits without limit.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    return poll(fds, 2, timeoutMs) > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // send may take only part of the bytes. MSG_NOSIGNAL turns a client that has left into an
        // error return instead of a SIGPIPE that would end the process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

RawServer::RawServer(Reply reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the system picks a free one and getsockname reads it back.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(wake_) != 0)
        throw std::runtime_error("raw server cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        while (WaitReadable(listener_, wake_[0], -1)) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            Serve(client);
            close(client);
        }
    });
}

RawServer::~RawServer() {
    const char stop = 1;
    // The byte is never read, so the pipe stays readable and wakes every later wait as well.
    if (write(wake_[1], &stop, 1) != 1) std::terminate();
    // The descriptors are closed only after the join, because the thread uses them until then.
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void RawServer::Serve(int client) const {
    // The request: everything up to its empty line.
    std::string request;
    char buffer[4096];
    // The whole request is searched each time, as the empty line may be split between two reads.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(client, wake_[0], 5000)) return;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (!SendAll(client, reply_.head)) return;
    for (int i = 0; i < reply_.repeat; ++i)
        if (!SendAll(client, reply_.piece)) return;
    if (reply_.holdOpen)
        while (WaitReadable(client, wake_[0], -1) && recv(client, buffer, sizeof buffer, 0) > 0) {
        }
}
