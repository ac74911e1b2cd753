// Reading a page into a sheet and building its clipboard forms, for pages of
// 32 MiB of several shapes, against a memcpy of the page in the same
// iterations; and the memory a press takes above what the program held
// before it, and what is left once a press of an ordinary page has followed.
//
// Memory comes from the kernel's counters of this process: the resident set
// before a press, its high-water mark during it (reset through
// /proc/self/clear_refs) and the resident set after the ordinary press.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/encoding/codepage.h"
#include "core/reader/readers.h"
#include "core/sheet/clipboardtext.h"
#include "core/sheet/sheet.h"

namespace {

using tolvik::Sheet;
using tolvik::Text;

constexpr std::size_t kPageBytes = 32u << 20;

Text Sjis(const char* utf8) { return tolvik::Utf8ToAnsi(utf8); }

Text Header() {
    Text page = "<html><head><title>history</title></head><body><table><tr>";
    for (const char* name : {"日付", "始値", "高値", "安値", "終値", "出来高", "調整後終値*"})
        page += "<th><small>" + Sjis(name) + "</small></th>";
    return page + "</tr>\n";
}

Text Row(const Text& date, const Text& price) {
    return "<tr><td><small>" + date + "</small></td><td><small>" + price + "</small></td><td><small>" + price +
           "</small></td><td><small>" + price + "</small></td><td><b>" + price + "</b></td><td><small>" + price +
           "</small></td><td><small>" + price + "</small></td></tr>\n";
}

// A page of about kPageBytes: the header row, then rows made by row(i) until
// the page is full, then the end of the table and a footer.
template <typename RowMaker>
Text PageOf(RowMaker row) {
    Text page = Header();
    page.reserve(kPageBytes + 4096);
    for (int i = 0; page.size() < kPageBytes - 256; ++i) page += row(i);
    return page + "</table><p>footer</p></body></html>";
}

const Text& OrdinaryRows() {
    static const Text page = PageOf([](int i) {
        return Row(Sjis(("2008年5月" + std::to_string(i % 28 + 1) + "日").c_str()), "1," + std::to_string(100 + i % 900));
    });
    return page;
}

// Four rows whose six value cells are 1.3 MiB each.
const Text& HugeCells() {
    static const Text page = PageOf([](int i) { return Row("2008/5/" + std::to_string(i + 1), Text(1400u << 10, '7')); });
    return page;
}

// The same, of characters that each typed form writes as an escape (SYLK
// doubles ";", Gnumeric's XML writes "&amp;").
const Text& EscapedCells() {
    static const Text page = PageOf([](int i) {
        Text cell;
        while (cell.size() < (1400u << 10)) cell += "&;";
        return Row("2008/5/" + std::to_string(i + 1), cell);
    });
    return page;
}

const Text& OrdinaryPage() {
    static const Text page = [] {
        Text p = Header();
        for (int i = 0; i < 48; ++i) p += Row(Sjis("2008年5月20日"), "1,234");
        return p + "</table>";
    }();
    return page;
}

// One press of the page into the sheet, as the window makes it: counts
// reset, the page read, the labels, the forms.
std::size_t Press(Sheet& sheet, bool& hasVolume, Text page) {
    sheet.SetRowCount(2);
    sheet.SetColCount(7);
    Text rest = tolvik::ReadHeaderRow(sheet, hasVolume, std::move(page));
    tolvik::ReadPriceRows(sheet, hasVolume, std::move(rest));
    tolvik::LabelSheet(sheet);
    const tolvik::ClipboardForms forms = tolvik::SheetClipboardForms(sheet);
    std::size_t size = forms.plain.size();
    for (const tolvik::ClipboardForm& form : forms.typed) size += form.data.size();
    return size;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}
double ResidentBytes() { return 1024.0 * static_cast<double>(StatusKiB("VmRSS:")); }
double PeakBytes() { return 1024.0 * static_cast<double>(StatusKiB("VmHWM:")); }
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Pages this process has faulted in: fresh memory it touched.
long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void ReadAndExport(benchmark::State& state, const Text& (*shape)()) {
    const Text& page = shape();
    std::vector<char> target(page.size(), 1);  // the memcpy's target, in memory already in use

    // Memory, once: a window's sheet that an ordinary press has used, then
    // this page, then an ordinary page again.
    double peak = 0, kept = 0, keptBySheet = 0;
    {
        Sheet window;
        bool hasVolume = false;
        Press(window, hasVolume, OrdinaryPage());
        const double idle = ResidentBytes();
        ResetPeak();
        Press(window, hasVolume, Text(page));  // the page as the download leaves it counts too
        peak = PeakBytes() - idle;
        Press(window, hasVolume, OrdinaryPage());
        kept = ResidentBytes() - idle;
        // The hidden rows of the large page stay stored, as the window keeps
        // them; without them:
        Sheet fresh;
        window.Swap(fresh);
        fresh = Sheet();
        malloc_trim(0);
        keptBySheet = kept - (ResidentBytes() - idle);
    }

    // Wall-clock time, and this thread's processor time (which a machine
    // busy with other work disturbs less).
    using Clock = std::chrono::steady_clock;
    // The page's copy that each press takes goes into memory the program has
    // not used before, fetched 4 KiB at a time: its time shows what fresh
    // memory costs on this machine, next to the memcpy into memory in use.
    std::chrono::duration<double> pressTotal{}, copyTotal{}, freshTotal{};
    double pressCpu = 0, copyCpu = 0;
    long pressFaults = 0;
    for (auto _ : state) {
        const auto f0 = Clock::now();
        Text copy = page;
        benchmark::DoNotOptimize(copy.data());
        freshTotal += Clock::now() - f0;
        Sheet sheet;
        bool hasVolume = false;
        const auto t0 = Clock::now();
        const double c0 = ThreadSeconds();
        const long faults0 = PageFaults();
        benchmark::DoNotOptimize(Press(sheet, hasVolume, std::move(copy)));
        const auto t1 = Clock::now();
        const double c1 = ThreadSeconds();
        pressFaults += PageFaults() - faults0;
        std::memcpy(target.data(), page.data(), page.size());
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double c2 = ThreadSeconds();
        pressTotal += t1 - t0;
        copyTotal += t2 - t1;
        pressCpu += c1 - c0;
        copyCpu += c2 - c1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["cpu_x_memcpy"] = pressCpu / copyCpu;
    state.counters["faults"] = static_cast<double>(pressFaults) / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = pressCpu * 1e3 / static_cast<double>(state.iterations());
    const double bytes = static_cast<double>(page.size());
    state.counters["memcpy_ms"] = copyTotal.count() * 1e3 / static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = pressTotal / copyTotal;
    state.counters["fresh_copy_ms"] = freshTotal.count() * 1e3 / static_cast<double>(state.iterations());
    state.counters["peak_B_per_B"] = peak / bytes;
    state.counters["kept_B_per_B"] = kept / bytes;
    state.counters["kept_by_sheet_B_per_B"] = keptBySheet / bytes;
}

}  // namespace

BENCHMARK_CAPTURE(ReadAndExport, OrdinaryRows, OrdinaryRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndExport, HugeCells, HugeCells)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndExport, EscapedCells, EscapedCells)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
