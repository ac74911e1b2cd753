// Painting the visible grid of a full window, with one price cell of
// several megabytes against the same grid without it, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "app/unit1.h"
#include "sheet/sheet.h"

namespace {

void PaintVisibleGrid(benchmark::State& state) {
    const std::size_t longCellBytes = static_cast<std::size_t>(state.range(0));
    TForm1 form;
    tolvik::Sheet& sheet = form.Sheet();
    sheet.SetRowCount(53);
    const char* const header[] = {"date", "open", "high", "low", "close", "volume"};
    for (int col = 1; col <= 6; ++col) sheet.SetCell(col, 1, header[col - 1]);
    for (int row = 2; row < 53; ++row) {
        sheet.SetCell(1, row, "2008/5/" + std::to_string(row));
        for (int col = 2; col <= 6; ++col) sheet.SetCell(col, row, "12,345");
    }
    tolvik::LabelSheet(sheet);
    // A cell that an unclosed tag ran to the end of the page.
    if (longCellBytes > 0) sheet.SetCell(3, 5, tolvik::Text(longCellBytes, '9') + "12,345");
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) state.SkipWithError("the window did not show");
    QImage image(form.StringGrid1->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        form.StringGrid1->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["cell_bytes"] = static_cast<double>(sheet.GetCell(3, 5).size());
}

}  // namespace

BENCHMARK(PaintVisibleGrid)->ArgName("long_cell_bytes")->Arg(0)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
