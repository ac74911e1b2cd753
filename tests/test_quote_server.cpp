// The sample quote server as the run command starts it: its own process on
// loopback, stopped by a signal.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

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

    const auto page = GetWhenUp(client, "/t?s=6758&&a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008&&g=d&&q=t&&y=0&&z=6758&&x=.csv");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=Shift_JIS");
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
