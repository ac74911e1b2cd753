/*
 * Pins down the grid model and the clipboard texts built from it. Cell texts are stored apart from
 * the row and column counts, which only decide what counts as visible; the exports then walk the
 * visible cells, leaving out the label row 0 and label column 0. Each test builds its own objects,
 * so none depends on another having run. Japanese literals go through Sjis before being stored,
 * because cells hold code page bytes, while the plain and HTML clipboard forms are expected in
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "sheet/clipboardtext.h"
#include "sheet/sheet.h"
#include "support/sjis.h"

using namespace tolvik;

TEST(Sheet, CellsReadEmptyUntilWrittenAndEmptyAfterEmptyWrites) {
    Sheet sheet;
    EXPECT_EQ(sheet.GetCell(3, 4), "");
    EXPECT_EQ(sheet.GetCell(5000, 900000), "") << "far outside anything stored";
    sheet.SetCell(3, 4, "x");
    EXPECT_EQ(sheet.GetCell(3, 4), "x");
    sheet.SetCell(3, 4, "");
    EXPECT_EQ(sheet.GetCell(3, 4), "");
}

TEST(Sheet, CountsNeverTouchStoredTexts) {
    Sheet sheet;  // 7 columns, 2 rows
    // With two rows, only rows 0 and 1 are visible, so row 2 takes the text while hidden. Raising
    // the count to 3 must reveal it unchanged.
    sheet.SetCell(1, 2, "hidden row");
    EXPECT_EQ(sheet.RowCount(), 2);
    sheet.SetRowCount(3);
    EXPECT_EQ(sheet.GetCell(1, 2), "hidden row");

    sheet.SetRowCount(40);
    for (int r = 2; r < 40; ++r) sheet.SetCell(6, r, IntToStr(r));
    // Shrinks both ways before growing again, so rows 2 to 39 of column 6 are hidden by the row
    // count and the column count together. An implementation that trimmed storage on either call
    // would lose them.
    sheet.SetRowCount(2);
    sheet.SetColCount(6);
    sheet.SetRowCount(40);
    sheet.SetColCount(7);
    for (int r = 2; r < 40; ++r) EXPECT_EQ(sheet.GetCell(6, r), IntToStr(r));
    EXPECT_EQ(sheet.GetCell(1, 2), "hidden row");
}

TEST(Sheet, CountRules) {
    Sheet sheet;
    sheet.SetRowCount(0);
    EXPECT_EQ(sheet.RowCount(), 1) << "a count below 1 becomes 1";
    // A count of 1 leaves room for no fixed row, since the fixed count may be at most the count
    // minus one.
    EXPECT_EQ(sheet.FixedRows(), 0) << "the fixed count stays below the count";
    sheet.SetColCount(-3);
    EXPECT_EQ(sheet.ColCount(), 1);
    EXPECT_EQ(sheet.FixedCols(), 0);

    // A fresh sheet, because the first one has already had its fixed counts lowered. Counts of 2
    // and 6 still exceed one fixed row and column, so both stay at 1.
    Sheet usual;
    usual.SetRowCount(2);
    usual.SetColCount(6);
    EXPECT_EQ(usual.FixedRows(), 1);
    EXPECT_EQ(usual.FixedCols(), 1);
}

TEST(Sheet, TellsItsObserverOfVisibleWritesAndRealCountChangesOnly) {
    // Declared before the sheet, so it is destroyed after it and the sheet's observer pointer
    // stays valid throughout.
    struct Recorder : SheetObserver {
        std::vector<std::string> events;
        void CellChanged(int c, int r) override { events.push_back("cell " + std::to_string(c) + "," + std::to_string(r)); }
        void CountsChanged(int c, int r) override { events.push_back("counts from " + std::to_string(c) + "x" + std::to_string(r)); }
        void SheetReset() override { events.push_back("reset"); }
    } recorder;
    Sheet sheet;
    sheet.SetObserver(&recorder);
    sheet.SetCell(1, 1, "shown");
    sheet.SetCell(1, 2, "hidden");
    sheet.SetRowCount(2);  // its own value: nothing at all
    // The event carries the counts from before the change: 7x2, though the sheet now has 3 rows.
    sheet.SetRowCount(3);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"cell 1,1", "counts from 7x2"}));

    recorder.events.clear();
    {
        // The inner scopes matter: a batch reports when its SheetUpdate is destroyed, so both must
        // have ended before the events are compared. The count change and the cell write then
        // collapse into one reset.
        SheetUpdate batch(sheet);
        sheet.SetRowCount(40);
        sheet.SetCell(1, 1, "again");
    }
    {
        SheetUpdate nothing(sheet);
    }
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"reset"})) << "a batch is told once, an empty one not at all";
}

TEST(Sheet, WritesBeyondItsLimitsRaiseAndStoreNothing) {
    Sheet sheet;
    // One past either limit, or a negative column, raises on writing, whereas reading a far-off
    // cell just gives an empty text.
    EXPECT_THROW(sheet.SetCell(Sheet::kMaxCol + 1, 0, "x"), Exception);
    EXPECT_THROW(sheet.SetCell(0, Sheet::kMaxRow + 1, "x"), Exception);
    EXPECT_THROW(sheet.SetCell(-1, 0, "x"), Exception);
}

TEST(ColumnLetters, NamesColumnsLikeASpreadsheet) {
    // Numbering starts at 1 and has no zero digit, so 26 is Z and 27 carries to AA. Likewise 53 =
    // 2*26 + 1 gives BA, and 702 = 26*26 + 26 gives ZZ.
    const std::pair<int, const char*> cases[] = {{1, "A"},   {7, "G"},   {26, "Z"},
                                                 {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}};
    for (const auto& [n, name] : cases) EXPECT_EQ(ColumnLetters(n), name) << n;
}

TEST(LabelSheet, NumbersOneRowMoreThanVisibleAndLettersSevenColumns) {
    Sheet sheet;
    // Two rows make row 1 the last visible one, yet row 2 is labelled as well and row 3 is not.
    sheet.SetRowCount(2);
    LabelSheet(sheet);
    EXPECT_EQ(sheet.GetCell(0, 0), "");
    EXPECT_EQ(sheet.GetCell(0, 1), "1");
    EXPECT_EQ(sheet.GetCell(0, 2), "2");
    EXPECT_EQ(sheet.GetCell(0, 3), "");
    const char* letters[] = {"A", "B", "C", "D", "E", "F", "G"};
    // Letters fill columns 1 to 7, so with the default seven columns (0 to 6) the G in column 7 is
    // written out of view.
    for (int j = 0; j < 7; ++j) EXPECT_EQ(sheet.GetCell(j + 1, 0), letters[j]);
    EXPECT_EQ(sheet.GetCell(8, 0), "");
}

TEST(SheetClipboardText, TheVisibleTableWithoutLabels) {
    Sheet sheet;
    sheet.SetRowCount(4);
    LabelSheet(sheet);
    const char* const rows[][6] = {
        {"日付", "H1", "H2", "H3", "H4", "出来高"},
        {"2008/5/2", "512", "530", "508", "527", "650"},
        {"2008/5/1", "498", "515", "495", "510", "720"},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) sheet.SetCell(c + 1, r + 1, Sjis(rows[r][c]));
    // Four rows end at row 3, so this text must not reach the export.
    sheet.SetCell(3, 4, "hidden row");
    const Text text = SheetClipboardText(sheet);
    EXPECT_EQ(text, Sjis("日付\tH1\tH2\tH3\tH4\t出来高\r\n2008/5/2\t512\t530\t508\t527\t650\r\n"
                         "2008/5/1\t498\t515\t495\t510\t720"));
    // Counted in code page bytes, two per Japanese character: lines of 23, 28 and 28 bytes plus
    // two CR LF pairs. The last line has no line end.
    EXPECT_EQ(text.size(), 83u);
    EXPECT_EQ(text.substr(0, 8), "\x93\xFA\x95\x74\x09H1\x09");

    // Six columns end at column 5, which drops the sixth exported field together with the tab
    // before it.
    sheet.SetColCount(6);
    EXPECT_EQ(SheetClipboardText(sheet), Sjis("日付\tH1\tH2\tH3\tH4\r\n2008/5/2\t512\t530\t508\t527\r\n"
                                              "2008/5/1\t498\t515\t495\t510"));
}

TEST(SheetClipboardText, EmptyCellsKeepTheirSeparatorsAndCellBytesPassUnchanged) {
    Sheet sheet;
    // Seven columns less the label column leave six cells, hence five tabs; six columns below
    // leave four.
    EXPECT_EQ(SheetClipboardText(sheet), "\t\t\t\t\t") << "row 1 alone: one line, no CR LF";
    sheet.SetColCount(6);
    EXPECT_EQ(SheetClipboardText(sheet), "\t\t\t\t");
    // The plain text neither quotes nor escapes, so a tab or line break inside a cell is
    // indistinguishable from a separator.
    sheet.SetCell(1, 1, "a\tb\r\nc");
    sheet.SetCell(2, 1, "x");
    EXPECT_EQ(SheetClipboardText(sheet), "a\tb\r\nc\tx\t\t\t");
}

TEST(ClipboardForms, RichCellsCarryIsoDatesAndPlainDigits) {
    // A text is rewritten only when the whole of it is a real date with a four-digit year, or a
    // number with correct comma groups; otherwise it comes back byte for byte. Leap years follow
    // the Gregorian rule, so 29 February exists in 2000 but not in 1900.
    struct Case {
        const char* cell;
        const char* rich;
    } const cases[] = {
        {"2008/5/2", "2008-05-02"},
        {"2008/12/25", "2008-12-25"},
        {"2008/02/29", "2008-02-29"},
        {"2000/2/29", "2000-02-29"},
        {"1900/2/29", "1900/2/29"},  // no such day: stays text
        {"2008/13/1", "2008/13/1"},
        {"2008/4/31", "2008/4/31"},
        {"2008/0/1", "2008/0/1"},
        {"1/4", "1/4"},                // no year
        {"08/5/2", "08/5/2"},          // no four-digit year
        {"2008/5/", "2008/5/"},        // a day lost by the date reading
        {"2008////", "2008////"},
        {"2008/005/2", "2008/005/2"},
        {"2008/5/2/", "2008/5/2/"},
        {"2,285", "2285"},
        {"1,234,567", "1234567"},
        {"-1,234", "-1234"},
        {"12,345.67", "12345.67"},
        {"512", "512"},                // already plain
        {"12,34", "12,34"},            // not groups of three
        {"1234,567", "1234,567"},
        {",123", ",123"},
        {"1,234.", "1,234."},
        {"1,234 ", "1,234 "},
        {"日付", "日付"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RichCellText(c.cell), c.rich) << c.cell;
}

namespace {
// The cols argument includes the label column, so 5 gives four exported cells per row. Three rows
// show the labels, the header and one data row; cells without a given text stay empty.
Sheet TwoRowSheet(int cols, const std::vector<const char*>& header, const std::vector<const char*>& row) {
    Sheet sheet;
    sheet.SetColCount(cols);
    sheet.SetRowCount(3);
    LabelSheet(sheet);
    for (std::size_t c = 0; c < header.size(); ++c) sheet.SetCell(static_cast<int>(c) + 1, 1, Sjis(header[c]));
    for (std::size_t c = 0; c < row.size(); ++c) sheet.SetCell(static_cast<int>(c) + 1, 2, Sjis(row[c]));
    return sheet;
}
}  // namespace

TEST(ClipboardForms, HtmlIsOneTableOfTheSameCellsEscaped) {
    const Sheet sheet = TwoRowSheet(5, {"日付", "A&B", "<i>", "\"q\""}, {"2008/5/20", "2,285", "", "x>y"});
    const ClipboardForms forms = SheetClipboardForms(sheet);
    // Only the rich forms rewrite dates and numbers; here 2,285 keeps its comma, while the HTML
    // cell holds 2285.
    EXPECT_EQ(forms.plain, "日付\tA&B\t<i>\t\"q\"\r\n2008/5/20\t2,285\t\tx>y") << "the plain text as it always was";
    EXPECT_EQ(forms.html,
              "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>"
              "<body><table>\n"
              "<tr><td>日付</td><td>A&amp;B</td><td>&lt;i&gt;</td><td>&quot;q&quot;</td></tr>\n"
              "<tr><td>2008-05-20</td><td>2285</td><td></td><td>x&gt;y</td></tr>\n"
              "</table></body></html>\n");
}

TEST(ClipboardForms, RtfIsOneTableWithExplicitFacesAndTenPoints) {
    const Sheet sheet = TwoRowSheet(4, {"日付", "終値H", "a\\b{c}"}, {"2008/5/20", "", "1,234,567"});
    // Each cell restates its font and size after \plain, so nothing carries over from the cell
    // before. RTF counts sizes in half-points, making \fs20 ten points.
    const std::string cell = "\\pard\\intbl\\plain\\f0\\fs20 ";
    // \cellx gives a cell's right edge from the left margin, not its width, so the values grow by
    // 1200 per column.
    const std::string widths = "\\trowd\\trgaph0\\cellx1200\\cellx2400\\cellx3600\n";
    EXPECT_EQ(SheetClipboardForms(sheet).rtf,
              "{\\rtf1\\ansi\\deff0\\uc1"
              "{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans;}{\\f1\\fnil\\fcharset128 IPAPGothic;}}\n" +
                  widths + cell + "{\\f1 \\u26085?\\u20184?}\\cell" + cell + "{\\f1 \\u32066?\\u20516?}H\\cell" +
                  cell + "a\\\\b\\{c\\}\\cell\\row\n" + widths + cell + "2008-05-20\\cell" + cell + "\\cell" +
                  cell + "1234567\\cell\\row\n}");
}

TEST(ClipboardForms, RichFormsHoldTheRowsAndCellsAPasteOfThePlainTextGives) {
    Sheet fresh;  // a no-match press on a fresh window exports row 1: empty cells
    fresh.SetColCount(6);
    const ClipboardForms none = SheetClipboardForms(fresh);
    EXPECT_EQ(none.plain, "\t\t\t\t");
    EXPECT_NE(none.html.find("<table>\n<tr><td></td><td></td><td></td><td></td><td></td></tr>\n</table>"),
              std::string::npos);
    std::string emptyRow = "\\trowd\\trgaph0\\cellx1200\\cellx2400\\cellx3600\\cellx4800\\cellx6000\n";
    for (int c = 0; c < 5; ++c) emptyRow += "\\pard\\intbl\\plain\\f0\\fs20 \\cell";
    // Compares from the first row definition to the end, which also proves that no second row
    // follows.
    EXPECT_EQ(none.rtf.substr(none.rtf.find("\\trowd")), emptyRow + "\\row\n}");

    Sheet control;  // other control characters stay, written as each format writes them
    control.SetColCount(2);
    control.SetCell(1, 1, "x\x01y");
    const ClipboardForms kept = SheetClipboardForms(control);
    EXPECT_NE(kept.html.find("<td>x&#1;y</td>"), std::string::npos);
    EXPECT_NE(kept.rtf.find("\\fs20 x\\'01y\\cell"), std::string::npos);

    // A TAB or a line break inside a cell splits it, as in the plain text.
    const Sheet split = TwoRowSheet(3, {"a\tb", "c\r\nd"}, {"e\rf", "g\nh"});
    // CR LF counts as one break, while a lone CR or LF each count as one too. The plain text
    // therefore reads as a, b, c / d / e / f, g / h, and the two sheet rows become five table rows
    // of unequal length.
    const ClipboardForms forms = SheetClipboardForms(split);
    EXPECT_EQ(forms.html.substr(forms.html.find("<table>")),
              "<table>\n<tr><td>a</td><td>b</td><td>c</td></tr>\n<tr><td>d</td></tr>\n"
              "<tr><td>e</td></tr>\n<tr><td>f</td><td>g</td></tr>\n<tr><td>h</td></tr>\n</table></body></html>\n");
}
