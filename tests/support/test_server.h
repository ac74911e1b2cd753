#pragma once
// An HTTP server on a free loopback port, run in a thread for the life of a
// test, that remembers the request lines it received.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestServer {
public:
    explicit TestServer(const std::function<void(httplib::Server&)>& routes);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // "127.0.0.1:port"
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }
    // "GET /t?... HTTP/1.1" for every request so far.
    std::vector<std::string> RequestLines() const;

private:
    httplib::Server server_;
    int port_ = -1;
    mutable std::mutex lock_;
    std::vector<std::string> requestLines_;
    std::thread thread_;
};

// A loopback server whose /t holds every reply back until Release() or until
// the hold time has passed, then answers; as a slow quote server does.
class HeldReplyServer {
public:
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;
    HeldReplyServer(std::chrono::milliseconds hold, Answer answer);
    HeldReplyServer(std::chrono::milliseconds hold, std::string body, std::string contentType);
    ~HeldReplyServer();  // releases what it holds first

    std::string Host() const { return server_->Host(); }
    std::vector<std::string> RequestLines() const { return server_->RequestLines(); }
    // Waits until n requests have arrived; false when they did not in time.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    void Release();

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool released_ = false;
    std::size_t arrived_ = 0;
    std::unique_ptr<TestServer> server_;
};

// A loopback port that nothing listens on.
int ClosedPort();
