#pragma once
// A loopback server that answers every connection with fixed bytes, whatever
// they are: for replies that no HTTP server library would send. Connections
// are served one after another on one thread.
#include <atomic>
#include <string>
#include <thread>

class RawServer {
public:
    struct Reply {
        std::string head;         // sent once the request has arrived
        std::string piece;        // then sent `repeat` times, until the client leaves
        int repeat = 0;
        bool holdOpen = false;    // keep the connection until the client leaves, instead of closing it
    };

    explicit RawServer(Reply reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // "127.0.0.1:port"
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

private:
    void Serve(int client) const;

    Reply reply_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a pipe whose read end wakes the thread when the server stops
    int port_ = -1;
    std::thread thread_;
};
