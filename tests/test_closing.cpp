// Closing Tolvik while a page downloads, as a person does it: the program in
// a process of its own, a quote server on loopback that keeps it waiting,
// and the window manager's close request.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <chrono>

#include "support/clipboard_probe.h"
#include "support/test_server.h"
#include "support/x_client.h"

using namespace std::chrono_literals;

TEST(Closing, DuringADownloadEndsTheProgramAtOnceAndLeavesOthersClipboardAlone) {
    HeldReplyServer server(10s, "<html></html>", "text/html");
    ClipboardSetByAnotherProgram("copied elsewhere");

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOLVIK_TEST_QUOTE_HOST", QString::fromStdString(server.Host()));
    program.setProcessEnvironment(environment);
    program.start(TOLVIK_LOOPBACK, QStringList());
    ASSERT_TRUE(program.waitForStarted());

    XClient x;
    xcb_window_t window = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (window = x.FindWindow("TolvikForm")) != 0; }, 10000));
    ASSERT_TRUE(x.Ping(window, 5s).has_value()) << "the window never answered";

    x.Click(192 + 16 + 60, 115 + 16 + 12);  // the middle of the button
    ASSERT_TRUE(server.WaitForRequests(1, 5s)) << "the click started no fetch";
    const auto ping = x.Ping(window, 1s);
    ASSERT_TRUE(ping.has_value()) << "no answer to _NET_WM_PING during the download";
    EXPECT_LT(*ping, 200ms);

    x.RequestClose(window);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.waitForFinished(5000)) << "still running 5 s after the close";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains("at exit: 0 worker threads counted, 0 running")) << errors.toStdString();

    EXPECT_EQ(server.RequestLines().size(), 1u);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "copied elsewhere") << "the close took no export and cleared nothing";
}
