// The whole run as a person uses it: a real X server, a quote server on
// loopback, the button pressed, the clipboard read by another program.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "gui/unit1.h"
#include "core/base/convert.h"
#include "core/encoding/codepage.h"
#include "net/xmlhttp.h"
#include "gui/eventwait.h"
#include "core/sheet/clipboardtext.h"
#include "support/clipboard_probe.h"
#include "support/gui_support.h"
#include "support/test_server.h"
#include "support/x_client.h"
#include "server/samplepage.h"

using namespace tolvik;

using namespace std::chrono_literals;

namespace {

// The sample quote server's answer.
void AnswerWithSamplePage(const httplib::Request& request, httplib::Response& response) {
    const auto query = sample::ParseQuoteQuery(request.params);
    if (!query) {
        response.status = 400;
        return;
    }
    response.set_content(sample::SamplePage(*query), "text/html; charset=Shift_JIS");
}

class FetchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The request class is registered and the waiting installed before a press can need them,
        // and the server is up before the form is given its host.
        RegisterHttpRequestClass();
        InstallEventLoopWait();
        server_ = std::make_unique<TestServer>([](httplib::Server& s) { s.Get("/t", AnswerWithSamplePage); });
        form_ = std::make_unique<TForm1>();
        form_->QuoteHost = server_->Host();
        form_->Today = [] { return EncodeDate({2008, 5, 20}); };
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    // Types a code and presses the button; the press must bring up no box.
    void Press(const QString& code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // __builtin_FILE and __builtin_LINE as default arguments are evaluated where Press is
        // called, so a failure inside names the test's own line.
        form_->CodeEdit->setText(code);
        ExpectNoBox([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); }, file, line);
    }

    // Types a code and presses the button; answers and returns the box the
    // press must bring up.
    SeenBox PressForBox(const QString& code, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        form_->CodeEdit->setText(code);
        return AnswerNextBox([&] { QTest::mouseClick(form_->Button2, Qt::LeftButton); }, file, line);
    }

    QStringList ClipboardLines() {
        // ASSERT_TRUE needs a void function, so a missing text is only recorded here and the
        // caller gets a list with one empty line; the tests check the size before they index into
        // it.
        const auto text = ClipboardSeenByAnotherProgram();
        EXPECT_TRUE(text.has_value());
        return text.value_or("").split("\r\n");
    }

    // Declared before the form, so the form is destroyed first, while its server still runs.
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

// From 2008/3/11 to 2008/5/20 is 70 days, ten weeks and the closing Tuesday, so 10 x 5 + 1 = 51
// weekdays. The lines run from the newest day to the oldest.
TEST_F(FetchCommand, AStockWithVolumeLandsOnTheClipboardAsTabSeparatedLines) {
    Press("6758");
    EXPECT_EQ(server_->RequestLines(),
              std::vector<std::string>{"GET /t?s=6758&&a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008&&g=d&&q=t&&y=0&&z=6758"
                                       "&&x=.csv HTTP/1.1"});
    const QStringList lines = ClipboardLines();
    ASSERT_EQ(lines.size(), 1 + 51) << "the header and one line per weekday";
    EXPECT_EQ(lines[0], "日付\t始値\t高値\t安値\t終値\t出来高");
    EXPECT_TRUE(lines[1].startsWith("2008/5/20\t")) << lines[1].toStdString();
    EXPECT_TRUE(lines[51].startsWith("2008/3/11\t")) << lines[51].toStdString();
    for (const QString& line : lines) EXPECT_EQ(line.count('\t'), 5) << line.toStdString();
    EXPECT_TRUE(form_->HasVolume);
    // 53 is the label row, the header and 51 price lines; 7 is the label column and six data
    // columns. The last row is therefore 52, and the label read in row 53 lies outside the count.
    EXPECT_EQ(form_->Sheet().RowCount(), 53);
    EXPECT_EQ(form_->Sheet().ColCount(), 7);
    EXPECT_EQ(form_->Sheet().GetCell(0, 53), "53") << "labels run one row past the visible ones";
    EXPECT_EQ(form_->Sheet().GetCell(6, 0), "F");
    EXPECT_EQ(form_->StringGrid1->model()->rowCount(), 52) << "the grid shows what the sheet holds";
}

TEST_F(FetchCommand, AnIndexHasNoVolumeColumn) {
    Press("998407");
    const QStringList lines = ClipboardLines();
    ASSERT_EQ(lines.size(), 52);
    EXPECT_EQ(lines[0], "日付\t始値\t高値\t安値\t終値");
    for (const QString& line : lines) EXPECT_EQ(line.count('\t'), 4);
    EXPECT_FALSE(form_->HasVolume);
    EXPECT_EQ(form_->Sheet().ColCount(), 6);
    EXPECT_EQ(form_->StringGrid1->model()->columnCount(), 5);
}

TEST_F(FetchCommand, APageWithoutATableBringsTheNoMatchMessageAndStillExports) {
    const SeenBox box = PressForBox("0");
    EXPECT_EQ(box.text, "一致する銘柄は見つかりませんでした。");
    EXPECT_EQ(box.title, "test_fetch");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_TRUE(box.applicationModal);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "\t\t\t\t") << "row 1 of a fresh sheet: five empty cells";

    // The second half needs a good fetch first: the press that finds no table exports row 1 as it
    // still stands in the sheet, volume column included.
    Press("6758");
    PressForBox("-5");
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "日付\t始値\t高値\t安値\t終値\t出来高")
        << "the header of the last press that found a table";
}

// The row count drops from 53 to 2 though the code is refused: the sheet is cut back before the
// code is converted, while the request and the export would come after that and do not happen.
TEST_F(FetchCommand, ARejectedCodeRequestsNothingAndLeavesTheClipboardAlone) {
    Press("6758");
    ClipboardSetByAnotherProgram("before");
    // The two arrays run in step. A trailing space is refused here, while a leading one is
    // accepted in EveryFormOfTheCodeRequestsTheSameNumber.
    const char* const codes[] = {"998407 ", "", "1,000", "１２３"};
    const char* const shown[] = {"'998407 ' は数値ではありません.", "'' は数値ではありません.",
                                 "'1,000' は数値ではありません.", "'１２３' は数値ではありません."};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(codes[i]);
        const SeenBox box = PressForBox(QString::fromUtf8(codes[i]));
        EXPECT_EQ(box.text, QString::fromUtf8(shown[i]));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(form_->Sheet().RowCount(), 2);
        EXPECT_EQ(form_->Sheet().ColCount(), 7);
    }
    EXPECT_EQ(server_->RequestLines().size(), 1u);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "before");
}

TEST_F(FetchCommand, EveryFormOfTheCodeRequestsTheSameNumber) {
    // The hexadecimal forms name the same number: F3C07 is 15 x 65536 + 3 x 4096 + 3079 = 998407.
    // A leading zero does not make the code octal.
    const char* const codes[] = {" 998407", "+998407", "0998407", "$F3C07", "0xF3C07"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        Press(code);
        // The closing && keeps a longer number with the same first digits from matching.
        EXPECT_TRUE(server_->RequestLines().back().starts_with("GET /t?s=998407&&")) << code;
    }
    EXPECT_EQ(PressForBox("-5").text, "一致する銘柄は見つかりませんでした。") << "no table for a code below 1";
    EXPECT_TRUE(server_->RequestLines().back().starts_with("GET /t?s=-5&&"));
    EXPECT_TRUE(server_->RequestLines().back().find("&&z=-5&&") != std::string::npos);
}

// Each window starts 70 days back. From 2008/3/1 that is 1 day of March, 29 of the leap February,
// 31 of January and 9 of December, which gives 2007/12/22. The last two cases land on the first
// and the last day of a month.
TEST_F(FetchCommand, TheWindowIsCountedInDaysBackFromToday) {
    struct Case {
        Date today;
        const char* window;
    } const cases[] = {
        {{2008, 5, 20}, "a=3&&b=11&&c=2008&&d=5&&e=20&&f=2008"},
        {{2008, 3, 1}, "a=12&&b=22&&c=2007&&d=3&&e=1&&f=2008"},
        {{2008, 1, 10}, "a=11&&b=1&&c=2007&&d=1&&e=10&&f=2008"},
        {{2009, 3, 11}, "a=12&&b=31&&c=2008&&d=3&&e=11&&f=2009"},
    };
    for (const auto& c : cases) {
        // Replaces the fixture's date. The lambda holds c by reference, so the press that calls it
        // has to come within the same pass.
        form_->Today = [&] { return EncodeDate(c.today); };
        Press("6758");
        EXPECT_NE(server_->RequestLines().back().find(c.window), std::string::npos) << server_->RequestLines().back();
    }
}

TEST_F(FetchCommand, ADeadServerShowsTheErrorBoxAndTheWindowStaysUsable) {
    ClipboardSetByAnotherProgram("kept");
    // Kept so that the second half can return to the running server and show that the failed press
    // left the form able to fetch.
    const std::string live = form_->QuoteHost;
    form_->QuoteHost = "127.0.0.1:" + std::to_string(ClosedPort());
    const SeenBox box = PressForBox("6758");
    EXPECT_TRUE(box.text.startsWith(QString::fromStdString("サーバー " + form_->QuoteHost + " に接続できません")))
        << box.text.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "kept");

    form_->QuoteHost = live;
    Press("6758");
    EXPECT_EQ(ClipboardLines().size(), 52);
}

TEST_F(FetchCommand, ASecondPressReplacesTheFirstExport) {
    Press("6758");
    Press("998407");
    const QStringList lines = ClipboardLines();
    ASSERT_EQ(lines.size(), 52);
    EXPECT_EQ(lines[0], "日付\t始値\t高値\t安値\t終値");
    EXPECT_EQ(lines[1], "2008/5/20\t2,218\t2,232\t2,204\t2,217");
    EXPECT_EQ(lines.back(), "2008/3/11\t2,413\t2,428\t2,407\t2,415");
}

TEST_F(FetchCommand, ClosingEmptiesOnlyTheWindowsOwnExport) {
    Press("6758");
    ASSERT_TRUE(ClipboardSeenByAnotherProgram().has_value());
    EXPECT_TRUE(form_->close());
    EXPECT_FALSE(ClipboardSeenByAnotherProgram().has_value()) << "our export is gone";

    // A second window, since the first is closed. This time another program takes the clipboard
    // between export and close, so the close has to leave it alone. Today is not set, as no date
    // is checked.
    TForm1 second;
    second.QuoteHost = server_->Host();
    second.show();
    second.CodeEdit->setText("6758");
    ExpectNoBox([&] { second.Button2->click(); });
    ClipboardSetByAnotherProgram("copied elsewhere after the export");
    EXPECT_TRUE(second.close());
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "copied elsewhere after the export");
}

TEST_F(FetchCommand, DuringASlowDownloadTheWindowAnswersAndDiscardsInput) {
    Press("6758");
    const std::optional<QString> reference = ClipboardSeenByAnotherProgram();
    ASSERT_TRUE(reference.has_value());

    HeldReplyServer slow(2s, AnswerWithSamplePage);
    form_->QuoteHost = slow.Host();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    form_->CodeEdit->setFocus();
    // Worked out here because widgets may be touched only on the GUI thread; the thread below gets
    // plain numbers.
    const QPoint button = form_->Button2->mapToGlobal(form_->Button2->rect().center());
    const auto window = static_cast<xcb_window_t>(form_->winId());

    // A person at the keyboard and a window manager, while the page downloads.
    std::optional<std::chrono::milliseconds> pingBefore, pingAfter;
    // A thread with an X connection of its own, since the main thread is inside the press. It goes
    // on once the request has arrived, so the pings and the input fall into the two seconds of
    // held reply.
    std::thread person([&] {
        XClient x;
        if (!slow.WaitForRequests(1, 5s)) return;
        pingBefore = x.Ping(window, 1s);
        x.Type("123");
        x.Click(button.x(), button.y());
        // Answered only once the input sent before it has been handled.
        pingAfter = x.Ping(window, 1s);
    });
    int cursorDuring = -1;
    bool gridAgrees = false;
    // Runs from the event loop inside the press, 300 ms into it. If the loop did not turn,
    // cursorDuring would stay -1 and gridAgrees false.
    QTimer::singleShot(300, [&] {
        cursorDuring = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : -1;
        gridAgrees = form_->StringGrid1->model()->rowCount() == form_->Sheet().RowCount() - 1 &&
                     form_->StringGrid1->model()->columnCount() == form_->Sheet().ColCount() - 1;
    });
    const auto start = std::chrono::steady_clock::now();
    ExpectNoBox([&] { form_->Button2->click(); });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms) << "the press waited for the page";
    // Joined before the next ASSERT, which returns from the test on failure: destroying a thread
    // not yet joined would end the program. The join also makes both ping results readable without
    // a lock.
    person.join();

    ASSERT_TRUE(pingBefore.has_value()) << "no answer to _NET_WM_PING during the download";
    EXPECT_LT(*pingBefore, 200ms);
    ASSERT_TRUE(pingAfter.has_value());
    EXPECT_LT(*pingAfter, 200ms);
    EXPECT_EQ(cursorDuring, Qt::WaitCursor);
    EXPECT_TRUE(gridAgrees);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor ends with the fetch";

    QTest::qWait(300);  // time for input that was kept back to come out
    EXPECT_EQ(slow.RequestLines().size(), 1u) << "the click during the download started no second fetch";
    EXPECT_EQ(form_->CodeEdit->text(), "6758") << "the keys typed during the download changed nothing";
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), reference) << "the export is that of a fast server";
}

TEST_F(FetchCommand, ClosingDuringADownloadGivesItUpWithoutExport) {
    HeldReplyServer slow(10s, AnswerWithSamplePage);
    form_->QuoteHost = slow.Host();
    ClipboardSetByAnotherProgram("copied elsewhere");
    QTimer closer;
    std::chrono::steady_clock::time_point closed;
    // Polls from the event loop within Press, so the close comes in the middle of the download.
    // The zero wait just asks whether the request has arrived; blocking here would hold up the
    // press itself.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!slow.WaitForRequests(1, 0ms)) return;
        closer.stop();
        closed = std::chrono::steady_clock::now();
        EXPECT_TRUE(form_->close());
    });
    closer.start(10);
    Press("6758");  // a given-up fetch shows no box
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 100ms) << "the press ended at once";
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(slow.RequestLines().size(), 1u);
    EXPECT_EQ(form_->Sheet().RowCount(), 2) << "nothing was read";
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "copied elsewhere");
}

TEST_F(FetchCommand, TheExportComesInThePlainAndEachSpreadsheetsTypedFormOfTheSameTable) {
    Press("6758");
    const ClipboardForms forms = SheetClipboardForms(form_->Sheet());
    // SheetClipboardText gives the ANSI text, while the clipboard is read as UTF-8, so it is
    // converted before comparing.
    const QByteArray plain = QByteArray::fromStdString(AnsiToUtf8(SheetClipboardText(form_->Sheet())));
    ASSERT_TRUE(plain.startsWith("日付\t始値\t高値\t安値\t終値\t出来高\r\n2008/5/20\t"));

    const auto targets = ClipboardTargetSeenByAnotherProgram("TARGETS");
    ASSERT_TRUE(targets.has_value());
    QStringList offered = QString::fromUtf8(*targets).split('\n', Qt::SkipEmptyParts);
    // Sorted because the order of TARGETS carries no meaning; the expected list has to stay in
    // sorted order too, capitals before small letters. The list is exact, so a new form needs an
    // entry here.
    offered.sort();
    EXPECT_EQ(offered, QStringList({"MULTIPLE", "SAVE_TARGETS", "STRING", "TARGETS", "TEXT", "TIMESTAMP",
                                    "UTF8_STRING", "application/x-gnumeric",
                                    "application/x-openoffice-sylk;windows_formatname=\"Sylk\"", "text/plain"}));
    // The plain forms serve the same bytes as before the typed forms existed.
    EXPECT_EQ(ClipboardTargetSeenByAnotherProgram("UTF8_STRING"), plain);
    EXPECT_EQ(ClipboardTargetSeenByAnotherProgram("text/plain"), plain);
    ASSERT_EQ(forms.typed.size(), 2u);
    for (const ClipboardForm& form : forms.typed)
        EXPECT_EQ(ClipboardTargetSeenByAnotherProgram(QString::fromStdString(form.mimeType)),
                  QByteArray::fromStdString(form.data))
            << form.mimeType;
    const auto sylk = ClipboardTargetSeenByAnotherProgram(QString::fromStdString(std::string(SylkMimeType)));
    // Y2;X1 is the first cell under the header. 2008/1/1 is day 39448 in a spreadsheet's count
    // from 1900 and 5/20 comes 140 days later, which gives 39588.
    EXPECT_TRUE(sylk.value_or("").contains("F;P0;Y2;X1\r\nC;Y2;X1;K39588\r\n")) << "2008/5/20 as a date";

    // Whichever form was read, the export is still ours and goes with the window.
    EXPECT_TRUE(form_->close());
    EXPECT_FALSE(ClipboardTargetSeenByAnotherProgram("application/x-gnumeric").has_value());
    EXPECT_FALSE(ClipboardSeenByAnotherProgram().has_value());
}

TEST_F(FetchCommand, ATableWiderThanASheetSaysSoAndStillExportsTheWholeText) {
    // 20,000 TABs in the first closing price: a line of 20,006 cells.
    TestServer wide([](httplib::Server& s) {
        s.Get("/t", [](const httplib::Request& request, httplib::Response& response) {
            std::string page = sample::SamplePage(*sample::ParseQuoteQuery(request.params));
            // Finds the first right-aligned row, then the first bold tag after it, and + 3 steps
            // over that tag, so the TABs go to the front of the price text. 20,000 TABs turn the
            // row's 6 cells into 20,006, past the 16384 columns the box names.
            page.insert(page.find("<b>", page.find("<tr align=\"right\">")) + 3, std::string(20'000, '\t'));
            response.set_content(page, "text/html; charset=Shift_JIS");
        });
    });
    form_->QuoteHost = wide.Host();
    const SeenBox box = PressForBox("6758");
    EXPECT_TRUE(box.text.contains(QStringLiteral("貼り付けられるのは先頭の 52 行・16384 列までです"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("この表は 52 行・20006 列"))) << box.text.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    const QStringList lines = ClipboardLines();
    ASSERT_EQ(lines.size(), 52);
    EXPECT_EQ(lines[1].count('\t'), 20'000 + 5) << "the plain text carries the whole line";
}
