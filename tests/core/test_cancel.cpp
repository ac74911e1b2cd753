// The long loops of a press look at their thread's cancel flag every
// kCancelCheckBytes of input, and end with EAbort once it is set.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/base/cancel.h"
#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"
#include "core/encoding/decoders.h"
#include "core/reader/readers.h"
#include "core/sheet/clipboardtext.h"
#include "core/sheet/sheet.h"
#include "support/sjis.h"

using namespace tolvik;

namespace {

// 4 MiB. It has to be well above kCancelCheckBytes: the expected number of checks is a
// whole-number division by it, and an input shorter than that would ask for 0 checks and prove
// nothing.
constexpr std::size_t kSize = 4u << 20;

// Appends whole pieces until the text has at least size bytes, so no character or escape is cut at
// the end. The piece must not be empty, or the loop would not end.
std::string Repeat(std::string_view piece, std::size_t size) {
    std::string s;
    // The last piece overshoots size by less than its own length, so this room is enough.
    s.reserve(size + piece.size());
    while (s.size() < size) s += piece;
    return s;
}

// Price rows, as the header reader leaves them, of about kSize bytes.
std::string Rows() {
    // The literals are split before digits because a hex escape takes every hex digit that
    // follows: \x4e5 would be read as one escape.
    return Repeat("<tr><td><small>2008\x94\x4e" "5\x8c\x8e" "20\x93\xfa</small></td><td><small>1,234</small></td>"
                  "<td><small>1,240</small></td><td><small>1,200</small></td><td><b>1,230</b></td>"
                  "<td><small>12,300</small></td><td><small>1,230</small></td></tr>\n",
                  kSize) +
           "</table>";
}

Sheet SheetOf(const std::string& rows) {
    Sheet sheet;
    ReadPriceRows(sheet, true, rows);
    return sheet;
}

// One piece of work for the tests below. A step must look at the flag at least passes * (input /
// kCancelCheckBytes) times.
struct LongStep {
    const char* name;
    std::function<void()> run;
    int passes = 1;              // over its input
    std::size_t input = kSize;  // bytes
};

// Each runs over about kSize bytes of input.
std::vector<LongStep> LongSteps() {
    // The inputs are static because the lambdas use them without a capture and run after this
    // function has returned. They are built once, while LongSteps runs and before a test opens its
    // CancelScope, so a set flag cannot end their construction.
    static const std::string cp932 = Repeat(Sjis("日付と株価 ") + "abc\x80", kSize);
    static const std::string utf8 = Repeat("日付と株価 abc\xff", kSize);
    static const std::string eucjp = Repeat("\xc6\xfc\xc9\xd5 abc\x8e\xb1", kSize);
    static const std::string iso2022jp = Repeat("\x1b$BF|IU\x1b(B abc ", kSize);
    static const std::string rows = Rows();
    static const Sheet manyRows = SheetOf(rows);
    static const Sheet hugeCells = [] {
        // Six cells of 699,051 bytes each, about kSize together, in which every character is one
        // of & ; <.
        Sheet sheet(7, 3);
        for (int c = 1; c < 7; ++c) sheet.SetCell(c, 1, Repeat("&;<", kSize / 6));
        return sheet;
    }();
    return {
        {"decoding Shift_JIS", [] { std::string o; DecodeToUtf8(cp932, "Shift_JIS", o); }},
        {"decoding UTF-8", [] { std::string o; DecodeToUtf8(utf8, "UTF-8", o); }},
        {"decoding EUC-JP", [] { std::string o; DecodeToUtf8(eucjp, "EUC-JP", o); }},
        {"decoding ISO-2022-JP", [] { std::string o; DecodeToUtf8(iso2022jp, "ISO-2022-JP", o); }},
        {"converting UTF-8 to CP932", [] { Utf8ToAnsi(std::string(utf8)); }},
        {"reading a page without a table",
         [] {
             // The input holds no markup, so there is no table at which the reader could stop
             // early.
             Sheet sheet;
             bool hasVolume = false;
             ReadHeaderRow(sheet, hasVolume, cp932);
         }},
        {"reading price rows", [] { SheetOf(rows); }},
        // The forms' input is the table's plain text: written once, then
        // read once more for the typed forms, however few of its cells need
        // escapes.
        {"building the clipboard forms of many rows", [] { SheetClipboardForms(manyRows); }, 2,
         SheetClipboardText(manyRows).size()},
        {"building the clipboard forms of huge cells to escape", [] { SheetClipboardForms(hugeCells); }, 2,
         SheetClipboardText(hugeCells).size()},
    };
}

}  // namespace

TEST(Cancel, EveryLongStepLooksAtTheFlagAsOftenAsItShould) {
    for (const LongStep& step : LongSteps()) {
        SCOPED_TRACE(step.name);
        const std::atomic<bool> flag{false};
        const CancelScope scope(flag);
        // The counter is not reset between steps, so only its growth during this step is compared.
        const std::size_t before = CancelChecks();
        step.run();
        // A lower bound: a step with two passes over ten blocks of kCancelCheckBytes must check at
        // least 20 times. The division drops a partial last block.
        EXPECT_GE(CancelChecks() - before, step.passes * (step.input / kCancelCheckBytes));
    }
}

TEST(Cancel, EveryLongStepEndsWithEAbortOnceTheFlagIsSet) {
    for (const LongStep& step : LongSteps()) {
        SCOPED_TRACE(step.name);
        // The flag is set before the step starts, so this shows that the step ends, not how soon.
        // It is declared before the scope and so outlives it.
        const std::atomic<bool> flag{true};
        const CancelScope scope(flag);
        EXPECT_THROW(step.run(), EAbort);
    }
}

TEST(Cancel, WithoutAFlagNothingEndsEarly) {
    EXPECT_FALSE(CancelRequested());
    // ASCII takes one byte in both encodings, so an equal size shows that the whole input was
    // converted.
    EXPECT_EQ(Utf8ToAnsi(std::string(300000, 'a')).size(), 300000u);
    const std::atomic<bool> set{true};
    {
        const CancelScope scope(set);
        EXPECT_TRUE(CancelRequested());
    }
    EXPECT_FALSE(CancelRequested()) << "the flag belongs to the scope";
}
