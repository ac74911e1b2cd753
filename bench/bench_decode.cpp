// Turning a 32 MiB body into CP932 text, as the quote request does (decode by
// the chosen charset, then UTF-8 to CP932), against a memcpy of the same
// number of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "core/encoding/bodytext.h"
#include "core/encoding/codepage.h"
#include "server/samplepage.h"

namespace {

constexpr std::size_t kBodyBytes = 32u << 20;

const std::string& SamplePages() {
    static const std::string body = [] {
        const tolvik::Text page = sample::SamplePageWithRows(6758, {2008, 5, 20}, 20000);
        std::string b;
        b.reserve(kBodyBytes);
        while (b.size() + page.size() <= kBodyBytes) b += page;
        b.append(page, 0, kBodyBytes - b.size());
        return b;
    }();
    return body;
}

const std::string& RandomBytes() {
    static const std::string body = [] {
        std::mt19937_64 random(20081);
        std::string b(kBodyBytes, '\0');
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const std::uint64_t r = random();
            std::memcpy(&b[i], &r, 8);
        }
        b[0] = 'x';  // no byte-order mark by chance
        return b;
    }();
    return body;
}

void Memcpy(benchmark::State& state) {
    const std::string& body = RandomBytes();
    std::string copy(body.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The same bytes copied into a new string: what any conversion pays at least,
// for memory that has to be fetched from the system first.
void CopyToNewString(benchmark::State& state) {
    const std::string& body = RandomBytes();
    for (auto _ : state) {
        std::string copy(body);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BodyToAnsi(benchmark::State& state, const std::string& body, const char* contentType) {
    for (auto _ : state) {
        const tolvik::Text text = tolvik::Utf8ToAnsi(tolvik::DecodeBody(body, contentType));  // as the request does
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

struct Case {
    const char* name;
    const std::string& (*body)();
    const char* contentType;
};

constexpr Case kCases[] = {
    {"SamplePagesShiftJis", SamplePages, "text/html; charset=Shift_JIS"},
    {"RandomNoCharset", RandomBytes, "text/html"},
    {"RandomShiftJis", RandomBytes, "text/html; charset=Shift_JIS"},
    {"RandomEucJp", RandomBytes, "text/html; charset=EUC-JP"},
    {"RandomIso2022Jp", RandomBytes, "text/html; charset=ISO-2022-JP"},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Memcpy", Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CopyToNewString", CopyToNewString)->Unit(benchmark::kMillisecond);
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state) { BodyToAnsi(state, c.body(), c.contentType); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
