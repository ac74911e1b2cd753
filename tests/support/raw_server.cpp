#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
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

// A self-signed certificate for 127.0.0.1, valid from 2000 to 2999, and its key.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBUDCB9qADAgECAhREExdN8S+3moSCe+z9oOd1p5OQ/jAKBggqhkjOPQQDAjAU
MRIwEAYDVQQDDAkxMjcuMC4wLjEwIBcNMDAwMTAxMDAwMDAwWhgPMjk5OTEyMzEw
MDAwMDBaMBQxEjAQBgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49
AwEHA0IABHa0AodnFlJHpitRlAEdxso/1H5wfhSyUZvBgLLU5fPmiRFddWSCfRcZ
zfkkFcD63mER73ZqcuoCTHpL2E2Rgp+jJDAiMA8GA1UdEQQIMAaHBH8AAAEwDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAixmJNW8RQsCe4NQfP7mG
29xKYABAfK+/5GkYUlk2H7MCIQDgOw1ygUSKWWqFB5iA1iFGtGCnPP1Mw+aCOerA
4nVHbQ==
-----END CERTIFICATE-----
)";
constexpr const char* kKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgwRUllzTGHfUghcsc
4lcsKaYeblpeRPNMbppG2QnVlXmhRANCAAR2tAKHZxZSR6YrUZQBHcbKP9R+cH4U
slGbwYCy1OXz5okRXXVkgn0XGc35JBXA+t5hEe92anLqAkx6S9hNkYKf
-----END PRIVATE KEY-----
)";

SSL_CTX* TlsContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* certificate = BIO_new_mem_buf(kCertificate, -1);
    BIO* key = BIO_new_mem_buf(kKey, -1);
    X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    const bool ok = context && x509 && pkey && SSL_CTX_use_certificate(context, x509) == 1 &&
                    SSL_CTX_use_PrivateKey(context, pkey) == 1;
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(certificate);
    BIO_free(key);
    if (!ok) {
        SSL_CTX_free(context);
        throw std::runtime_error("raw server cannot set up TLS");
    }
    return context;
}

// One client's connection, in the clear or over TLS.
struct Connection {
    int fd;
    SSL* ssl = nullptr;

    ~Connection() {
        if (ssl) SSL_free(ssl);
    }
    ssize_t Receive(char* buffer, std::size_t size) const {
        if (!ssl) return recv(fd, buffer, size, 0);
        const int n = SSL_read(ssl, buffer, static_cast<int>(size));
        return n > 0 ? n : -1;
    }
    bool SendAll(const std::string& bytes) const {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ssl ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                  : send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

}  // namespace

RawServer::RawServer(Reply reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(wake_) != 0)
        throw std::runtime_error("raw server cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    if (reply_.tls) {
        tls_ = TlsContext();
        // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that
        // leaves must not end the test.
        std::signal(SIGPIPE, SIG_IGN);
    }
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
    if (write(wake_[1], &stop, 1) != 1) std::terminate();
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
    SSL_CTX_free(tls_);
}

void RawServer::Serve(int client) const {
    Connection connection{client};
    if (tls_) {
        // A client that never finishes its handshake must not hold the server.
        const timeval limit{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connection.ssl = SSL_new(tls_);
        SSL_set_fd(connection.ssl, client);
        if (SSL_accept(connection.ssl) != 1) {
            ERR_clear_error();
            return;  // as a TLS server does with a client that speaks no TLS
        }
    }
    // The request: everything up to its empty line.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !(reply_.early && !request.empty())) {
        if (!tls_ && !WaitReadable(client, wake_[0], 5000)) return;
        const ssize_t n = connection.Receive(buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (!connection.SendAll(reply_.head)) return;
    for (int i = 0; i < reply_.repeat; ++i)
        if (!connection.SendAll(reply_.piece)) return;
    if (reply_.holdOpen)
        while (WaitReadable(client, wake_[0], -1) && connection.Receive(buffer, sizeof buffer) > 0) {
        }
}
