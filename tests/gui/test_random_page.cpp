// A broken or hostile server: 8 MiB of random bytes as the page, under each
// charset a page can name. A real X server, the quote server on loopback,
// the button pressed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <ostream>
#include <random>

#include "gui/unit1.h"
#include "core/base/convert.h"
#include "core/encoding/codepage.h"
#include "net/xmlhttp.h"
#include "support/test_server.h"
#include "server/samplepage.h"

using namespace tolvik;
using Clock = std::chrono::steady_clock;

// The page's Content-Type: every decoder the page can ask for.
struct Charset {
    const char* name;
    const char* contentType;
};
// Shown in the test's log instead of the struct's bytes.
void PrintTo(const Charset& charset, std::ostream* out) { *out << '"' << charset.contentType << '"'; }

class RandomPage : public ::testing::TestWithParam<Charset> {};

TEST_P(RandomPage, BringsTheNoMatchMessageWithinASecondOfItsLastByte) {
    RegisterHttpRequestClass();
    std::string page(8u << 20, '\0');
    std::mt19937_64 random(8);
    for (auto& c : page) c = static_cast<char>(random());
    page[0] = 'x';  // no byte-order mark by chance

    std::atomic<Clock::rep> lastByte{0};
    TestServer server([&](httplib::Server& s) {
        s.Get("/t", [&](const httplib::Request& request, httplib::Response& response) {
            if (request.get_param_value("s") != "1") {
                const auto query = sample::ParseQuoteQuery(request.params);
                response.set_content(sample::SamplePage(*query), "text/html; charset=Shift_JIS");
                return;
            }
            response.set_content_provider(page.size(), GetParam().contentType,
                                          [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              const std::size_t n = std::min<std::size_t>(length, 1u << 20);
                                              if (!sink.write(page.data() + offset, n)) return false;
                                              if (offset + n == page.size())
                                                  lastByte = Clock::now().time_since_epoch().count();
                                              return true;
                                          });
        });
    });

    TForm1 form;
    form.QuoteHost = server.Host();
    form.Today = [] { return EncodeDate({2008, 5, 20}); };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    // The message box is answered as soon as it shows, whether the press
    // waits for it or hands it to the event loop later.
    QString text;
    Clock::time_point shownAt;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !text.isEmpty()) return;
        shownAt = Clock::now();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    form.CodeEdit->setText("1");
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    while (text.isEmpty() && waited.elapsed() < 120000) QTest::qWait(5);
    poll.stop();

    ASSERT_EQ(text, "一致する銘柄は見つかりませんでした。");
    ASSERT_NE(lastByte.load(), 0) << "the server sent the whole page";
    const auto sinceLastByte = shownAt - Clock::time_point(Clock::duration(lastByte.load()));
    RecordProperty("ms_after_last_byte",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceLastByte).count()));
    EXPECT_LT(sinceLastByte, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(sinceLastByte).count() << " ms after the last byte";

    // The window takes the next press as usual.
    form.CodeEdit->clear();
    QTest::keyClicks(form.CodeEdit, "6758");
    EXPECT_EQ(form.CodeEdit->text(), "6758");
    text.clear();
    poll.start();
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    waited.restart();
    while (form.Sheet().RowCount() <= 2 && text.isEmpty() && waited.elapsed() < 30000) QTest::qWait(5);
    poll.stop();
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
    EXPECT_EQ(AnsiToUtf8(form.Sheet().GetCell(1, 1)), "日付");
    EXPECT_GT(form.Sheet().RowCount(), 2);
}

const Charset kCharsets[] = {
    {"NoCharset", "text/html"},
    {"ShiftJis", "text/html; charset=Shift_JIS"},
    {"EucJp", "text/html; charset=EUC-JP"},
    {"Iso2022Jp", "text/html; charset=ISO-2022-JP"},
};
INSTANTIATE_TEST_SUITE_P(Charsets, RandomPage, ::testing::ValuesIn(kCharsets),
                         [](const auto& info) { return std::string(info.param.name); });
