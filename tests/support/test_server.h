#pragma once
// An HTTP server on a free loopback port, run in a thread for the life of a
// test, that remembers the request lines it received.
#include <httplib.h>

#include <functional>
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

// A loopback port that nothing listens on.
int ClosedPort();
