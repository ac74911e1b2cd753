// Reading a quote page into the sheet, against the floor of any reader: one
// pass over the page that finds every "<small>".
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "bench/inturns.h"
#include "bench/presswindow.h"
#include "core/reader/readers.h"
#include "core/sheet/sheet.h"
#include "server/samplepage.h"

namespace {

// Makes the page for a row count on first use and keeps it, so repeated runs of a benchmark don't
// generate it again. The references stay valid while other sizes are added, because inserting into
// a std::map doesn't move its elements.
const tolvik::Text& PageWithRows(int rows) {
    static std::map<int, tolvik::Text> pages;
    auto it = pages.find(rows);
    if (it == pages.end()) it = pages.emplace(rows, sample::SamplePageWithRows(6758, {2008, 5, 20}, rows)).first;
    return it->second;
}

// Each iteration starts from a new sheet, so the time includes allocating and freeing its cells.
void ReadPage(benchmark::State& state) {
    const tolvik::Text& page = PageWithRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        tolvik::Sheet sheet(7, 2);
        bool hasVolume = false;
        tolvik::ReadPriceRows(sheet, hasVolume, tolvik::ReadHeaderRow(sheet, hasVolume, page));
        benchmark::DoNotOptimize(sheet.RowCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    // Rate and invert together give elapsed time / (rows * iterations), in seconds, which the
    // console prints with an SI prefix: 48 rows in 4.8 microseconds show as 100n.
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// The same into one sheet kept across iterations, as the window keeps its
// sheet across presses: its cells are overwritten, not allocated afresh.
void ReadPageIntoKeptSheet(benchmark::State& state) {
    const tolvik::Text& page = PageWithRows(static_cast<int>(state.range(0)));
    tolvik::Sheet sheet(7, 2);
    for (auto _ : state) {
        // Back to the shape of a new Sheet(7, 2), so that each pass reads into the same starting
        // size. Only the first pass meets a sheet that has held no page.
        sheet.SetRowCount(2);
        sheet.SetColCount(7);
        bool hasVolume = false;
        tolvik::ReadPriceRows(sheet, hasVolume, tolvik::ReadHeaderRow(sheet, hasVolume, page));
        benchmark::DoNotOptimize(sheet.RowCount());
    }
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

#ifdef TOLVIK_BENCH_HAS_BASELINE
// ReadPage of this tree's core and the baseline's, in turns.
void ReadPageAgainstBaseline(benchmark::State& state) {
    const tolvik::Text& page = PageWithRows(static_cast<int>(state.range(0)));
    const auto core = bench::NewPressWindow();
    const auto baseline = bench::NewBaselinePressWindow();
    // Both windows outlive the iterations, so each core reads into a sheet it has used before. The
    // factor 1e-6 gives base_us in microseconds; a new_over_base below 1 means this tree's core
    // took less time.
    tolvik::bench::RunInTurns(
        state, [&] { benchmark::DoNotOptimize(core->Read(page)); },
        [&] { benchmark::DoNotOptimize(baseline->Read(page)); }, "base_us", 1e-6, "new_over_base");
}
// An iteration runs both cores, so the library's own timer would count their sum; hence the manual
// time.
BENCHMARK(ReadPageAgainstBaseline)->Arg(48)->Arg(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif

void ScanFloor(benchmark::State& state) {
    const tolvik::Text& page = PageWithRows(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t count = 0;
        const char* at = page.data();
        const char* const end = page.data() + page.size();
        // Each search resumes just past the 7 bytes of the last hit: a tag found at offset 100
        // continues at 107. The loop ends when memmem returns null, which it also does once the
        // rest is shorter than the tag.
        while (const void* hit = memmem(at, static_cast<std::size_t>(end - at), "<small>", 7)) {
            ++count;
            at = static_cast<const char*>(hit) + 7;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

}  // namespace

// All three run on the same row counts, so each reader's time can be set against the floor for the
// same page, and growth from 48 to 200000 rows shows whether the cost per row holds.
BENCHMARK(ReadPage)->Arg(48)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadPageIntoKeptSheet)->Arg(48)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScanFloor)->Arg(48)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
