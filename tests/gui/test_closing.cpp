// Closing Tolvik while it fetches, as a person does it: the program in a
// process of its own, a quote server on loopback that keeps it waiting, and
// the window manager's close request; and clicks made meanwhile.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <chrono>
#include <iterator>

#include "support/clipboard_probe.h"
#include "support/test_server.h"
#include "support/x_client.h"
#include "server/samplepage.h"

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

TEST(Startup, WithoutADesktopSessionSaysSoAndEnds) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    program.setProcessEnvironment(environment);
    program.start(TOLVIK_LOOPBACK, QStringList());
    ASSERT_TRUE(program.waitForFinished(5000));
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(errors.contains("Tolvik needs a desktop session")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("Reinstalling")) << errors.toStdString();
}

namespace {

// A page of a few megabytes: each step of a press over it takes a while.
std::string LargePage(bool table) {
    if (!table) return std::string(8u << 20, 'x');
    return sample::SamplePageWithRows(998407, tolvik::Date{2008, 5, 20}, 40'000);
}

// A moment of a press at which the user acts: the step a worker is paused at
// (none: the server holds its reply, so the press is in its download).
struct Moment {
    const char* name;
    const char* step;
    bool table;
};

// Tolvik in a process of its own against a server that holds its reply until
// released, paused at a step of the press when the moment names one.
class PressAtAMoment : public ::testing::TestWithParam<Moment> {
protected:
    void SetUp() override {
        server_ = std::make_unique<HeldReplyServer>(30s, LargePage(GetParam().table), "text/html; charset=Shift_JIS");
        ClipboardSetByAnotherProgram("copied elsewhere");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TOLVIK_TEST_QUOTE_HOST", QString::fromStdString(server_->Host()));
        if (GetParam().step) environment.insert("TOLVIK_TEST_PAUSE_AT", GetParam().step);
        program_.setProcessEnvironment(environment);
        program_.start(TOLVIK_LOOPBACK, QStringList());
        ASSERT_TRUE(program_.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return (window_ = x_.FindWindow("TolvikForm")) != 0; }, 10000));
        ASSERT_TRUE(x_.Ping(window_, 5s).has_value()) << "the window never answered";

        x_.Click(kButtonX, kButtonY);
        ASSERT_TRUE(server_->WaitForRequests(1, 5s)) << "the click started no fetch";
        if (!GetParam().step) return;
        server_->Release();
        const QByteArray paused = QByteArray("paused at ") + GetParam().step;
        ASSERT_TRUE(QTest::qWaitFor([&] { return errors_.append(program_.readAllStandardError()).contains(paused); },
                                    20000))
            << "the press never reached the step: " << errors_.toStdString();
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    // Lets a press paused at its step go on.
    void GoOn() {
        if (GetParam().step) program_.write("go\n");
        else server_->Release();
    }

    void ExpectExitWithin(std::chrono::milliseconds limit) {
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(program_.waitForFinished(5000)) << "still running 5 s later (a message box?)";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, limit);
        errors_.append(program_.readAllStandardError());
        EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit) << errors_.toStdString();
        EXPECT_EQ(program_.exitCode(), 0) << errors_.toStdString();
        EXPECT_TRUE(errors_.contains("at exit: 0 worker threads counted, 0 running")) << errors_.toStdString();
    }

    static constexpr int kButtonX = 192 + 16 + 60;  // the middle of the button
    static constexpr int kButtonY = 115 + 16 + 12;
    std::unique_ptr<HeldReplyServer> server_;
    QProcess program_;
    QByteArray errors_;
    XClient x_;
    xcb_window_t window_ = 0;
};

class CloseAtAMoment : public PressAtAMoment {};
class ClickAtAMoment : public PressAtAMoment {};

const Moment kMoments[] = {
    {"Download", nullptr, true},
    {"Decoding", "decode", true},
    {"Converting", "convert", true},
    {"ReadingTheHeader", "read header", true},
    {"ReadingTheRows", "read rows", true},
    {"BuildingTheClipboardForms", "forms", true},
    {"ReadingAPageWithoutATable", "read header", false},  // last: see below
};

}  // namespace

// The README's figure for giving a press up. A program built with
// AddressSanitizer also scans for leaks as it exits, which alone takes a few
// tens of milliseconds more.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kCloseLimit = 300ms;
#else
constexpr auto kCloseLimit = 100ms;
#endif

TEST_P(CloseAtAMoment, EndsTheProgramAtOnceWithoutExportOrBox) {
    const auto ping = x_.Ping(window_, 1s);
    ASSERT_TRUE(ping.has_value()) << "no answer to _NET_WM_PING while the press runs";
    x_.RequestClose(window_);
    ExpectExitWithin(kCloseLimit);
    EXPECT_EQ(server_->RequestLines().size(), 1u);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "copied elsewhere") << "the close took no export and cleared nothing";
}

TEST_P(ClickAtAMoment, IsDroppedNotReplayed) {
    x_.Click(kButtonX, kButtonY);
    ASSERT_TRUE(x_.Ping(window_, 5s).has_value());  // the click has been dealt with
    GoOn();
    ASSERT_TRUE(QTest::qWaitFor([] { return ClipboardSeenByAnotherProgram().value_or("").startsWith("日付\t"); },
                                30000))
        << "the press put no table on the clipboard";
    ASSERT_TRUE(x_.Ping(window_, 5s).has_value());  // whatever was queued has run
    EXPECT_FALSE(server_->WaitForRequests(2, 500ms)) << "a click made during the press started another";
    x_.RequestClose(window_);
    ExpectExitWithin(5s);
}

// A click needs a table at the end: a page without one brings up the
// message, which another process cannot answer here.
INSTANTIATE_TEST_SUITE_P(Closing, CloseAtAMoment, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Closing, ClickAtAMoment, ::testing::ValuesIn(kMoments, std::end(kMoments) - 1),
                         [](const auto& info) { return std::string(info.param.name); });
