/*
 * TestServer sets up its routes and its recorder, binds a port and then listens on a thread of its
 * own. HeldReplyServer builds on it with a route that blocks inside the handler, while the test
 * watches arrivals and releases the replies through one mutex and condition variable.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

TestServer::TestServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    // Recorded before the handler runs, so a test sees it once its call returns.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        // Handlers run on the server's threads, while the test reads the list from its own.
        std::lock_guard guard(lock_);
        requestLines_.push_back(request.method + " " + request.target + " " + request.version);
        // Unhandled lets the request go on to its route.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding comes before the thread starts, so the port is known when the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("test server cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a server that has begun to listen.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    server_.stop();
    thread_.join();
}

std::vector<std::string> TestServer::RequestLines() const {
    std::lock_guard guard(lock_);
    return requestLines_;
}

HeldReplyServer::HeldReplyServer(std::chrono::milliseconds hold, Answer answer) {
    // The handlers outlive this constructor, so hold and answer are captured by copy.
    server_ = std::make_unique<TestServer>([=, this](httplib::Server& server) {
        server.Get("/t", [=, this](const httplib::Request& request, httplib::Response& response) {
            {
                std::unique_lock guard(lock_);
                ++arrived_;
                // Wakes WaitForRequests, which shares the condition variable with the held
                // handlers.
                changed_.notify_all();
                // released_ stays true once set, so requests that arrive later are answered at
                // once.
                changed_.wait_for(guard, hold, [this] { return released_; });
            }
            // The lock is already given up here, so a slow answer blocks neither Release nor other
            // requests.
            answer(request, response);
        });
    });
}

HeldReplyServer::HeldReplyServer(std::chrono::milliseconds hold, std::string body, std::string contentType)
    : HeldReplyServer(hold, [=](const httplib::Request&, httplib::Response& response) {
          response.set_content(body, contentType);
      }) {}

HeldReplyServer::~HeldReplyServer() {
    // Destroying the server joins its thread; a handler still held would delay that until its hold
    // time ran out.
    Release();
    server_.reset();
}

bool HeldReplyServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    // Counts requests to /t since the start, so n is a total and not a number of new ones.
    return changed_.wait_for(guard, timeout, [&] { return arrived_ >= n; });
}

void HeldReplyServer::Release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
}

int ClosedPort() {
    // The socket is bound to get a free port from the system, but never listens.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    close(fd);
    return ntohs(address.sin_port);
}
