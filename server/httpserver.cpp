/*
 * Serves HTTP over TCP from a pool of threads that share one event loop, until SIGINT or SIGTERM.
 * Serve opens its own listening socket and ServeSocket adopts one that is already listening; both
 * end in Run, which starts the Listener and handles the signals. The Listener turns accepted
 * sockets into Sessions, and a Session reads a request, gets its reply from Answer, writes it and
 * then waits for another or closes. The Listener counts a connection up before its Session exists,
 * the Session's destructor counts it down, and the stop waits for that count to reach zero.
 */
#include "server/httpserver.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "server/quoteservice.h"
#include "server/serverlimits.h"

namespace sample {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using namespace limits;

constexpr const char* kPlainText = "text/plain; charset=utf-8";

// "127.0.0.1:40312" or "[::1]:40312".
std::string PeerOf(const tcp::socket& socket) {
    error_code ec;
    // The client may be gone already; with an error_code the call then reports it instead of
    // throwing.
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return "(unknown peer)";
    const std::string address = peer.address().to_string();
    return (peer.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(peer.port());
}

// Beast's string_view is Boost's own in some releases, the standard one in
// others.
template <class View>
std::string_view Std(View view) {
    return {view.data(), view.size()};
}

// The parser's errors share one category with end_of_stream, partial_message and the two limits,
// so this is true for those too. OnRequest has to test for them first.
bool IsParseError(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category();
}

// One connection, on its own strand: requests one after another, each within
// its deadline, until the client closes, a deadline passes or an error reply
// closes it.
class Session : public std::enable_shared_from_this<Session> {
public:
    // peer_ is read from stream_, so stream_ must stay declared before it. The name is kept
    // because a closed socket can no longer tell it. The connection is already counted in open_ at
    // this point.
    Session(tcp::socket socket, std::atomic<std::size_t>& open, const std::atomic<bool>& stopping)
        : stream_(std::move(socket)), peer_(PeerOf(stream_.socket())), open_(open), stopping_(stopping) {}
    // Runs when the last pending handler lets go of the session, which can be later than Close.
    ~Session() { --open_; }

    void Start() {
        // The caller is on the listener's strand, so the first read is moved to the connection's
        // own. The handlers' shared pointers are what keep the session alive.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
    }

private:
    // The request's time runs from now: from the accept, or from its first
    // byte after a kept-alive pause.
    void ReadRequest() {
        // A parser reads one message only, so each request gets a new one. buffer_ is kept, since
        // it may already hold the start of this request.
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxBodyBytes);
        // Set once for the whole read, so a client that sends its bytes slowly gains no extra
        // time.
        stream_.expires_after(kWholeRequest);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->OnRequest(ec); });
    }

    // After a reply: a request already in the buffer starts at once, else
    // the connection waits for a first byte up to the idle time (none while
    // the server stops).
    void WaitForNextRequest() {
        if (buffer_.size() > 0) return ReadRequest();
        if (stopping_) return Close();
        // The buffer is empty here, so a connection that only waits gives its memory back.
        buffer_.shrink_to_fit();
        stream_.expires_after(kKeepAliveIdle);
        // Read without the parser, so that the idle time and the request time stay separate
        // deadlines. The committed bytes are the first ones ReadRequest parses.
        stream_.async_read_some(buffer_.prepare(512), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->buffer_.commit(n);
            if (ec) return self->Close();  // idle for too long, or closed by the client
            self->ReadRequest();
        });
    }

    void OnRequest(error_code ec) {
        if (!ec) return Handle();
        // Separates a connection lost in the middle of a request, which is logged below, from one
        // lost before any byte of it, which is not.
        const bool started = parser_->got_some() || buffer_.size() > 0;
        // The stream closes its socket when the deadline passes, so no reply could be sent any
        // more.
        if (ec == beast::error::timeout) {
            Log("no whole request within " + std::to_string(kWholeRequest.count()) + " s");
            return Close();
        }
        if (ec == http::error::header_limit)
            return Refuse(431, "Request header fields too large: the header block passes " +
                                   std::to_string(kMaxHeaderBytes / 1024) + " KiB.\n",
                          "header block over " + std::to_string(kMaxHeaderBytes / 1024) + " KiB");
        if (ec == http::error::body_limit)
            return Refuse(413, "Payload too large: a request to this server carries no body.\n", "request with a body");
        // The client closed between messages. That is the normal end of a kept-alive connection,
        // so it is logged only if no request ever came.
        if (ec == http::error::end_of_stream) {
            if (requests_ == 0) Log("closed by the client without a request");
            return Close();
        }
        if (ec == http::error::partial_message) {
            Log("closed by the client before a whole request");
            return Close();
        }
        if (IsParseError(ec)) {
            // These three errors concern the first line of the request; the others are reported as
            // header errors with the parser's own message.
            const bool requestLine =
                ec == http::error::bad_method || ec == http::error::bad_target || ec == http::error::bad_version;
            return Refuse(400,
                          requestLine ? "Bad request: malformed request line (expected METHOD SP TARGET SP "
                                        "HTTP/1.0 or HTTP/1.1, ending in CR LF).\n"
                                      : "Bad request: malformed header (" + ec.message() + ").\n",
                          "malformed request: " + ec.message());
        }
        if (started) Log("connection lost before a whole request: " + ec.message());
        Close();
    }

    void Handle() {
        ++requests_;
        const auto& request = parser_->get();
        // Set before the checks, so that a refusal is logged with the request it answers.
        request_ = std::string(Std(request.method_string())) + " " + std::string(Std(request.target()));
        // Counts header lines, so a name sent twice counts twice.
        const auto fields = static_cast<std::size_t>(std::distance(request.begin(), request.end()));
        if (fields > kMaxHeaderFields)
            return Refuse(431, "Request header fields too large: more than " + std::to_string(kMaxHeaderFields) +
                                   " header fields.\n");
        const http::verb method = request.method();
        // Beast knows methods by their exact spelling: "get" ends here with 400, while "POST" is
        // known and gets the 405 below.
        if (method == http::verb::unknown)
            return Refuse(400, "Bad request: unknown method (methods are case-sensitive; this server answers GET "
                               "and HEAD).\n");
        if (method != http::verb::get && method != http::verb::head)
            return Refuse(405, "Method not allowed: this server answers GET and HEAD.\n");

        Reply answer = Answer(Std(request.target()));
        // requests_ already includes this request: with a limit of 3, the third reply has 3 < 3
        // false and closes the connection.
        const bool keepAlive = request.keep_alive() && requests_ < kRequestsPerConnection && !stopping_;
        auto& reply = reply_.emplace(static_cast<http::status>(answer.status), request.version());
        reply.set(http::field::content_type, answer.contentType);
        // Taken before the body is moved away. A HEAD reply leaves the body empty but still states
        // the length a GET would have.
        const std::size_t length = answer.body.size();
        if (method == http::verb::get) reply.body() = std::move(answer.body);
        reply.content_length(length);
        reply.keep_alive(keepAlive);
        Log(request_ + " -> " + std::to_string(answer.status) + " (" + std::to_string(length) + " bytes)");
        Send(keepAlive);
    }

    // An error reply; the connection closes after it. `why` goes into the log
    // when no request was read.
    void Refuse(int status, const std::string& text, const std::string& why = {}) {
        // 11 is HTTP/1.1 in Beast's notation. It is fixed because the request may have failed
        // before its version was read.
        auto& reply = reply_.emplace(static_cast<http::status>(status), 11);
        reply.set(http::field::content_type, kPlainText);
        if (status == 405) reply.set(http::field::allow, "GET, HEAD");
        reply.body() = text;
        // Works out Content-Length from the body, so the body has to be set first.
        reply.prepare_payload();
        reply.keep_alive(false);
        Log((request_.empty() ? "- " + why : request_) + " -> " + std::to_string(status) + " (" +
            std::to_string(text.size()) + " bytes)");
        Send(false);
    }

    void Send(bool keepAlive) {
        stream_.expires_after(kWholeReply);
        // The write refers to *reply_ until it completes, which is why the reply is a member and
        // is released only in the handler.
        http::async_write(stream_, *reply_, [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
            self->reply_.reset();
            // Otherwise a later request that fails to parse would be logged under this one's
            // method and target.
            self->request_.clear();
            if (ec) {
                self->Log("reply not taken: " + ec.message());
                return self->Close();
            }
            if (keepAlive) return self->WaitForNextRequest();
            // Also reached after a normal reply that ends the connection, not only after a
            // refusal.
            self->Linger();
        });
    }

    // Closes the sending side, then reads and drops what the client still
    // sends (within bounds) so that it reads the reply rather than a reset.
    void Linger() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        buffer_.clear();
        // One deadline for all the reads in Drop, which does not renew it.
        stream_.expires_after(kLingerAfterError);
        Drop();
    }

    void Drop() {
        // The bytes are not committed, so the buffer stays empty and the same space is written
        // over each time. The client's close, the deadline or too many bytes ends the loop.
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->lingered_ += n;
            if (ec || self->lingered_ > kLingerBytes) return self->Close();
            self->Drop();
        });
    }

    void Close() {
        // Errors are ignored because the client or a passed deadline may have closed the
        // connection first. No new operation follows, so the session ends with the current
        // handler.
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    void Log(const std::string& what) const { std::fprintf(stderr, "%s %s\n", peer_.c_str(), what.c_str()); }

    beast::tcp_stream stream_;
    const std::string peer_;
    std::atomic<std::size_t>& open_;
    const std::atomic<bool>& stopping_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::response<http::string_body>> reply_;
    std::string request_;  // "METHOD target" of the request being answered
    std::size_t requests_ = 0;
    std::size_t lingered_ = 0;
};

// Accepts connections while fewer than the limit are open; one beyond it is
// closed at once.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& context, tcp::acceptor acceptor, std::size_t maxConnections,
             std::atomic<std::size_t>& open, const std::atomic<bool>& stopping)
        : context_(context),
          strand_(net::make_strand(context)),
          acceptor_(std::move(acceptor)),
          retry_(context),
          max_(maxConnections),
          open_(open),
          stopping_(stopping) {
        error_code ignored;
        acceptor_.non_blocking(true, ignored);  // for the accepts without waiting below
    }

    void Accept() {
        // The new socket gets a strand of its own, while the handler runs on the listener's. One
        // accept is pending at a time.
        acceptor_.async_accept(net::make_strand(context_),
                               net::bind_executor(strand_, [self = shared_from_this()](error_code ec, tcp::socket s) {
                                   self->OnAccept(ec, std::move(s));
                               }));
    }

    // Safe from any thread: the acceptor is only touched on its strand.
    void Stop() {
        // Closing ends a pending accept and the cancel ends a pending retry. If the retry has
        // already fired, its Accept fails on the closed acceptor and OnAccept returns.
        net::dispatch(strand_, [self = shared_from_this()] {
            error_code ignored;
            self->acceptor_.close(ignored);
            self->retry_.cancel();
        });
    }

private:
    void OnAccept(error_code ec, tcp::socket socket) {
        // An accept that succeeded just before the close arrives without an error, so the acceptor
        // itself is checked too; the socket is then closed by its destructor.
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;  // stopped
        if (ec) {
            // Out of file descriptors or memory: try again shortly rather
            // than spin.
            std::fprintf(stderr, "accept failed: %s\n", ec.message().c_str());
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait(net::bind_executor(strand_, [self = shared_from_this()](error_code waited) {
                if (!waited) self->Accept();
            }));
            return;
        }
        Take(std::move(socket));
        // Takes the connections already waiting too (a bounded number, so
        // that the sessions get their turn), so that a burst of them is
        // served or refused at once rather than one per turn of the loop.
        for (int i = 0; i < 64; ++i) {
            tcp::socket next(net::make_strand(context_));
            acceptor_.accept(next, ec);
            // Usually the queue is empty, which a non-blocking accept reports as an error. A real
            // failure shows up again in the Accept below and is logged there.
            if (ec) break;
            Take(std::move(next));
        }
        Accept();
    }

    void Take(tcp::socket socket) {
        // The test and the increment are separate steps, but only this strand counts up and other
        // threads only count down, so the limit is not passed.
        if (open_ >= max_) {
            std::fprintf(stderr, "%s refused: %zu connections open\n", PeerOf(socket).c_str(), max_);
            error_code ignored;
            socket.close(ignored);
        } else {
            // Counted before the session starts: it may end on another thread at once, and its
            // destructor would otherwise take the count below zero.
            ++open_;
            std::make_shared<Session>(std::move(socket), open_, stopping_)->Start();
        }
    }

    net::io_context& context_;
    net::strand<net::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    const std::size_t max_;
    std::atomic<std::size_t>& open_;
    const std::atomic<bool>& stopping_;
};

// Serves on `acceptor` until a signal, as httpserver.h says; `where` names it
// in the first log line.
int Run(net::io_context& context, tcp::acceptor acceptor, const std::string& where, std::size_t maxConnections) {
    // Both outlive the event loop, whose leftover sessions count down at its end.
    std::atomic<std::size_t> open{0};
    std::atomic<bool> stopping{false};
    std::fprintf(stderr, "tolvik-quote-server: sample data on %s\n", where.c_str());

    auto listener = std::make_shared<Listener>(context, std::move(acceptor), maxConnections, open, stopping);
    listener->Accept();
    // Sent once the first accept is pending. Without a service manager that asked for it, the call
    // does nothing.
    sd_notify(0, "READY=1");

    // The stop's handlers take turns on one strand.
    const auto control = net::make_strand(context);
    // The set and the timer are built on the strand, so their handlers run there without being
    // bound to it.
    net::signal_set signals(control, SIGINT, SIGTERM);
    net::steady_timer drained(control);
    // Looks every few milliseconds whether the last accepted connection is done.
    std::function<void()> endWhenDrained = [&] {
        // The second wait for a signal would keep the event loop busy for ever; cancelling it lets
        // run() return once no other work is left.
        if (open == 0) {
            signals.cancel();
            return;
        }
        drained.expires_after(std::chrono::milliseconds(10));
        drained.async_wait([&](error_code ec) {
            if (!ec) endWhenDrained();
        });
    };
    signals.async_wait([&](error_code ec, int) {
        if (ec) return;
        sd_notify(0, "STOPPING=1");
        // Sessions read this before they wait for another request and when they choose keep-alive.
        // One that is already idle is not woken: it ends at its idle deadline, or after one more
        // reply.
        stopping = true;
        listener->Stop();
        // A second signal stops the event loop without waiting for open connections.
        signals.async_wait([&](error_code again, int) {
            if (!again) context.stop();
        });
        endWhenDrained();
    });
    std::vector<std::thread> threads;
    // This thread runs the loop as well, so the count starts at 1: with kThreads at 4, three are
    // started here.
    for (unsigned i = 1; i < kThreads; ++i) threads.emplace_back([&] { context.run(); });
    context.run();
    for (auto& t : threads) t.join();
    return 0;
}

// "http://127.0.0.1:8407/t" or "http://[::1]:8407/t".
std::string PageAddress(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return "http://" + (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
           std::to_string(endpoint.port()) + "/t";
}

}  // namespace

int Serve(const std::string& host, int port, std::size_t maxConnections) {
    net::io_context context(static_cast<int>(kThreads));
    tcp::acceptor acceptor(context);
    error_code ec;
    tcp::endpoint endpoint;
    // An address in numbers needs no lookup. For a name this sets ec, and the resolver's own
    // result then replaces it.
    const auto address = net::ip::make_address(host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(context);
        const auto found = resolver.resolve(host, std::to_string(port), ec);
        if (!ec && !found.empty()) endpoint = *found.begin();
    }
    // Each step runs only if those before it succeeded, so the message below reports the first
    // failure.
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT; it
    // has to be set before bind.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(kListenBacklog, ec);
    if (ec) {
        std::fprintf(stderr, "cannot listen on %s:%d: %s\n", host.c_str(), port, ec.message().c_str());
        return 1;
    }
    return Run(context, std::move(acceptor), PageAddress(endpoint), maxConnections);
}

int ServeSocket(int listening, std::size_t maxConnections) {
    net::io_context context(static_cast<int>(kThreads));
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // The acceptor must be told the address family, and the socket itself is asked for it. If this
    // fails, the descriptor stays with the caller.
    if (getsockname(listening, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
        std::fprintf(stderr, "cannot listen on the socket from systemd: it is no TCP socket over IPv4 or IPv6\n");
        return 1;
    }
    tcp::acceptor acceptor(context);
    error_code ec;
    // From here the acceptor owns the descriptor and closes it. The socket is already bound and
    // listening, so neither step is repeated.
    acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), listening, ec);
    // Asked only if the assign succeeded, so the one check below covers both calls.
    const tcp::endpoint endpoint = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
    if (ec) {
        std::fprintf(stderr, "cannot listen on the socket from systemd: %s\n", ec.message().c_str());
        return 1;
    }
    return Run(context, std::move(acceptor), PageAddress(endpoint) + " (socket from systemd)", maxConnections);
}

}  // namespace sample
