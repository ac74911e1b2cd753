// Reading a page into a sheet and building its clipboard forms, for pages of
// 32 MiB of several shapes, against a memcpy of the page in the same
// iterations; the memory a press takes above what the program held before
// it, and what is left once a press of an ordinary page has followed; and
// whether a press succeeds in an address space of 1 GiB. In a build with a
// baseline core (bench/CMakeLists.txt) each figure is also taken of that
// core, in turns with this one's.
//
// Memory comes from the kernel's counters of this process: the resident set
// before a press, its high-water mark during it (reset through
// /proc/self/clear_refs) and the resident set after the ordinary press.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "bench/presswindow.h"
#include "core/encoding/codepage.h"

namespace {

using bench::PressWindow;
using tolvik::Text;

struct Core {
    const char* name;
    std::unique_ptr<PressWindow> (*make)();
};

const std::vector<Core>& Cores() {
    static const std::vector<Core> cores = {
        {"", bench::NewPressWindow},
#ifdef TOLVIK_BENCH_HAS_BASELINE
        {"base_", bench::NewBaselinePressWindow},
#endif
    };
    return cores;
}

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

// Five rows whose six value cells are 1.1 MB each: thirty texts of a
// megabyte.
const Text& LongCells() {
    static const Text page = PageOf([](int i) { return Row("2008/5/" + std::to_string(i + 1), Text(1'100'000, '7')); });
    return page;
}

// The same as HugeCells, of characters that each typed form writes as an escape (SYLK
// doubles ";", Gnumeric's XML writes "&amp;").
const Text& EscapedCells() {
    static const Text page = PageOf([](int i) {
        Text cell;
        while (cell.size() < (1400u << 10)) cell += "&;";
        return Row("2008/5/" + std::to_string(i + 1), cell);
    });
    return page;
}

// One row whose second cell is "1" and a line break, 15 million times (a
// page of 30 MB): in the forms, one line, row or cell element per break.
const Text& LineBreaks() {
    static const Text page = [] {
        Text cell;
        cell.reserve(30'000'000);
        for (int i = 0; i < 15'000'000; ++i) cell += "1\n";
        Text row = Row("2008/5/1", "1");
        const std::string_view open = "<td><small>1</small>";
        row.replace(row.find(open), open.size(), "<td><small>" + cell + "</small>");
        return Header() + row + "</table>";
    }();
    return page;
}

// One row whose second cell is 16,000 lines of 1,000 one-digit cells split
// by TABs (a page of 32 MB): a grid of tiny cells, whose typed forms the
// budget cuts short.
const Text& TinyCells() {
    static const Text page = [] {
        Text cell;
        cell.reserve(32'000'000);
        for (int line = 0; line < 16'000; ++line) {
            for (int c = 0; c < 999; ++c) cell += "7\t";
            cell += "7\n";
        }
        Text row = Row("2008/5/1", "1");
        const std::string_view open = "<td><small>1</small>";
        row.replace(row.find(open), open.size(), "<td><small>" + cell + "</small>");
        return Header() + row + "</table>";
    }();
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

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Memory, once per core: a window's sheet that an ordinary press has used,
// then this page, then an ordinary page again.
void MeasureMemory(benchmark::State& state, const Core& core, const Text& page) {
    const double bytes = static_cast<double>(page.size());
    double peak = 0, kept = 0, keptBySheet = 0, forms = 0, plain = 0;
    {
        const std::unique_ptr<PressWindow> window = core.make();
        window->Press(OrdinaryPage());
        malloc_trim(0);
        const double idle = ResidentBytes();
        ResetPeak();
        std::size_t plainBytes = 0;
        forms = static_cast<double>(window->Press(Text(page), &plainBytes));  // the page as the download leaves it counts too
        plain = static_cast<double>(plainBytes);
        peak = PeakBytes() - idle;
        window->Press(OrdinaryPage());
        // What the program holds, not what the C library keeps of the freed
        // memory for the next allocations.
        malloc_trim(0);
        kept = ResidentBytes() - idle;
        // The hidden rows of the large page stay stored, as the window keeps
        // them; without them:
        window->Clear();
        malloc_trim(0);
        keptBySheet = kept - (ResidentBytes() - idle);
    }
    const std::string name = core.name;
    state.counters[name + "peak_B_per_B"] = peak / bytes;
    state.counters[name + "kept_B_per_B"] = kept / bytes;
    state.counters[name + "kept_by_sheet_B_per_B"] = keptBySheet / bytes;
    state.counters[name + "forms_B_per_B"] = forms / bytes;
    state.counters[name + "plain_B_per_B"] = plain / bytes;
}

void ReadAndExport(benchmark::State& state, const Text& (*shape)()) {
    const Text& page = shape();
    std::vector<char> target(page.size(), 1);  // the memcpy's target, in memory already in use
    for (const Core& core : Cores()) MeasureMemory(state, core, page);

    // Wall-clock time, and this thread's processor time (which a machine
    // busy with other work disturbs less). The cores take turns at going
    // first; the memcpy follows both.
    using Clock = std::chrono::steady_clock;
    const std::size_t n = Cores().size();
    std::vector<std::chrono::duration<double>> pressTotal(n);
    std::vector<double> pressCpu(n);
    std::chrono::duration<double> copyTotal{};
    double copyCpu = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        double measured = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = (turn + k) % n;
            Text copy = page;  // the page's copy that each press takes is fresh memory, as a download's
            benchmark::DoNotOptimize(copy.data());
            const std::unique_ptr<PressWindow> window = Cores()[c].make();
            const auto t0 = Clock::now();
            const double c0 = ThreadSeconds();
            benchmark::DoNotOptimize(window->Press(std::move(copy)));
            const std::chrono::duration<double> wall = Clock::now() - t0;
            pressCpu[c] += ThreadSeconds() - c0;
            pressTotal[c] += wall;
            if (c == 0) measured = wall.count();
        }
        ++turn;
        const auto t1 = Clock::now();
        const double c1 = ThreadSeconds();
        std::memcpy(target.data(), page.data(), page.size());
        benchmark::ClobberMemory();
        copyTotal += Clock::now() - t1;
        copyCpu += ThreadSeconds() - c1;
        state.SetIterationTime(measured);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["memcpy_ms"] = copyTotal.count() * 1e3 / iterations;
    for (std::size_t c = 0; c < n; ++c) {
        const std::string name = Cores()[c].name;
        state.counters[name + "ms"] = pressTotal[c].count() * 1e3 / iterations;
        state.counters[name + "x_memcpy"] = pressTotal[c] / copyTotal;
        state.counters[name + "cpu_x_memcpy"] = pressCpu[c] / copyCpu;
    }
    if (n > 1) state.counters["new_over_base"] = pressTotal[0] / pressTotal[1];
}

// A press of the page in a child process whose address space is limited to
// 1 GiB, as `prlimit --as` limits it: 1 when it succeeds, 0 when it runs out
// of memory; and the address space the child took at its peak.
void PressIn1GiB(benchmark::State& state, const Text& (*shape)()) {
    const Text& page = shape();
    for (auto _ : state) {
        for (const Core& core : Cores()) {
            int pipe_[2];
            if (pipe(pipe_) != 0) return state.SkipWithError("no pipe");
            const pid_t child = fork();
            if (child == 0) {
                close(pipe_[0]);
                const rlimit limit{1u << 30, 1u << 30};
                setrlimit(RLIMIT_AS, &limit);
                long result[2] = {0, 0};
                try {
                    core.make()->Press(Text(page));
                    result[0] = 1;
                } catch (const std::bad_alloc&) {
                }
                result[1] = StatusKiB("VmPeak:");
                if (write(pipe_[1], result, sizeof result) != sizeof result) _exit(2);
                _exit(0);
            }
            close(pipe_[1]);
            long result[2] = {0, 0};
            const bool read_ = read(pipe_[0], result, sizeof result) == sizeof result;
            close(pipe_[0]);
            int status = 0;
            waitpid(child, &status, 0);
            const std::string name = core.name;
            state.counters[name + "succeeded"] = read_ ? static_cast<double>(result[0]) : 0;
            state.counters[name + "VmPeak_MiB"] = read_ ? static_cast<double>(result[1]) / 1024 : 0;
        }
    }
}

}  // namespace

// First, while the process holds no other page.
BENCHMARK_CAPTURE(PressIn1GiB, HugeCells, HugeCells)->Iterations(1);
BENCHMARK_CAPTURE(PressIn1GiB, LongCells, LongCells)->Iterations(1);
BENCHMARK_CAPTURE(ReadAndExport, OrdinaryRows, OrdinaryRows)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndExport, HugeCells, HugeCells)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndExport, EscapedCells, EscapedCells)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndExport, LineBreaks, LineBreaks)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadAndExport, TinyCells, TinyCells)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
