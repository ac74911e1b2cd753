// Cells no page should hold, served by a quote server on loopback and shown
// on a real X server: the window answers a window manager's pings within
// 100 ms during the press and while it shows, scrolls and copies them.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <sys/resource.h>
#include <thread>

#include "core/base/convert.h"
#include "gui/eventwait.h"
#include "gui/unit1.h"
#include "net/xmlhttp.h"
#include "server/samplepage.h"
#include "support/gui_support.h"
#include "support/test_server.h"
#include "support/x_client.h"

using namespace tolvik;
using namespace std::chrono_literals;

namespace {

struct Shape {
    const char* name;
    std::string filler;  // repeated into the first row's closing price
    std::size_t bytes;
    // The cell splits into more lines or cells than a spreadsheet's sheet
    // holds: the export and the copy each say so in a box.
    bool tooLargeForASheet;
};
// Shown in the test's log instead of the struct's bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// The sample page with `bytes` of `filler` before the first closing price.
std::string HostilePage(const Shape& shape) {
    std::string page = sample::SamplePage(*sample::ParseQuoteQuery(
        {{"s", "6758"}, {"a", "3"}, {"b", "11"}, {"c", "2008"}, {"d", "5"}, {"e", "20"}, {"f", "2008"}}));
    std::string cell;
    cell.reserve(shape.bytes + shape.filler.size());
    while (cell.size() < shape.bytes) cell += shape.filler;
    const std::size_t at = page.find("<b>", page.find("<tr align=\"right\">"));
    page.insert(at + 3, cell);
    return page;
}

long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

class HostileCell : public ::testing::TestWithParam<Shape> {};

TEST_P(HostileCell, TheWindowAnswersPingsDuringAndAfterThePress) {
    RegisterHttpRequestClass();
    InstallEventLoopWait();
    const std::string page = HostilePage(GetParam());
    TestServer server([&](httplib::Server& s) {
        s.Get("/t", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(page, "text/html; charset=Shift_JIS");
        });
    });
    TForm1 form;
    form.QuoteHost = server.Host();
    form.Today = [] { return EncodeDate({2008, 5, 20}); };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const auto window = static_cast<xcb_window_t>(form.winId());

    // A window manager pings every 50 ms from the press until told to stop.
    std::atomic<bool> done{false}, ended{false};
    std::atomic<long> worst{0}, missed{0}, answered{0};
    std::thread wm([&] {
        XClient x;
        while (!done) {
            const auto took = x.Ping(window, 2s);
            if (!took) ++missed;
            else {
                ++answered;
                worst = std::max<long>(worst, static_cast<long>(took->count()));
            }
            std::this_thread::sleep_for(50ms);
        }
        ended = true;
    });
    struct Stop {
        std::atomic<bool>& done;
        std::thread& wm;
        std::atomic<bool>& ended;
        // The last ping is answered too: the event loop turns until it is.
        void Now() {
            done = true;
            EXPECT_TRUE(QTest::qWaitFor([&] { return ended.load(); }, 5000));
            if (wm.joinable()) wm.join();
        }
        ~Stop() { Now(); }
    } stop{done, wm, ended};
    // Each action brings up the box that says the spreadsheets' forms carry
    // only a sheet's worth of the table, or no box at all.
    const auto act = [&](const std::function<void()>& action) {
        if (!GetParam().tooLargeForASheet) return ExpectNoBox(action);
        const SeenBox box = AnswerNextBox(action);
        EXPECT_TRUE(box.text.contains(QStringLiteral("表計算ソフトに貼り付けられるのは先頭の"))) << box.text.toStdString();
    };
    form.CodeEdit->setText("6758");
    act([&] { form.Button2->click(); });
    ASSERT_GT(form.Sheet().RowCount(), 40);
    int bigCol = 0, bigRow = 0;
    for (int row = 1; row < form.Sheet().RowCount(); ++row)
        for (int col = 1; col < form.Sheet().ColCount(); ++col)
            if (form.Sheet().GetCell(col, row).size() > form.Sheet().GetCell(bigCol, bigRow).size()) {
                bigCol = col;
                bigRow = row;
            }
    ASSERT_GE(form.Sheet().GetCell(bigCol, bigRow).size(), GetParam().bytes) << "the cell arrived whole";

    // Shown, focused, scrolled, selected and copied.
    TStringGrid* grid = form.StringGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(bigRow - 1, bigCol - 1));
    act([&] { QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier); });
    for (int i = 0; i < 5; ++i) {
        grid->verticalScrollBar()->setValue(i % 2 ? grid->verticalScrollBar()->maximum() : 0);
        grid->horizontalScrollBar()->setValue(i % 2 ? grid->horizontalScrollBar()->maximum() : 0);
        QTest::qWait(100);
    }
    QTest::qWait(500);
    stop.Now();
    RecordProperty("worst_ping_ms", static_cast<int>(worst));
    RecordProperty("peak_rss_mib", static_cast<int>(PeakRssMiB()));
    EXPECT_EQ(missed, 0) << "pings that got no answer within 2 s";
    EXPECT_GT(answered, 5);
    EXPECT_LT(worst, 100) << "the slowest ping took " << worst << " ms";
}

INSTANTIATE_TEST_SUITE_P(Shapes, HostileCell,
                         ::testing::Values(Shape{"LineFeeds", "\n", 30'000'000, true},
                                           Shape{"CarriageReturns", "\r", 30'000'000, true},
                                           Shape{"Tabs", "\t", 30'000'000, true},
                                           Shape{"LongRunWithoutSpaces", "0123456789", 30'000'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });
