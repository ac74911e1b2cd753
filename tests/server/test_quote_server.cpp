// The sample quote server as the run command starts it (its own process on
// loopback, stopped by a signal) and as systemd does (a socket handed over).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/encoding/codepage.h"
#include "support/test_server.h"

// The tests pass this on to the server, once unchanged and once with the variables that systemd
// sets replaced.
extern char** environ;

namespace {

// Owns one server process. The destructor stops a server that is still running, so a test that
// ends early on a failed assertion leaves no process behind.
class QuoteServerProcess {
public:
    // With a log path, the server's standard error goes to that file.
    explicit QuoteServerProcess(int port, const std::string& log = {}) {
        const std::string portText = std::to_string(port);
        // posix_spawn takes pointers to non-const characters but doesn't change them. portText has
        // to live until the call has returned.
        char* const argv[] = {const_cast<char*>(TOLVIK_QUOTE_SERVER), const_cast<char*>("--port"),
                              const_cast<char*>(portText.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 is standard error. The file is emptied first, so a log holds just this run.
        if (!log.empty()) posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // On failure the pid is set to -1, which makes Started() false and keeps the destructor
        // from sending a signal.
        if (posix_spawn(&pid_, TOLVIK_QUOTE_SERVER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~QuoteServerProcess() {
        if (pid_ > 0) Stop();
    }
    // SIGTERM, then its exit status.
    int Stop() {
        // Call this only while pid_ is positive: kill with -1 would signal every process that the
        // user may signal.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Once waited for, the pid may be given to another process, so it is forgotten here and
        // the destructor sends nothing.
        pid_ = -1;
        // Gives -1 when a signal ended the process, so a result of 0 shows that the server handled
        // SIGTERM and left by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Started() const { return pid_ > 0; }
    // A line of /proc/<pid>/status such as VmRSS or VmHWM (the peak), in MiB.
    double MemoryMiB(const std::string& key) const {
        // The entry exists only while the process does, so ask before Stop().
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        // The number is read past leading blanks and stops before the unit. The kernel counts in
        // kB, so 20480 becomes 20 MiB.
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// What the server's resident memory stays below, through every test.
constexpr double kMemoryBoundMiB = 64;

// Spawning returns before the server listens, so a refused connection is tried again, 200 times
// with pauses of 25 ms, about 5 s in all. Any HTTP reply ends the loop, an error status included,
// and the last try hands its error to the caller.
httplib::Result GetWhenUp(httplib::Client& client, const std::string& target) {
    for (int i = 0; i < 200; ++i) {
        if (auto result = client.Get(target)) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return client.Get(target);
}

}  // namespace

TEST(QuoteServer, ServesPagesAnswersBadRequestsAndStopsOnSignal) {
    // The port is free at this moment and is then passed to the server to bind.
    const int port = ClosedPort();
    QuoteServerProcess server(port);
    ASSERT_TRUE(server.Started());
    httplib::Client client("127.0.0.1", port);

    // Only the first request needs the retries. After it the server is known to accept, so the
    // later ones ask directly.
    const auto page = GetWhenUp(client, "/t?s=6758&&a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008&&g=d&&q=t&&y=0&&z=6758&&x=.csv");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=Shift_JIS");
    // The page is sent in Shift_JIS and has to be converted before it is compared with the UTF-8
    // texts here.
    const std::string text = tolvik::AnsiToUtf8(page->body);
    EXPECT_NE(text.find("<th><small>出来高</small></th>"), std::string::npos);
    EXPECT_NE(text.find("<td><small>2008年5月20日</small></td>"), std::string::npos);
    EXPECT_NE(text.find("サンプルデータ"), std::string::npos) << "plainly labelled as sample data";

    // Code 0 still gets a page, just without table headings.
    const auto none = client.Get("/t?s=0&a=3&b=11&c=2008&d=5&e=20&f=2008");
    ASSERT_TRUE(none);
    EXPECT_EQ(tolvik::AnsiToUtf8(none->body).find("<th>"), std::string::npos) << "no price table for code 0";

    const auto bad = client.Get("/t?s=6758&a=2&b=30&c=2008&d=5&e=20&f=2008");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << "30 February is no date";
    EXPECT_NE(bad->body.find("Bad request"), std::string::npos);

    // Stopping explicitly, instead of leaving it to the destructor, makes the exit status part of
    // the test.
    EXPECT_EQ(server.Stop(), 0);
}

TEST(QuoteServer, RefusesDateWindowsBeyondTenYearsOrOutsideTheYears1900To2100) {
    const int port = ClosedPort();
    QuoteServerProcess server(port);
    ASSERT_TRUE(server.Started());
    httplib::Client client("127.0.0.1", port);
    ASSERT_TRUE(GetWhenUp(client, "/t?s=0&a=1&b=1&c=2008&d=1&e=2&f=2008"));
    struct Case {
        const char* name;
        const char* window;  // a, b, c, d, e, f
        int status;
        // Text that the reply must contain. For a good window it is the date of a row: 1 January
        // 2000 was a Saturday, so the first weekday is the 3rd, and 31 December 2100 is a Friday
        // and has a row itself.
        const char* says;
    } const cases[] = {
        {"Exactly ten years", "a=1&b=1&c=2000&d=1&e=1&f=2010", 200, "2000年1月3日"},
        {"Ten years and a day", "a=1&b=1&c=2000&d=1&e=2&f=2010", 400, "at most 10 years"},
        {"The whole range the server knows", "a=1&b=1&c=1900&d=12&e=31&f=9999", 400, "1900 to 2100"},
        {"A year after 2100", "a=12&b=1&c=2100&d=1&e=5&f=2101", 400, "1900 to 2100"},
        {"A year before 1900", "a=12&b=1&c=1899&d=1&e=5&f=1900", 400, "1900 to 2100"},
        {"The last days of 2100", "a=12&b=1&c=2100&d=12&e=31&f=2100", 200, "2100年12月31日"},
        {"The end a day before the start", "a=1&b=5&c=2008&d=1&e=4&f=2008", 400, "before the start date"},
        {"The end a year before the start", "a=1&b=5&c=2008&d=1&e=5&f=2007", 400, "before the start date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = client.Get(std::string("/t?s=6758&") + c.window);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // Error replies are searched as they came, pages after conversion.
        const std::string body = c.status == 200 ? tolvik::AnsiToUtf8(reply->body) : reply->body;
        EXPECT_NE(body.find(c.says), std::string::npos);
        EXPECT_LT(reply->body.size(), 2u << 20) << "a page of ten years stays small";
        if (c.status == 400) {
            // The first newline must also be the last byte. A body of 40 bytes, for example, has
            // to have it at index 39 and nowhere before.
            EXPECT_EQ(reply->body.find('\n'), reply->body.size() - 1) << "one line: " << body;
        }
    }
    // Here both dates lie out of range, once below and once above, and the two texts must be the
    // same.
    const auto before = client.Get("/t?s=6758&a=1&b=1&c=1899&d=1&e=2&f=1899");
    const auto after = client.Get("/t?s=6758&a=1&b=1&c=2101&d=1&e=2&f=2101");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->body, after->body) << "every year out of range gets the same explanation";
}

namespace {

// Opens a plain blocking connection on loopback, so that tests can send bytes no HTTP client
// would. Returns -1 on failure. The caller closes the descriptor.
int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

}  // namespace

TEST(QuoteServer, SlowClientsAreCutOffAtTheirDeadlineAndHoldNobodyUp) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const int port = ClosedPort();
    QuoteServerProcess server(port);
    ASSERT_TRUE(server.Started());
    httplib::Client client("127.0.0.1", port);
    const std::string target = "/t?s=6758&a=3&b=11&c=2008&d=5&e=20&f=2008";
    ASSERT_TRUE(GetWhenUp(client, target));

    // More slow connections than httplib has threads by default: eight that
    // send nothing, eight that send their request a byte every 400 ms, and
    // one kept alive after a whole request that then sends nothing.
    struct Slow {
        // One slow connection with the window in which its end is expected. Both bounds count from
        // the common start, not from its own connect.
        int fd;
        bool trickles;
        milliseconds earliest, latest;  // when the server must close it
        Clock::duration closedAfter{};
        bool closed = false;
    };
    // Taken before the first connect, so a measured time can be a little longer than the server's
    // own, but not shorter.
    const auto start = Clock::now();
    std::vector<Slow> slow;
    // The first eight stay silent and the others trickle. The window is wide because the watcher
    // looks only every 400 ms and so notices a close late.
    for (int i = 0; i < 16; ++i) slow.push_back({ConnectTo(port), i >= 8, milliseconds(4500), milliseconds(7500)});
    // This one sends a whole request and falls silent after the reply, so the shorter limit for an
    // idle connection applies, not the one for an unfinished request.
    Slow idle{ConnectTo(port), false, milliseconds(1500), milliseconds(4000)};
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(idle.fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    slow.push_back(idle);
    // Checked before the thread starts. A fatal failure after that would leave the function with
    // the thread still joinable, which ends the program.
    for (const Slow& s : slow) ASSERT_GE(s.fd, 0);

    // Only this thread touches the connections until it is joined. Each round reads what has
    // arrived, notes closed connections and sends one byte on every trickling one.
    std::thread watcher([&] {
        std::vector<char> buffer(1 << 16);
        // The request has 75 bytes, so at one byte every 400 ms it would take 30 s. It is never
        // complete within the 10 s that the loop may run.
        for (std::size_t sent = 0; Clock::now() - start < std::chrono::seconds(10); ++sent) {
            bool open = false;
            for (Slow& s : slow) {
                if (s.closed) continue;
                pollfd fd{s.fd, POLLIN, 0};
                // Polling without waiting lets one round look at all connections. The inner loop
                // reads the idle connection's page away, so that the end of the stream behind it
                // becomes visible.
                while (poll(&fd, 1, 0) > 0 && !s.closed) {
                    if (recv(s.fd, buffer.data(), buffer.size(), 0) <= 0) {
                        s.closed = true;
                        s.closedAfter = Clock::now() - start;
                    }
                }
                // MSG_NOSIGNAL turns a write to a connection closed in the meantime into an error.
                // Otherwise SIGPIPE would end the test program.
                if (!s.closed && s.trickles) send(s.fd, &request[sent % request.size()], 1, MSG_NOSIGNAL);
                open = open || !s.closed;
            }
            if (!open) break;
            std::this_thread::sleep_for(milliseconds(400));
        }
    });

    // Meanwhile every other client is answered at once.
    for (int i = 0; i < 20; ++i) {
        // A new client each time means a new connection, which would have to queue if slow ones
        // took up every thread.
        httplib::Client other("127.0.0.1", port);
        const auto asked = Clock::now();
        const auto reply = other.Get(target);
        EXPECT_TRUE(reply && reply->status == 200) << "request " << i << " got no page";
        // The bound lies well below the 4.5 s before which no unfinished request is cut off, so a
        // client that had to wait for one of those would exceed it.
        EXPECT_LT(Clock::now() - asked, milliseconds(1500)) << "request " << i << " waited for the slow clients";
        std::this_thread::sleep_for(milliseconds(100));
    }
    // The times below were written by the watcher, so it must have ended before they are read.
    watcher.join();
    for (std::size_t i = 0; i < slow.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(slow[i].closed);
        EXPECT_GE(slow[i].closedAfter, slow[i].earliest);
        EXPECT_LE(slow[i].closedAfter, slow[i].latest);
        close(slow[i].fd);
    }
    // VmHWM is the peak, so it also covers the moment when all slow connections were open.
    EXPECT_LT(server.MemoryMiB("VmHWM"), kMemoryBoundMiB);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads what arrives for `time`; false once the server has closed.
bool ReadFor(int fd, milliseconds time, std::string& data) {
    // Whatever arrives is appended to data, also when the function then reports the close.
    const auto until = Clock::now() + time;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        // The timeout is clamped because a negative one would make poll wait without end. With a
        // time of zero the call takes what is already there and returns.
        if (poll(&ready, 1, static_cast<int>(std::max<long long>(0, left))) > 0) {
            char buffer[1 << 16];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // An error such as a reset counts as closed, just like an orderly end.
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (left <= 0) {
            return true;
        }
    }
}

bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // send may take just a part, so the rest is offered again. A send timeout on the socket
        // also ends up here as failure.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The status of each whole reply in `data`, in order; false when bytes are
// left after the last whole one.
bool Replies(const std::string& data, std::vector<int>& statuses) {
    // Walks from reply to reply by the length each head states. Empty data is valid and gives no
    // status.
    statuses.clear();
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t headEnd = data.find("\r\n\r\n", at);
        if (headEnd == std::string::npos || data.compare(at, 7, "HTTP/1.") != 0) return false;
        const std::string head = data.substr(at, headEnd - at);
        // The status starts at index 9: eight characters of "HTTP/1.1" and a blank. atoi stops at
        // the blank after it.
        statuses.push_back(std::atoi(head.c_str() + 9));
        // The searched text is 18 characters long, hence the offset below. With the head ending at
        // 100 and a length of 20, the next reply starts at 124. A head without this line counts as
        // having no body.
        const std::size_t length = head.find("\r\nContent-Length: ");
        at = headEnd + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 18)));
        // The body hasn't arrived in full. Its status is already in the list by now, so callers
        // have to look at the returned value first.
        if (at > data.size()) return false;
    }
    return true;
}

// Bytes a client sends after a pause.
struct Piece {
    // Counted from the end of the previous piece, or from connecting for the first one.
    milliseconds after;
    std::string bytes;
};

struct Outcome {
    std::string received;
    bool closed = false;         // by the server
    milliseconds closedAfter{};  // from connecting
    // The server's log names a connection by this port, which is how a test finds the line that
    // belongs to a client.
    int localPort = 0;
};

// Sends the pieces, reading all the while, then reads on until the server
// closes, `replies` whole replies have come (when `untilClosed` is false) or
// 9 s have passed since connecting.
Outcome RunClient(int port, const std::vector<Piece>& pieces, std::size_t replies, bool untilClosed) {
    Outcome out;
    const auto start = Clock::now();
    const int fd = ConnectTo(port);
    // An outcome with port 0 and no text stands for a connection that failed.
    if (fd < 0) return out;
    // A server that stops reading would let a large send block for ever. After 3 s without
    // progress it fails instead.
    const timeval sendTimeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // The kernel picked the local port during connect, so it has to be asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    out.localPort = ntohs(local.sin_port);
    bool open = true;
    for (const Piece& piece : pieces) {
        // The pause is spent reading, so replies are collected and a close is noticed while the
        // client waits.
        open = ReadFor(fd, piece.after, out.received);
        // When sending fails, open may still be true. The loop below then reads the reply that the
        // server sent before it stopped listening.
        if (!open || !SendAll(fd, piece.bytes)) break;  // closed by the server
    }
    std::vector<int> statuses;
    // The 9 s lie beyond the latest expected close of 6 s, so a server that doesn't close is
    // reported as such and can't hang the test.
    while (open && Clock::now() - start < std::chrono::seconds(9)) {
        // Without this check a connection that the server rightly keeps open would be read until
        // the 9 s are over.
        if (!untilClosed && Replies(out.received, statuses) && statuses.size() >= replies) break;
        open = ReadFor(fd, milliseconds(50), out.received);
    }
    if (!open) {
        while (ReadFor(fd, milliseconds(0), out.received)) {
        }
        out.closed = true;
        out.closedAfter = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }
    close(fd);
    return out;
}

// A file that can't be opened gives an empty text, so a missing log shows up as a missing line.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The pid separates test programs that run at the same time, the name separates the tests of one
// program.
std::string LogFile(const char* name) {
    return testing::TempDir() + "/tolvik-quote-server-" + std::to_string(getpid()) + "-" + name + ".log";
}

}  // namespace

TEST(QuoteServer, HostileClientsGetWhatTheLimitsPromise) {
    const int port = ClosedPort();
    const std::string log = LogFile("hostile");
    QuoteServerProcess server(port, log);
    ASSERT_TRUE(server.Started());
    {
        httplib::Client client("127.0.0.1", port);
        ASSERT_TRUE(GetWhenUp(client, "/t?s=0&a=1&b=1&c=2008&d=1&e=2&f=2008"));
    }

    const std::string query = "/t?s=6758&a=3&b=11&c=2008&d=5&e=20&f=2008";
    const std::string request = "GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string moreLines = "Host: 127.0.0.1\r\nAccept: */*\r\nUser-Agent: x\r\n\r\n";
    // One byte every 250 ms makes 75 bytes take almost 19 s, far beyond the deadline of 5 s.
    std::vector<Piece> trickle;
    for (const char c : request) trickle.push_back({milliseconds(250), std::string(1, c)});
    // The second request begins after 1.5 s and then comes in pieces of (75 + 7) / 8 = 10 bytes,
    // eight of them 500 ms apart. It is complete after 4 s, within the 5 s for one request, but
    // about 5.5 s after connecting. It succeeds only if the deadline starts anew for each request.
    std::vector<Piece> keptAliveThenTrickled = {{milliseconds(0), request}, {milliseconds(1500), request.substr(0, 1)}};
    for (std::size_t at = 1; at < request.size(); at += (request.size() + 7) / 8)
        keptAliveThenTrickled.push_back({milliseconds(500), request.substr(at, (request.size() + 7) / 8)});
    // Each of the 2000 ranges asks for the whole page. A server that answered them one by one
    // would send the page 2000 times, which the size check below would show.
    std::string ranges = "bytes=0-";
    for (int i = 1; i < 2000; ++i) ranges += ",0-";
    // At 14 bytes a line this comes to 14 MB. The refusal has to arrive within a second, long
    // before all of it would be needed.
    std::string manyLines = "GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 1000000; ++i) manyLines += "X-A: 1234567\r\n";
    // With the Host line these are 101 fields, each of them tiny, so the count and not the size
    // leads to the refusal.
    std::string manyFields = "GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 1; i <= 100; ++i) manyFields += "X-" + std::to_string(i) + ": v\r\n";
    // The value alone is 65,536 bytes, so with the other lines the block is above 64 KiB.
    const std::string bigHeader = "GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                  std::string(64 * 1024, 'a') + "\r\n\r\n";

    // The deadline is 5 s. The lower bound catches a server that gives up early, the upper one
    // allows for scheduling.
    const milliseconds soon(1000), deadlineFrom(4500), deadlineBy(6000);
    const std::string cut = "no whole request within 5 s";
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        // An empty list means that the server closes without sending anything, not even an error
        // reply.
        std::vector<int> statuses;  // of the replies, in order
        bool serverCloses;          // else the client closes after the replies
        // Looked at only when the server is the one to close. Both count from connecting.
        milliseconds closedFrom, closedBy;
        std::string logSays;        // in the log line of this connection
    } const cases[] = {
        {"Connects and sends nothing", {}, {}, true, deadlineFrom, deadlineBy, cut},
        {"Trickles a request, a byte every 250 ms", trickle, {}, true, deadlineFrom, deadlineBy, cut},
        {"Silent for 3 s, then a whole request", {{milliseconds(3000), request}}, {200}, false, {}, {}, "-> 200"},
        {"Kept alive, 1.5 s pause, then a request trickled over 4 s", keptAliveThenTrickled, {200, 200}, false,
         {}, {}, "-> 200"},
        {"Two requests in one write", {{milliseconds(0), request + request}}, {200, 200}, false, {}, {}, "-> 200"},
        {"2,000 ranges of a ten-year page",
         {{milliseconds(0), "GET /t?s=6758&a=1&b=1&c=2000&d=12&e=31&f=2009 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " +
                                ranges + "\r\n\r\n"}},
         {200}, false, {}, {}, "-> 200"},
        {"1,000,000 header lines", {{milliseconds(0), manyLines + "\r\n"}}, {431}, true, {}, soon, "-> 431"},
        {"101 header fields", {{milliseconds(0), manyFields + "\r\n"}}, {431}, true, {}, soon, "-> 431"},
        {"A header block over 64 KiB", {{milliseconds(0), bigHeader}}, {431}, true, {}, soon, "-> 431"},
        {"Method BREW", {{milliseconds(0), "BREW " + query + " HTTP/1.1\r\n" + moreLines}}, {400}, true, {}, soon,
         "BREW"},
        {"Version HTTP/2.0", {{milliseconds(0), "GET " + query + " HTTP/2.0\r\n" + moreLines}}, {400}, true, {},
         soon, "-> 400"},
        {"Lowercase get", {{milliseconds(0), "get " + query + " HTTP/1.1\r\n" + moreLines}}, {400}, true, {}, soon,
         "-> 400"},
        {"Lines ending in LF only",
         {{milliseconds(0), "GET " + query + " HTTP/1.1\nHost: 127.0.0.1\nAccept: */*\nUser-Agent: x\n\n"}}, {400},
         true, {}, soon, "-> 400"},
        {"A NUL in the request line",
         {{milliseconds(0), "GET /t" + std::string(1, '\0') + "?s=1 HTTP/1.1\r\n" + moreLines}}, {400}, true, {},
         soon, "-> 400"},
    };

    // All clients run at the same time, so the test lasts as long as the slowest one, and none may
    // disturb another. Asking for std::launch::async matters: a deferred task would start only in
    // get(), one after the other.
    std::vector<std::future<Outcome>> running;
    for (const Case& c : cases)
        running.push_back(std::async(std::launch::async, [&port, &c] {
            return RunClient(port, c.pieces, c.statuses.size(), c.serverCloses);
        }));
    std::vector<Outcome> outcomes;
    for (auto& r : running) outcomes.push_back(r.get());
    // Read after every client has finished, so that the lines of all connections can be there.
    const std::string logText = ReadAll(log);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(c.name);
        std::vector<int> statuses;
        // A reply cut short or stray bytes behind the last one make this false.
        EXPECT_TRUE(Replies(o.received, statuses)) << "only whole replies";
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_LT(o.received.size(), 2u << 20) << "no reply larger than one page";
        if (c.serverCloses) {
            EXPECT_TRUE(o.closed) << "the server closes the connection";
            EXPECT_GE(o.closedAfter, c.closedFrom);
            EXPECT_LE(o.closedAfter, c.closedBy);
        }
        // The blank at the end keeps port 5000 from matching a line about port 50001.
        const std::string peer = "127.0.0.1:" + std::to_string(o.localPort) + " ";
        bool logged = false;
        // A fresh stream for each case, because the search reads it to its end.
        std::istringstream lines(logText);
        for (std::string line; std::getline(lines, line);)
            logged = logged || (line.rfind(peer, 0) == 0 && line.find(c.logSays) != std::string::npos);
        EXPECT_TRUE(logged) << "no log line of " << peer << "says " << c.logSays << "\n" << logText.substr(0, 4000);
    }
    EXPECT_LT(server.MemoryMiB("VmHWM"), kMemoryBoundMiB);
    EXPECT_EQ(server.Stop(), 0);
    std::remove(log.c_str());
}

TEST(QuoteServer, BeyondTheConnectionLimitANewConnectionIsClosedAtOnce) {
    // 1100 connections against a limit of 1024 leave 76 that must be refused.
    constexpr int kLimit = 1024, kOpened = 1100;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit to 2200 open files where the hard limit allows it, and never lowers
    // it. The server inherits it, so this has to come before the start.
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 2 * kOpened));
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(kOpened + 100)) << "this test needs more open files";

    const int port = ClosedPort();
    const std::string log = LogFile("limit");
    QuoteServerProcess server(port, log);
    ASSERT_TRUE(server.Started());
    const std::string target = "/t?s=6758&a=3&b=11&c=2008&d=5&e=20&f=2008";
    {
        httplib::Client client("127.0.0.1", port);
        ASSERT_TRUE(GetWhenUp(client, target));
    }
    // The first client would otherwise still count as open and take one of the 1024 places, and 77
    // connections would be refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server has seen that one closed

    const auto start = std::chrono::steady_clock::now();
    std::vector<int> fds;
    for (int i = 0; i < kOpened; ++i) fds.push_back(ConnectTo(port));
    for (const int fd : fds) ASSERT_GE(fd, 0);
    // Within a second, exactly the connections beyond the limit are closed.
    std::vector<bool> closed(fds.size(), false);
    // Looks at every connection again and again for the whole time, even once the expected number
    // is reached, so one closed too many is noticed as well. What was seen closed stays marked
    // from one call to the next, so the second call returns the total.
    const auto countClosed = [&](std::chrono::milliseconds within) {
        int count = 0;
        const auto until = std::chrono::steady_clock::now() + within;
        do {
            count = 0;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                pollfd fd{fds[i], POLLIN, 0};
                char byte;
                // Being readable isn't enough, since data would also do that. Only a failed or
                // empty read means closed.
                if (!closed[i] && poll(&fd, 1, 0) > 0 && recv(fds[i], &byte, 1, 0) <= 0) closed[i] = true;
                count += closed[i];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        return count;
    };
    EXPECT_EQ(countClosed(std::chrono::milliseconds(1000)), kOpened - kLimit);
    // Inside 4 s no connection can have reached its deadline of 5 s, so the 76 were closed because
    // of the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "measured before any deadline";
    // The others, silent, go at their deadline; then a client is served again.
    EXPECT_EQ(countClosed(std::chrono::milliseconds(5500)), kOpened);
    for (const int fd : fds) close(fd);
    httplib::Client client("127.0.0.1", port);
    // Asked without retries: the places must be free again by now.
    const auto reply = client.Get(target);
    EXPECT_TRUE(reply && reply->status == 200);
    EXPECT_NE(ReadAll(log).find("refused: 1024 connections open"), std::string::npos);
    EXPECT_LT(server.MemoryMiB("VmHWM"), kMemoryBoundMiB);
    EXPECT_EQ(server.Stop(), 0);
    std::remove(log.c_str());
}

// --- As systemd runs it: a socket handed over, readiness, a stop -----------
namespace {

// A datagram socket at a fresh path, where the server sends what it tells
// systemd ($NOTIFY_SOCKET).
class NotifySocket {
public:
    // The path depends on the pid alone, so a process can have just one of these at a time.
    NotifySocket() : path_("/tmp/tolvik-notify-" + std::to_string(getpid())) {
        // A file left at this path would make bind fail.
        unlink(path_.c_str());
        // Closed on exec, so the servers started later don't hold the receiving end themselves.
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is left over, so the path stays terminated.
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        close(fd_);
        unlink(path_.c_str());
    }
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }
    // The next message within `time`; empty when none came.
    std::string Next(milliseconds time) {
        pollfd ready{fd_, POLLIN, 0};
        // Waits for the first message alone. One recv takes exactly one datagram, so two messages
        // sent in quick succession come out of two calls.
        if (poll(&ready, 1, static_cast<int>(time.count())) <= 0) return {};
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

// A listening socket on a free loopback port, as a .socket unit makes one.
int ListeningSocket(int& port) {
    // Closed on exec, so a server gets just the copy that is put on descriptor 3.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so the kernel chooses a free one, which getsockname then
    // reports. From listen on, clients can connect and send although nobody accepts yet.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

// Starts the server as systemd does: with $NOTIFY_SOCKET and, for a
// `listening` socket, that socket as descriptor 3 with $LISTEN_FDS=1 and
// $LISTEN_PID; `args` follow the program's name. Its standard error goes to
// `log`. Returns its pid.
pid_t StartAsSystemdDoes(const std::vector<std::string>& args, int listening, const std::string& notify,
                         const std::string& log) {
    // Everything that needs memory is prepared before the fork. Another thread might hold the
    // allocator's lock at that moment, and the child could then wait for it for ever.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Values inherited from the environment of the test itself would contradict the ones set
        // below.
        if (entry.rfind("NOTIFY_SOCKET=", 0) != 0 && entry.rfind("LISTEN_", 0) != 0) env.emplace_back(entry);
    }
    env.push_back("NOTIFY_SOCKET=" + notify);
    if (listening >= 0) {
        env.push_back("LISTEN_FDS=1");
        // The zero bytes reserve room for the digits. Those not overwritten end the value, since
        // an environment string stops at its first zero.
        env.push_back("LISTEN_PID=" + std::string(20, '\0'));  // the child writes its pid here
    }
    std::vector<char*> envp;
    // These point into the strings of env, which must not be changed in size from here on.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // "LISTEN_PID=" has 11 characters, so this is the first of the reserved bytes. It has to be
    // the last entry added.
    char* listenPid = listening >= 0 ? env.back().data() + 11 : nullptr;
    std::vector<std::string> argText{TOLVIK_QUOTE_SERVER};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    // The parent returns here, with -1 if the fork failed.
    if (pid != 0) return pid;
    // The child: only calls that are safe between fork and exec.
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copy made by dup2 stays open across exec.
    if (logFd >= 0) dup2(logFd, 2);
    if (listening >= 0) {
        // dup2 of a descriptor onto itself does nothing and would leave the close-on-exec flag
        // set, so that case clears the flag directly.
        if (listening == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(listening, 3);
        char digits[20];
        int n = 0;
        // The pid is known only in the child, and converting it by hand needs no memory. For 4821
        // the digits come out as 1, 2, 8, 4 and the next line copies them in reverse.
        for (pid_t self = getpid(); self > 0; self /= 10) digits[n++] = static_cast<char>('0' + self % 10);
        for (int i = 0; i < n; ++i) listenPid[i] = digits[n - 1 - i];
    }
    execve(TOLVIK_QUOTE_SERVER, argv.data(), envp.data());
    // Reached only when exec failed. _exit skips the exit handlers and buffers copied from the
    // test program, and 127 shows up in ExitCode.
    _exit(127);
}

// Its exit code after it ended on its own or by `signal`; -1 when it was
// killed.
int ExitCode(pid_t pid, int signal = 0) {
    // Without a signal this just waits, so it hangs if the server doesn't end by itself.
    if (signal) kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "Connection: close" makes the server end the connection after this one reply, so nothing stays
// open to delay a stop.
const std::string kPageRequest =
    "GET /t?s=6758&a=3&b=11&c=2008&d=5&e=20&f=2008 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// A connection that has sent a whole request for a page.
int AskForPage(int port) {
    // Succeeds without a running server as long as the listening socket exists, because the kernel
    // completes the connection and stores the bytes.
    const int fd = ConnectTo(port);
    if (fd >= 0 && !SendAll(fd, kPageRequest)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The status of the one reply on `fd` within 5 s (then closes it); -1 for
// none.
int StatusOfReply(int fd) {
    std::string data;
    std::vector<int> statuses;
    const auto until = Clock::now() + std::chrono::seconds(5);
    // Reads in steps of 20 ms so that it can stop as soon as one reply is whole.
    while (ReadFor(fd, milliseconds(20), data) && Clock::now() < until)
        if (Replies(data, statuses) && !statuses.empty()) break;
    close(fd);
    // More than one reply or leftover bytes also give -1. So does a descriptor of -1, after the
    // full 5 s, because poll ignores it.
    return Replies(data, statuses) && statuses.size() == 1 ? statuses[0] : -1;
}

}  // namespace

// systemd keeps the socket while the server stops, restarts or is killed:
// every connection that waits in its queue meanwhile is answered by the next
// server, and a request already accepted at a stop is answered before it ends.
TEST(QuoteServer, OnTheSocketFromSystemdNoConnectionIsLostAcrossAStopOrAKill) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    int port = 0;
    // The test holds this socket to the end, as systemd would. That keeps the queue alive while no
    // server runs.
    const int listening = ListeningSocket(port);
    ASSERT_GE(listening, 0);
    const std::string log = LogFile("activated");

    // Before any server: the kernel queues them.
    std::vector<int> waiting;
    for (int i = 0; i < 5; ++i) waiting.push_back(AskForPage(port));
    pid_t server = StartAsSystemdDoes({}, listening, notify.Path(), log);
    // Waiting for this message shows that the server took over the socket before its replies are
    // checked.
    EXPECT_EQ(notify.Next(milliseconds(5000)), "READY=1");
    for (const int fd : waiting) EXPECT_EQ(StatusOfReply(fd), 200);
    EXPECT_NE(ReadAll(log).find("sample data on http://127.0.0.1:" + std::to_string(port) + "/t (socket from systemd)"),
              std::string::npos)
        << ReadAll(log);

    // A request that is half sent when the stop comes is still answered.
    const int half = ConnectTo(port);
    // The first 20 bytes end within the request line, so the server can't answer yet.
    ASSERT_TRUE(SendAll(half, kPageRequest.substr(0, 20)));
    std::this_thread::sleep_for(milliseconds(200));  // accepted by now
    kill(server, SIGTERM);
    // The rest is sent only after this message, so it surely arrives at a server that is already
    // stopping.
    EXPECT_EQ(notify.Next(milliseconds(2000)), "STOPPING=1");
    ASSERT_TRUE(SendAll(half, kPageRequest.substr(20)));
    EXPECT_EQ(StatusOfReply(half), 200);
    // No signal is passed, since SIGTERM was already sent. The server has to end by itself after
    // the last reply.
    EXPECT_EQ(ExitCode(server), 0);

    // Between two servers, and after a kill -9.
    for (const int signal : {SIGTERM, SIGKILL}) {
        waiting.clear();
        // No server runs at this point of either round, so the five requests wait in the queue
        // until the next one has started.
        for (int i = 0; i < 5; ++i) waiting.push_back(AskForPage(port));
        server = StartAsSystemdDoes({}, listening, notify.Path(), log);
        EXPECT_EQ(notify.Next(milliseconds(5000)), "READY=1");
        for (const int fd : waiting) EXPECT_EQ(StatusOfReply(fd), 200) << "after a stop by signal " << signal;
        // A server stopped by SIGTERM leaves with 0, one killed by SIGKILL has no exit status,
        // which ExitCode reports as -1.
        EXPECT_EQ(ExitCode(server, signal), signal == SIGTERM ? 0 : -1);
        // The message has to be taken out of the socket here, or the next round would read it in
        // place of "READY=1". After SIGKILL there is none, as the process can't react to that
        // signal.
        if (signal == SIGTERM) {
            EXPECT_EQ(notify.Next(milliseconds(1000)), "STOPPING=1");
        }
    }
    close(listening);
    std::remove(log.c_str());
}

// Binding its own socket, it says "READY=1" only once it accepts, and never
// when it cannot listen.
TEST(QuoteServer, OnItsOwnSocketItSaysReadyOnlyOnceItAccepts) {
    NotifySocket notify;
    ASSERT_TRUE(notify.Bound());
    const int port = ClosedPort();
    const std::string log = LogFile("ready");
    // The -1 stands for no socket to hand over, so the server opens its own from the port
    // argument.
    const pid_t server = StartAsSystemdDoes({"--port", std::to_string(port)}, -1, notify.Path(), log);
    ASSERT_EQ(notify.Next(milliseconds(5000)), "READY=1");
    // A single attempt, with no retries: it would fail if the readiness were announced before the
    // socket listened.
    EXPECT_EQ(StatusOfReply(AskForPage(port)), 200) << "connected at once, without a retry";

    const std::string busyLog = LogFile("busy");
    // The first server still holds the port, so this one can't bind it. Its log goes to another
    // file, because opening the first one again would empty it.
    const pid_t second = StartAsSystemdDoes({"--port", std::to_string(port)}, -1, notify.Path(), busyLog);
    // Returns only when the second server has ended, so a message it had sent would already lie in
    // the socket when the check below looks.
    EXPECT_EQ(ExitCode(second), 1);
    EXPECT_NE(ReadAll(busyLog).find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(notify.Next(milliseconds(200)), "") << "no readiness from a server that cannot listen";

    // The first server must have come through the failed start of the second unharmed and still
    // stop in order.
    EXPECT_EQ(ExitCode(server, SIGTERM), 0);
    EXPECT_EQ(notify.Next(milliseconds(1000)), "STOPPING=1");
    std::remove(log.c_str());
    std::remove(busyLog.c_str());
}
