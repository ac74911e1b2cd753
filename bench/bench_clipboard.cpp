// The export with its typed clipboard forms against its plain text alone (what the
// export built before them), from one sheet read from a sample page.
#include <benchmark/benchmark.h>

#include <map>

#include "core/encoding/codepage.h"
#include "core/reader/readers.h"
#include "core/sheet/clipboardtext.h"
#include "server/samplepage.h"

namespace {

const tolvik::Sheet& SheetWithRows(int rows) {
    static std::map<int, tolvik::Sheet> sheets;
    auto it = sheets.find(rows);
    if (it == sheets.end()) {
        it = sheets.emplace(rows, tolvik::Sheet(7, 2)).first;
        const tolvik::Text page = sample::SamplePageWithRows(6758, {2008, 5, 20}, rows);
        bool hasVolume = false;
        tolvik::ReadPriceRows(it->second, hasVolume, tolvik::ReadHeaderRow(it->second, hasVolume, page));
    }
    return it->second;
}

void PlainTextOnly(benchmark::State& state) {
    const tolvik::Sheet& sheet = SheetWithRows(static_cast<int>(state.range(0)));
    // The conversion is timed too, because the clipboard's plain form is UTF-8.
    for (auto _ : state) benchmark::DoNotOptimize(tolvik::AnsiToUtf8(tolvik::SheetClipboardText(sheet)));
}

void PlainAndTypedForms(benchmark::State& state) {
    const tolvik::Sheet& sheet = SheetWithRows(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tolvik::SheetClipboardForms(sheet));
}

}  // namespace

// Both benchmarks take the same counts, so they share the two cached sheets.
BENCHMARK(PlainTextOnly)->Arg(48)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainAndTypedForms)->Arg(48)->Arg(20000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
