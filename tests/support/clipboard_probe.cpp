/*
 * Looks at the clipboard, and sets it, from outside the test's own process by running xclip. When
 * this process owns the clipboard, Qt answers xclip from the event loop, so the waiting in Finish
 * must keep that loop running.
 */
#include "support/clipboard_probe.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

namespace {
bool Finish(QProcess& xclip) {
    // A blocking waitForFinished would leave xclip without its answer.
    return QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000);
}
}  // namespace

std::optional<QString> ClipboardSeenByAnotherProgram() {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
    EXPECT_TRUE(xclip.waitForStarted()) << "xclip is not installed";
    EXPECT_TRUE(Finish(xclip));
    // A failed read gives nullopt, which stays distinct from empty text read successfully.
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

std::optional<QByteArray> ClipboardTargetSeenByAnotherProgram(const QString& target) {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
    EXPECT_TRUE(xclip.waitForStarted()) << "xclip is not installed";
    EXPECT_TRUE(Finish(xclip));
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return xclip.readAllStandardOutput();
}

void ClipboardSetByAnotherProgram(const QString& text) {
    QProcess xclip;
    // Without a loop count: Qt may ask the new owner for its targets first.
    xclip.start("xclip", {"-i", "-selection", "clipboard"});
    EXPECT_TRUE(xclip.waitForStarted()) << "xclip is not installed";
    xclip.write(text.toUtf8());
    // xclip reads its input to the end, so it needs the channel closed.
    xclip.closeWriteChannel();
    EXPECT_TRUE(Finish(xclip));  // it forks and goes on serving in the background
    // Returns once Qt has noticed the new owner.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 5000));
}
