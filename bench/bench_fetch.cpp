// The whole press, from the button to the text on the clipboard, against a
// quote server on loopback; and the time to the first shown window. Each has
// its baseline in the same run: the download alone, and a bare window.
//
// This machine's speed drifts by a third within seconds, so two benchmarks
// run one after the other can rank a press below the download it contains.
// PressAgainstDownload therefore takes both in turns, in every iteration, and
// reports the ratio of their sums. All times are wall-clock times: the
// transfer runs on a worker thread, which the main thread's CPU time misses.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "gui/unit1.h"
#include "bench/inturns.h"
#include "core/base/convert.h"
#include "net/xmlhttp.h"
#include "gui/eventwait.h"
#include "net/quoterequest.h"
#include "server/samplepage.h"

namespace {

// Serves at /t a page whose number of rows is the requested code.
class PageServer {
public:
    PageServer() {
        server_.Get("/t", [](const httplib::Request& request, httplib::Response& response) {
            const int rows = std::stoi(request.get_param_value("s"));
            response.set_content(sample::SamplePageWithRows(6758, {2008, 5, 20}, rows),
                                 "text/html; charset=Shift_JIS");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
};

PageServer& Server() {
    static PageServer server;
    return server;
}

void PressToClipboard(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    TForm1 form;
    form.QuoteHost = Server().Host();
    form.CodeEdit->setText(QString::number(rows));
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (auto _ : state) {
        clipboard->clear();
        form.Button2->click();
        if (clipboard->text().isEmpty()) state.SkipWithError("nothing reached the clipboard");
    }
    state.counters["rows"] = form.Sheet().RowCount() - 2;
}

void DownloadOnly(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const tolvik::Text page = tolvik::FetchQuotePage(Server().Host(), rows, 3, 11, 2008, 5, 20, 2008);
        benchmark::DoNotOptimize(page.data());
    }
}

void PressAgainstDownload(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    TForm1 form;
    form.QuoteHost = Server().Host();
    form.CodeEdit->setText(QString::number(rows));
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto download = [&] {
        const tolvik::Text page = tolvik::FetchQuotePage(Server().Host(), rows, 3, 11, 2008, 5, 20, 2008);
        benchmark::DoNotOptimize(page.data());
    };
    const auto press = [&] {
        clipboard->clear();
        form.Button2->click();
        if (clipboard->text().isEmpty()) state.SkipWithError("nothing reached the clipboard");
    };
    tolvik::bench::RunInTurns(state, press, download, "download_ms", 1e-3, "press_over_download");
}

void StartToWindow(benchmark::State& state) {
    for (auto _ : state) {
        TForm1 form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) state.SkipWithError("the window did not show");
    }
}

void BareWindow(benchmark::State& state) {
    for (auto _ : state) {
        QWidget window;
        window.setFixedSize(641, 436);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("the window did not show");
    }
}

}  // namespace

BENCHMARK(DownloadOnly)->Arg(48)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PressToClipboard)->Arg(48)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PressAgainstDownload)->Arg(48)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(StartToWindow)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tolvik::RegisterHttpRequestClass();
    tolvik::InstallEventLoopWait();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
