// The sample quote server as the run command starts it: its own process on
// loopback, stopped by a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "support/test_server.h"

extern char** environ;

namespace {

class QuoteServerProcess {
public:
    explicit QuoteServerProcess(int port) {
        const std::string portText = std::to_string(port);
        char* const argv[] = {const_cast<char*>(TOLVIK_QUOTE_SERVER), const_cast<char*>("--port"),
                              const_cast<char*>(portText.c_str()), nullptr};
        if (posix_spawn(&pid_, TOLVIK_QUOTE_SERVER, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~QuoteServerProcess() {
        if (pid_ > 0) Stop();
    }
    // SIGTERM, then its exit status.
    int Stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The child needs a moment before it listens. Up to 200 tries with 25 ms between them give it at
// least 5 s; one last try then hands its result, error included, to the caller. An HTTP reply of
// whatever status ends the wait.
httplib::Result GetWhenUp(httplib::Client& client, const std::string& target) {
    for (int i = 0; i < 200; ++i) {
        if (auto result = client.Get(target)) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return client.Get(target);
}

}  // namespace

TEST(QuoteServer, ServesPagesAnswersBadRequestsAndStopsOnSignal) {
    const int port = ClosedPort();
    QuoteServerProcess server(port);
    ASSERT_TRUE(server.Started());
    httplib::Client client("127.0.0.1", port);

    // The doubled ampersands are those of the client's address template; the requests further down
    // use single ones, and the server must read both.
    const auto page = GetWhenUp(client, "/t?s=6758&&a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008&&g=d&&q=t&&y=0&&z=6758&&x=.csv");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=Shift_JIS");
    // The page is CP932 and the literals searched for are UTF-8, so the body is converted first.
    const std::string text = tolvik::AnsiToUtf8(page->body);
    EXPECT_NE(text.find("<th><small>出来高</small></th>"), std::string::npos);
    EXPECT_NE(text.find("<td><small>2008年5月20日</small></td>"), std::string::npos);
    EXPECT_NE(text.find("サンプルデータ"), std::string::npos) << "plainly labelled as sample data";

    const auto none = client.Get("/t?s=0&a=3&b=11&c=2008&d=5&e=20&f=2008");
    ASSERT_TRUE(none);
    EXPECT_EQ(tolvik::AnsiToUtf8(none->body).find("<th>"), std::string::npos) << "no price table for code 0";

    const auto bad = client.Get("/t?s=6758&a=2&b=30&c=2008&d=5&e=20&f=2008");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << "30 February is no date";
    EXPECT_NE(bad->body.find("Bad request"), std::string::npos);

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
        const char* says;
    } const cases[] = {
        {"Exactly ten years", "a=1&b=1&c=2000&d=1&e=1&f=2010", 200, "2000年1月3日"},
        {"Ten years and a day", "a=1&b=1&c=2000&d=1&e=2&f=2010", 400, "at most 10 years"},
        {"The whole range the server knows", "a=1&b=1&c=1900&d=12&e=31&f=9999", 400, "1900 to 2100"},
        {"A year after 2100", "a=12&b=1&c=2100&d=1&e=5&f=2101", 400, "1900 to 2100"},
        {"The last days of 2100", "a=12&b=1&c=2100&d=12&e=31&f=2100", 200, "2100年12月31日"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = client.Get(std::string("/t?s=6758&") + c.window);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        const std::string body = c.status == 200 ? tolvik::AnsiToUtf8(reply->body) : reply->body;
        EXPECT_NE(body.find(c.says), std::string::npos);
        EXPECT_LT(reply->body.size(), 2u << 20) << "a page of ten years stays small";
    }
}

namespace {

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
        int fd;
        bool trickles;
        milliseconds earliest, latest;  // when the server must close it
        Clock::duration closedAfter{};
        bool closed = false;
    };
    const auto start = Clock::now();
    std::vector<Slow> slow;
    for (int i = 0; i < 16; ++i) slow.push_back({ConnectTo(port), i >= 8, milliseconds(4500), milliseconds(7500)});
    Slow idle{ConnectTo(port), false, milliseconds(1500), milliseconds(4000)};
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(idle.fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    slow.push_back(idle);
    for (const Slow& s : slow) ASSERT_GE(s.fd, 0);

    std::thread watcher([&] {
        std::vector<char> buffer(1 << 16);
        for (std::size_t sent = 0; Clock::now() - start < std::chrono::seconds(10); ++sent) {
            bool open = false;
            for (Slow& s : slow) {
                if (s.closed) continue;
                pollfd fd{s.fd, POLLIN, 0};
                while (poll(&fd, 1, 0) > 0 && !s.closed) {
                    if (recv(s.fd, buffer.data(), buffer.size(), 0) <= 0) {
                        s.closed = true;
                        s.closedAfter = Clock::now() - start;
                    }
                }
                if (!s.closed && s.trickles) send(s.fd, &request[sent % request.size()], 1, MSG_NOSIGNAL);
                open = open || !s.closed;
            }
            if (!open) break;
            std::this_thread::sleep_for(milliseconds(400));
        }
    });

    // Meanwhile every other client is answered at once.
    for (int i = 0; i < 20; ++i) {
        httplib::Client other("127.0.0.1", port);
        const auto asked = Clock::now();
        const auto reply = other.Get(target);
        EXPECT_TRUE(reply && reply->status == 200) << "request " << i << " got no page";
        EXPECT_LT(Clock::now() - asked, milliseconds(1500)) << "request " << i << " waited for the slow clients";
        std::this_thread::sleep_for(milliseconds(100));
    }
    watcher.join();
    for (std::size_t i = 0; i < slow.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(slow[i].closed);
        EXPECT_GE(slow[i].closedAfter, slow[i].earliest);
        EXPECT_LE(slow[i].closedAfter, slow[i].latest);
        close(slow[i].fd);
    }
}
