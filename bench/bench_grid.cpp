// Painting the visible grid of a full window, with one price cell of
// several megabytes against the same grid without it, in the same run.
// LongAgainstOrdinary paints both in turns in every iteration, so that the
// machine's drift between benchmarks does not enter their ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <memory>

#include "gui/unit1.h"
#include "bench/inturns.h"
#include "core/sheet/sheet.h"

namespace {

// The long cell's bytes: digits (an unclosed tag ran to the end of the page)
// or line feeds (a page of nothing but line breaks in one cell).
char Filler(std::int64_t shape) { return shape == 1 ? '\n' : '9'; }

// A shown window whose grid holds a full table; with longCellBytes > 0 one of
// its visible prices runs on for that many bytes of `fill`.
std::unique_ptr<TForm1> FullWindow(std::size_t longCellBytes, char fill = '9') {
    auto form = std::make_unique<TForm1>();
    tolvik::Sheet& sheet = form->Sheet();
    sheet.SetRowCount(53);
    const char* const header[] = {"date", "open", "high", "low", "close", "volume"};
    for (int col = 1; col <= 6; ++col) sheet.SetCell(col, 1, header[col - 1]);
    for (int row = 2; row < 53; ++row) {
        sheet.SetCell(1, row, "2008/5/" + std::to_string(row));
        for (int col = 2; col <= 6; ++col) sheet.SetCell(col, row, "12,345");
    }
    tolvik::LabelSheet(sheet);
    if (longCellBytes > 0) sheet.SetCell(3, 5, tolvik::Text(longCellBytes, fill) + "12,345");
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
    return form;
}

void PaintVisibleGrid(benchmark::State& state) {
    const auto form = FullWindow(static_cast<std::size_t>(state.range(0)), Filler(state.range(1)));
    if (!form) return state.SkipWithError("the window did not show");
    QImage image(form->StringGrid1->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        form->StringGrid1->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void LongAgainstOrdinary(benchmark::State& state) {
    const auto ordinary = FullWindow(0);
    const auto withLong = FullWindow(static_cast<std::size_t>(state.range(0)), Filler(state.range(1)));
    if (!ordinary || !withLong) return state.SkipWithError("the window did not show");
    QImage image(ordinary->StringGrid1->size(), QImage::Format_ARGB32_Premultiplied);
    const auto paintLong = [&] { withLong->StringGrid1->render(&image); };
    const auto paintOrdinary = [&] { ordinary->StringGrid1->render(&image); };
    tolvik::bench::RunInTurns(state, paintLong, paintOrdinary, "ordinary_us", 1e-6, "long_over_ordinary");
}

}  // namespace

// Shape 0: digits; shape 1: line feeds.
BENCHMARK(PaintVisibleGrid)
    ->ArgNames({"long_cell_bytes", "line_feeds"})
    ->Args({0, 0})
    ->Args({8 << 20, 0})
    ->Args({30'000'000, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(LongAgainstOrdinary)
    ->ArgNames({"long_cell_bytes", "line_feeds"})
    ->Args({8 << 20, 0})
    ->Args({30'000'000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
