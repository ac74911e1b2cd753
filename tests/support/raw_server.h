#pragma once
// A loopback server that answers every connection with fixed bytes, whatever
// they are: for replies that no HTTP server library would send. Connections
// are served one after another on one thread, in the clear or over TLS with
// a self-signed certificate for 127.0.0.1.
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
        bool tls = false;         // speak TLS (OpenSSL's server side) before the bytes
        bool early = false;       // send them as soon as any bytes come, a request or not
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
    struct ssl_ctx_st* tls_ = nullptr;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a pipe whose read end wakes the thread when the server stops
    int port_ = -1;
    std::thread thread_;
};
