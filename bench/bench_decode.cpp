// Turning a 32 MiB body into CP932 text, as the quote request does (decode by
// the chosen charset, then UTF-8 to CP932), against a memcpy of the same
// number of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/bodytext.h"
#include "platform/codepage.h"
#include "platform/vectorpaths.h"
#include "tools/quote-server/samplepage.h"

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

// The same with the loops of a processor without AVX-512, where this one has it.
void PlainBodyToAnsi(benchmark::State& state, const std::string& body, const char* contentType) {
    tolvik::vectorpaths::Allow(false);
    BodyToAnsi(state, body, contentType);
    tolvik::vectorpaths::Allow(true);
}

void SamplePagesShiftJis(benchmark::State& state) {
    BodyToAnsi(state, SamplePages(), "text/html; charset=Shift_JIS");
}
void RandomNoCharset(benchmark::State& state) { BodyToAnsi(state, RandomBytes(), "text/html"); }
void RandomShiftJis(benchmark::State& state) { BodyToAnsi(state, RandomBytes(), "text/html; charset=Shift_JIS"); }
void RandomEucJp(benchmark::State& state) { BodyToAnsi(state, RandomBytes(), "text/html; charset=EUC-JP"); }
void RandomIso2022Jp(benchmark::State& state) { BodyToAnsi(state, RandomBytes(), "text/html; charset=ISO-2022-JP"); }

void PlainSamplePagesShiftJis(benchmark::State& state) {
    PlainBodyToAnsi(state, SamplePages(), "text/html; charset=Shift_JIS");
}
void PlainRandomNoCharset(benchmark::State& state) { PlainBodyToAnsi(state, RandomBytes(), "text/html"); }
void PlainRandomShiftJis(benchmark::State& state) { PlainBodyToAnsi(state, RandomBytes(), "text/html; charset=Shift_JIS"); }
void PlainRandomEucJp(benchmark::State& state) { PlainBodyToAnsi(state, RandomBytes(), "text/html; charset=EUC-JP"); }
void PlainRandomIso2022Jp(benchmark::State& state) {
    PlainBodyToAnsi(state, RandomBytes(), "text/html; charset=ISO-2022-JP");
}

}  // namespace

BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyToNewString)->Unit(benchmark::kMillisecond);
BENCHMARK(SamplePagesShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomNoCharset)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomEucJp)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomIso2022Jp)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainSamplePagesShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRandomNoCharset)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRandomShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRandomEucJp)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainRandomIso2022Jp)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
