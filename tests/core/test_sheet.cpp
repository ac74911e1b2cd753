/*
 * Checks the cell store, its change notices, and the clipboard forms made from it. A sheet keeps
 * its texts apart from its row and column counts: the counts decide what is visible, notified and
 * exported, and leave stored texts alone. SheetClipboardForms writes the visible cells, without
 * label row and column, as UTF-8 plain text and as SYLK and Gnumeric XML. The two typed forms
 * follow the lines and TABs of the plain text, give each cell a kind as TypeCell does, and may be
 * cut short when the table is too large.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/exceptions.h"
#include "core/sheet/clipboardtext.h"
#include "core/sheet/sheet.h"
#include "support/sjis.h"

using namespace tolvik;

TEST(Sheet, CellsReadEmptyUntilWrittenAndEmptyAfterEmptyWrites) {
    Sheet sheet;
    EXPECT_EQ(sheet.GetCell(3, 4), "");
    // Reading outside the stored cells gives an empty text and does not raise, unlike a write
    // beyond the limits.
    EXPECT_EQ(sheet.GetCell(5000, 900000), "") << "far outside anything stored";
    sheet.SetCell(3, 4, "x");
    EXPECT_EQ(sheet.GetCell(3, 4), "x");
    sheet.SetCell(3, 4, "");
    EXPECT_EQ(sheet.GetCell(3, 4), "");
}

TEST(Sheet, CountsNeverTouchStoredTexts) {
    Sheet sheet;  // 7 columns, 2 rows
    // With two rows only rows 0 and 1 are visible, so this write goes to a row outside the count
    // and must still be stored.
    sheet.SetCell(1, 2, "hidden row");
    EXPECT_EQ(sheet.RowCount(), 2);
    sheet.SetRowCount(3);
    EXPECT_EQ(sheet.GetCell(1, 2), "hidden row");

    sheet.SetRowCount(40);
    for (int r = 2; r < 40; ++r) sheet.SetCell(6, r, IntToStr(r));
    // Both counts shrink so that column 6 and rows 2 to 39 are hidden, then grow back. A sheet
    // that dropped hidden cells would lose the numbers here.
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
    // One row is fixed by default. With a count of 1 that would leave no ordinary row, so the
    // fixed count drops to 0; with a count of 2 it can stay at 1.
    EXPECT_EQ(sheet.FixedRows(), 0) << "the fixed count stays below the count";
    sheet.SetColCount(-3);
    EXPECT_EQ(sheet.ColCount(), 1);
    EXPECT_EQ(sheet.FixedCols(), 0);

    Sheet usual;
    usual.SetRowCount(2);
    usual.SetColCount(6);
    EXPECT_EQ(usual.FixedRows(), 1);
    EXPECT_EQ(usual.FixedCols(), 1);
}

TEST(Sheet, TellsItsObserverOfVisibleWritesAndRealCountChangesOnly) {
    struct Recorder : SheetObserver {
        std::vector<std::string> events;
        void CellChanged(int c, int r) override { events.push_back("cell " + std::to_string(c) + "," + std::to_string(r)); }
        // The arguments are the counts before the change, which is why going from two rows to
        // three is recorded as 7x2. An observer has to ask the sheet for the new ones.
        void CountsChanged(int c, int r) override { events.push_back("counts from " + std::to_string(c) + "x" + std::to_string(r)); }
        void SheetReset() override { events.push_back("reset"); }
    } recorder;
    Sheet sheet;
    // The recorder is declared before the sheet, so it is destroyed after it and the pointer stays
    // valid for the sheet's whole life.
    sheet.SetObserver(&recorder);
    sheet.SetCell(1, 1, "shown");
    sheet.SetCell(1, 2, "hidden");
    sheet.SetRowCount(2);  // its own value: nothing at all
    sheet.SetRowCount(3);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"cell 1,1", "counts from 7x2"}));

    recorder.events.clear();
    {
        // While this object lives, changes are not reported one by one. The end of its scope sends
        // a single reset if anything changed, so the block has to close before the events are
        // compared.
        SheetUpdate batch(sheet);
        sheet.SetRowCount(40);
        sheet.SetCell(1, 1, "again");
    }
    {
        SheetUpdate nothing(sheet);
    }
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"reset"})) << "a batch is told once, an empty one not at all";
}

TEST(Sheet, TakeOverCopyRowsAndSwapMoveEveryStoredText) {
    // Rows in several thousand-row stretches and columns past the ones a run
    // writes, a long text among them.
    const struct {
        // Rows 63 and 64 and rows 8191 and 8192 lie on either side of powers of two, where a store
        // that keeps rows in blocks may change from one block to the next.
        int col, row;
        std::string text;
    } cells[] = {{1, 1, "a"},           {7, 3, "b"},         {12, 3, "wide"},         {Sheet::kMaxCol, 5, "widest"},
                 {2, 9000, "9000"},     {0, 8191, "8191"},   {1, 8192, "8192"},       {5, 20000, std::string(5000, 'x')},
                 {13, 20001, "far"},    {6, 2, "shown"},     {3, 63, "63"},           {4, 64, "64"}};
    Sheet filled;
    for (const auto& cell : cells) filled.SetCell(cell.col, cell.row, cell.text);
    filled.SetRowCount(30);
    filled.SetColCount(6);

    Sheet press;
    // Rows from 4 on move to press and leave filled, while rows 0 to 3 stay where they are. So the
    // text at row 5 now reads empty in filled, and the one at row 3 reads empty in press. The
    // counts come along, 30 rows and 6 columns.
    press.TakeOver(filled, 4);
    EXPECT_EQ(press.RowCount(), 30);
    EXPECT_EQ(press.ColCount(), 6);
    for (const auto& cell : cells) {
        const bool shown = cell.row < 4;
        EXPECT_EQ(press.GetCell(cell.col, cell.row), shown ? "" : cell.text) << cell.col << "," << cell.row;
        EXPECT_EQ(filled.GetCell(cell.col, cell.row), shown ? cell.text : "") << cell.col << "," << cell.row;
    }

    press.SetCell(12, 3, "overwritten");  // CopyRows replaces a row whole
    // This brings over the rows below 4, so press now has all the texts again, while filled still
    // keeps its own.
    press.CopyRows(filled, 4);
    for (const auto& cell : cells) EXPECT_EQ(press.GetCell(cell.col, cell.row), cell.text) << cell.col << "," << cell.row;
    EXPECT_EQ(filled.GetCell(12, 3), "wide") << "the rows copied stay with the sheet on show";

    // The constructor takes columns, then rows. Row 8200 lies far outside the count of 5, which
    // shows that Swap exchanges hidden texts as well as visible ones and the counts.
    Sheet other(3, 5);
    other.SetCell(2, 8200, "other's");
    press.Swap(other);
    EXPECT_EQ(press.GetCell(2, 8200), "other's");
    EXPECT_EQ(press.GetCell(5, 20000), "");
    EXPECT_EQ(press.RowCount(), 5);
    for (const auto& cell : cells) EXPECT_EQ(other.GetCell(cell.col, cell.row), cell.text) << cell.col << "," << cell.row;

    const Sheet copy = other;
    other.SetCell(2, 9000, "");
    EXPECT_EQ(copy.GetCell(2, 9000), "9000") << "a copy holds texts of its own";
}

TEST(Sheet, EveryRowKeepsItsOwnTextsWhereverItIsStored) {
    // Far more rows than an everyday page fills.
    Sheet sheet;
    // Each row has one text, its own number, in a column that moves on with the row. The empty
    // neighbour checked below catches a text filed under a wrong column or row.
    for (int row = 0; row < 20000; ++row) sheet.SetCell(row % 8, row, std::to_string(row));
    for (int row = 0; row < 20000; ++row) {
        ASSERT_EQ(sheet.GetCell(row % 8, row), std::to_string(row)) << row;
        ASSERT_EQ(sheet.GetCell((row + 1) % 8, row), "") << row;
    }
}

TEST(Sheet, AShortTextOverALongOneLetsTheLongOnesMemoryGo) {
    Sheet sheet;
    sheet.SetCell(2, 3, std::string(1u << 20, 'x'));
    // Assigning a short text to a std::string usually keeps its old buffer, which here would hold
    // a megabyte for five characters. Hence the check on the capacity and not just on the text.
    sheet.SetCell(2, 3, "short");
    EXPECT_EQ(sheet.GetCell(2, 3), "short");
    EXPECT_LT(sheet.GetCell(2, 3).capacity(), 1000u);
}

// Both limits are inclusive for the writer: the tests above store a text at kMaxCol itself, and
// only one more raises.
TEST(Sheet, WritesBeyondItsLimitsRaiseAndStoreNothing) {
    Sheet sheet;
    EXPECT_THROW(sheet.SetCell(Sheet::kMaxCol + 1, 0, "x"), Exception);
    EXPECT_THROW(sheet.SetCell(0, Sheet::kMaxRow + 1, "x"), Exception);
    EXPECT_THROW(sheet.SetCell(-1, 0, "x"), Exception);
}

// This is counting in base 26 without a zero digit: A is 1 and Z is 26. So 52 is 1 * 26 + 26, AZ,
// and 702 is 26 * 26 + 26, ZZ; 27 is the first name with two letters.
TEST(ColumnLetters, NamesColumnsLikeASpreadsheet) {
    const std::pair<int, const char*> cases[] = {{1, "A"},   {7, "G"},   {26, "Z"},
                                                 {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}};
    for (const auto& [n, name] : cases) EXPECT_EQ(ColumnLetters(n), name) << n;
}

// With two rows, rows 0 and 1 are visible, yet row 2 gets its number too. The letters likewise go
// to column 7, one past the last visible one, so a column or row shown later already has its
// label.
TEST(LabelSheet, NumbersOneRowMoreThanVisibleAndLettersSevenColumns) {
    Sheet sheet;
    sheet.SetRowCount(2);
    LabelSheet(sheet);
    EXPECT_EQ(sheet.GetCell(0, 0), "");
    EXPECT_EQ(sheet.GetCell(0, 1), "1");
    EXPECT_EQ(sheet.GetCell(0, 2), "2");
    EXPECT_EQ(sheet.GetCell(0, 3), "");
    const char* letters[] = {"A", "B", "C", "D", "E", "F", "G"};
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
    // Four rows are rows 0 to 3, so row 4 is stored but not visible and must not reach the text.
    sheet.SetCell(3, 4, "hidden row");
    const Text text = SheetClipboardText(sheet);
    EXPECT_EQ(text, Sjis("日付\tH1\tH2\tH3\tH4\t出来高\r\n2008/5/2\t512\t530\t508\t527\t650\r\n"
                         "2008/5/1\t498\t515\t495\t510\t720"));
    // The lines have 25, 30 and 28 bytes. Each kanji counts as two, the first two lines include
    // their CR LF, and the last has none.
    EXPECT_EQ(text.size(), 83u);
    EXPECT_EQ(text.substr(0, 8), "\x93\xFA\x95\x74\x09H1\x09");

    sheet.SetColCount(6);
    EXPECT_EQ(SheetClipboardText(sheet), Sjis("日付\tH1\tH2\tH3\tH4\r\n2008/5/2\t512\t530\t508\t527\r\n"
                                              "2008/5/1\t498\t515\t495\t510"));
}

TEST(SheetClipboardText, EmptyCellsKeepTheirSeparatorsAndCellBytesPassUnchanged) {
    Sheet sheet;
    EXPECT_EQ(SheetClipboardText(sheet), "\t\t\t\t\t") << "row 1 alone: one line, no CR LF";
    sheet.SetColCount(6);
    EXPECT_EQ(SheetClipboardText(sheet), "\t\t\t\t");
    // The cell's own TAB and line break go out as they are, so a paste sees more cells and lines
    // than the sheet has.
    sheet.SetCell(1, 1, "a\tb\r\nc");
    sheet.SetCell(2, 1, "x");
    EXPECT_EQ(SheetClipboardText(sheet), "a\tb\r\nc\tx\t\t\t");
}

// A date needs a four-digit year, a month and a day of at most two digits, and a day that exists.
// A number loses its commas and a plus sign, but the commas must part groups of three. Fifteen
// digits pass and sixteen do not, with or without a point among them. Whatever else is not empty
// stays text, unchanged, formulas included.
TEST(ClipboardForms, CellsAreTypedAsDatesNumbersOrText) {
    struct Case {
        const char* cell;
        TypedCell::Kind kind;
        const char* value;
        long serial;
    } const cases[] = {
        {"2008/5/2", TypedCell::Date, "2008-05-02", 39570},
        {"2008/5/20", TypedCell::Date, "2008-05-20", 39588},
        {"2008/12/25", TypedCell::Date, "2008-12-25", 39807},
        {"2000/2/29", TypedCell::Date, "2000-02-29", 36585},
        {"1899/12/30", TypedCell::Date, "1899-12-30", 0},
        {"1900/3/1", TypedCell::Date, "1900-03-01", 61},
        {"1800/1/1", TypedCell::Date, "1800-01-01", -36522},
        {"1900/2/29", TypedCell::Text, "1900/2/29", 0},  // no such day
        {"2008/13/1", TypedCell::Text, "2008/13/1", 0},
        {"2008/4/31", TypedCell::Text, "2008/4/31", 0},
        {"1/4", TypedCell::Text, "1/4", 0},  // no year: text, not a date of this year
        {"08/5/2", TypedCell::Text, "08/5/2", 0},
        {"2008/5/", TypedCell::Text, "2008/5/", 0},
        {"2008/005/2", TypedCell::Text, "2008/005/2", 0},
        {"2,285", TypedCell::Number, "2285", 0},
        {"38,123.45", TypedCell::Number, "38123.45", 0},
        {"1,234.5", TypedCell::Number, "1234.5", 0},
        {"-1,234.25", TypedCell::Number, "-1234.25", 0},
        {"+1,234", TypedCell::Number, "1234", 0},
        {"512", TypedCell::Number, "512", 0},
        {"12.5", TypedCell::Number, "12.5", 0},
        {"-0.75", TypedCell::Number, "-0.75", 0},
        {"123,456,789,012,345", TypedCell::Number, "123456789012345", 0},
        {"1234567890123456", TypedCell::Text, "1234567890123456", 0},  // more digits than a double holds
        {"12345678901234.56", TypedCell::Text, "12345678901234.56", 0},
        {"12,34", TypedCell::Text, "12,34", 0},  // not groups of three
        {"1234,567", TypedCell::Text, "1234,567", 0},
        {",123", TypedCell::Text, ",123", 0},
        {"1,234.", TypedCell::Text, "1,234.", 0},
        {".5", TypedCell::Text, ".5", 0},
        {"1,234 ", TypedCell::Text, "1,234 ", 0},
        {" 512", TypedCell::Text, " 512", 0},
        {"1e5", TypedCell::Text, "1e5", 0},
        {"-", TypedCell::Text, "-", 0},
        {"=1+1", TypedCell::Text, "=1+1", 0},
        {"+1+1", TypedCell::Text, "+1+1", 0},
        {"-1+1", TypedCell::Text, "-1+1", 0},
        {"@SUM(1,1)", TypedCell::Text, "@SUM(1,1)", 0},
        {"日付", TypedCell::Text, "日付", 0},
        {"", TypedCell::Empty, "", 0},
    };
    for (const auto& c : cases) {
        const TypedCell typed = TypeCell(c.cell);
        EXPECT_EQ(typed.kind, c.kind) << c.cell;
        EXPECT_EQ(typed.value, c.value) << c.cell;
        // The table gives 0 as the serial of the other kinds merely to fill the column, so it is
        // compared for dates only.
        if (c.kind == TypedCell::Date) {
            EXPECT_EQ(typed.serial, c.serial) << c.cell;
        }
    }
}

namespace {
// The column count includes the label column: 6 columns show 5 cells in a row. Three rows are the
// labels, the header and one row of data. Cells the lists leave out stay empty, and an empty list
// leaves an empty line.
Sheet TwoRowSheet(int cols, const std::vector<const char*>& header, const std::vector<const char*>& row) {
    Sheet sheet;
    sheet.SetColCount(cols);
    sheet.SetRowCount(3);
    LabelSheet(sheet);
    for (std::size_t c = 0; c < header.size(); ++c) sheet.SetCell(static_cast<int>(c) + 1, 1, Sjis(header[c]));
    for (std::size_t c = 0; c < row.size(); ++c) sheet.SetCell(static_cast<int>(c) + 1, 2, Sjis(row[c]));
    return sheet;
}

std::string Form(const ClipboardForms& forms, std::string_view mimeType) {
    for (const ClipboardForm& form : forms.typed)
        if (form.mimeType == mimeType) return form.data;
    // ADD_FAILURE does not end the test, so a missing form comes back as an empty text for the
    // caller to compare.
    ADD_FAILURE() << "no form " << mimeType;
    return {};
}
}  // namespace

TEST(ClipboardForms, SylkTypesEveryCellAndKeepsTextLiteral) {
    const Sheet sheet =
        TwoRowSheet(6, {"日付", "=1+1", " a;b\"; ", "'x", "x\";E1+1"}, {"2008/5/20", "38,123.45", "", "-1,234.25"});
    const ClipboardForms forms = SheetClipboardForms(sheet);
    EXPECT_EQ(forms.plain, "日付\t=1+1\t a;b\"; \t'x\tx\";E1+1\r\n2008/5/20\t38,123.45\t\t-1,234.25\t")
        << "the plain text as it always was";
    // The P record declares the date format and F;P0 selects it for the cell that follows. An
    // empty cell gets no record, so each record names its own row and column, counted from 1. A
    // semicolon ends a field and is doubled inside a text; left single, the fifth cell would end
    // its string and start an expression field. 38,123.45 loses its comma on the way to a number.
    EXPECT_EQ(Form(forms, SylkMimeType),
              "ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\n"
              "C;Y1;X1;K\"日付\"\r\n"
              "C;Y1;X2;K\"=1+1\"\r\n"
              "C;Y1;X3;K\" a;;b\";; \"\r\n"
              "C;Y1;X4;K\"'x\"\r\n"
              "C;Y1;X5;K\"x\";;E1+1\"\r\n"  // the quote cannot end the string early
              "F;P0;Y2;X1\r\nC;Y2;X1;K39588\r\n"
              "C;Y2;X2;K38123.45\r\n"
              "C;Y2;X4;K-1234.25\r\n"
              "E\r\n");
}

TEST(ClipboardForms, GnumericRegionTypesEveryCellAndEscapesMarkup) {
    const Sheet sheet = TwoRowSheet(5, {"日付", "<b>&amp;", "  a  b  ", "=HYPERLINK(\"x\")"}, {"2008/5/20", "512", "", "1800/1/1"});
    // Rows and columns count from 0 here, unlike in SYLK. Type 60 marks a text and 40 a number,
    // and a date is a number with a format. The ampersand of an already escaped text is escaped
    // once more, so that a reader gets back the very characters of the cell. The empty cell is
    // left out, which moves nothing because each cell carries its position.
    EXPECT_EQ(Form(SheetClipboardForms(sheet), GnumericMimeType),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gnm:ClipboardRange xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\" Cols=\"4\" Rows=\"2\" BaseCol=\"0\" BaseRow=\"0\">\n"
              "<gnm:Cells>\n"
              "<gnm:Cell Row=\"0\" Col=\"0\" ValueType=\"60\">日付</gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"1\" ValueType=\"60\">&lt;b&gt;&amp;amp;</gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"2\" ValueType=\"60\">  a  b  </gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"3\" ValueType=\"60\">=HYPERLINK(\"x\")</gnm:Cell>\n"
              "<gnm:Cell Row=\"1\" Col=\"0\" ValueType=\"40\" ValueFormat=\"yyyy-mm-dd\">39588</gnm:Cell>\n"
              "<gnm:Cell Row=\"1\" Col=\"1\" ValueType=\"40\">512</gnm:Cell>\n"
              "<gnm:Cell Row=\"1\" Col=\"3\" ValueType=\"60\">1800/1/1</gnm:Cell>\n"  // before Gnumeric's dates
              "</gnm:Cells>\n</gnm:ClipboardRange>\n");
}

TEST(ClipboardForms, LongCellsAreEscapedWhole) {
    // Cells longer than the stretches the forms are written in, with bytes to
    // escape scattered through them and at the cells' ends.
    std::string mixed;
    for (int i = 0; mixed.size() < 200000; ++i) mixed += i % 7 == 0 ? "&;<>" : i % 3 == 0 ? "a;" : "plain text ";
    const std::string cells[] = {mixed, std::string(150000, '&'), std::string(70000, 'x') + ";"};
    Sheet sheet(4, 2);
    for (int c = 0; c < 3; ++c) sheet.SetCell(c + 1, 1, cells[c]);
    const ClipboardForms forms = SheetClipboardForms(sheet);

    std::string sylk = "ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\n", xml;
    for (int c = 0; c < 3; ++c) {
        sylk += "C;Y1;X" + std::to_string(c + 1) + ";K\"";
        xml += "<gnm:Cell Row=\"0\" Col=\"" + std::to_string(c) + "\" ValueType=\"60\">";
        // The expected text is built character by character, so it does not depend on where a
        // writer working in stretches would break the cell.
        for (const char ch : cells[c]) {
            sylk += ch == ';' ? ";;" : std::string(1, ch);
            xml += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
        }
        sylk += "\"\r\n";
        xml += "</gnm:Cell>\n";
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of kilobytes, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(Form(forms, SylkMimeType) == sylk + "E\r\n");
    const std::string gnumeric = Form(forms, GnumericMimeType);
    // The 12 is the length of the searched tag with its line feed, so the comparison starts at the
    // first cell.
    const std::size_t cellsAt = gnumeric.find("<gnm:Cells>\n") + 12;
    EXPECT_TRUE(gnumeric.compare(cellsAt, std::string::npos, xml + "</gnm:Cells>\n</gnm:ClipboardRange>\n") == 0);
}

TEST(ClipboardForms, TypedFormsHoldTheRowsAndCellsAPasteOfThePlainTextGives) {
    Sheet fresh;  // a no-match press on a fresh window exports row 1: empty cells
    fresh.SetColCount(6);
    const ClipboardForms none = SheetClipboardForms(fresh);
    EXPECT_EQ(none.plain, "\t\t\t\t");
    // The plain text has five empty columns, but no cell has anything to type, so SYLK is left
    // with its frame alone.
    EXPECT_EQ(Form(none, SylkMimeType), "ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\nE\r\n");
    EXPECT_NE(Form(none, GnumericMimeType).find("Cols=\"5\" Rows=\"1\""), std::string::npos);

    // A TAB or a line break inside a cell splits it, as in the plain text.
    const Sheet split = TwoRowSheet(3, {"a\tb", "c\r\nd"}, {"e\rf", "g\nh"});
    const ClipboardForms forms = SheetClipboardForms(split);
    const std::string sylk = Form(forms, SylkMimeType);
    // The plain text is a TAB b TAB c, then d, then e, then f TAB g, then h. CR LF, a lone CR and
    // a lone LF each end one line, so two sheet rows become five. The widest line has three cells,
    // which gives the region its three columns.
    EXPECT_EQ(sylk.substr(sylk.find("C;")),
              "C;Y1;X1;K\"a\"\r\nC;Y1;X2;K\"b\"\r\nC;Y1;X3;K\"c\"\r\nC;Y2;X1;K\"d\"\r\nC;Y3;X1;K\"e\"\r\n"
              "C;Y4;X1;K\"f\"\r\nC;Y4;X2;K\"g\"\r\nC;Y5;X1;K\"h\"\r\nE\r\n");
    EXPECT_NE(Form(forms, GnumericMimeType).find("Cols=\"3\" Rows=\"5\""), std::string::npos);

    // A row as wide as a cell full of TABs makes it keeps every cell in its column.
    Sheet wide;
    wide.SetColCount(2);
    // The 1999 TABs put the last text in column 2000, although the sheet itself shows a single
    // column.
    wide.SetCell(1, 1, std::string(1999, '\t') + "last");
    const ClipboardForms wideForms = SheetClipboardForms(wide);
    EXPECT_NE(Form(wideForms, SylkMimeType).find("C;Y1;X2000;K\"last\"\r\nE"), std::string::npos);
    EXPECT_NE(Form(wideForms, GnumericMimeType).find("Cols=\"2000\""), std::string::npos);
}

TEST(ClipboardForms, TheRegionIsAsLargeAsThePlainTextOfEverySheetShape) {
    struct Case {
        int cols, rows;
        const char* cell;  // in (1, 1), if any
        const char* plain;
        const char* region;
    } const cases[] = {
        {2, 2, "", "", "Cols=\"1\" Rows=\"1\""},  // no line at all
        {2, 2, "x", "x", "Cols=\"1\" Rows=\"1\""},
        {1, 3, "x", "\r\n", "Cols=\"1\" Rows=\"2\""},  // lines without a visible column
        {3, 2, "x", "x\t", "Cols=\"2\" Rows=\"1\""},
        {4, 3, "日付", "日付\t\t\r\n\t\t", "Cols=\"3\" Rows=\"2\""},
        {3, 3, "a\tb", "a\tb\t\r\n\t", "Cols=\"3\" Rows=\"2\""},
    };
    // The region is never smaller than one by one, even when the plain text is empty. With only
    // the label column, two visible rows still give two lines, hence one column by two rows. In a
    // sheet showing two columns, a TAB inside the first cell makes three.
    for (const Case& c : cases) {
        Sheet sheet(c.cols, c.rows);
        sheet.SetCell(1, 1, Sjis(c.cell));
        const ClipboardForms forms = SheetClipboardForms(sheet);
        EXPECT_EQ(forms.plain, c.plain) << c.cols << "x" << c.rows;
        EXPECT_NE(Form(forms, GnumericMimeType).find(c.region), std::string::npos) << c.cols << "x" << c.rows;
    }
}

TEST(ClipboardForms, ALongCellIsConvertedWholeWhereverItsFirstCharacterStands) {
    // ASCII for longer than a stretch of the plain text's writing, then a
    // double-byte character.
    const std::string ascii(200000, 'a');
    // The sheet's texts are Shift_JIS and the plain text is UTF-8. A conversion done in stretches
    // must not break between the two bytes of a kanji, so one stands after 200000 single bytes and
    // another opens the next cell.
    Sheet sheet(3, 2);
    sheet.SetCell(1, 1, ascii + Sjis("日付"));
    sheet.SetCell(2, 1, Sjis("株価") + ascii);
    const ClipboardForms forms = SheetClipboardForms(sheet);
    EXPECT_TRUE(forms.plain == ascii + "日付\t株価" + ascii);
    // The conversion must not cost the typed forms either: both are still there.
    EXPECT_EQ(forms.typed.size(), 2u);
}

TEST(ClipboardForms, AControlCharacterGoesAsItsPictureWhereAFormCannotCarryIt) {
    // Calc's SYLK import keeps every control character but NUL and ESC; XML
    // holds none below 0x20 and Gnumeric drops DEL. The plain text keeps
    // every byte.
    struct Case {
        std::string cell;
        const char* sylk;
        const char* xml;
    } const cases[] = {
        {"x\x01y", "x\x01y", "x\u2401y"},
        {"\x1b :", "\u241b :", "\u241b :"},  // ESC " :" would be a line break in Calc
        {std::string("a\0b;", 4), "a\u2400b;;", "a\u2400b;"},
        {"\x08\x0b\x0c\x1f&", "\x08\x0b\x0c\x1f&", "\u2408\u240b\u240c\u241f&amp;"},
        {"\x7f", "\x7f", "\u2421"},  // Gnumeric drops DEL
    };
    // A picture is the character at U+2400 plus the code, so ESC, 0x1B, becomes U+241B; DEL has
    // U+2421. SYLK swaps only NUL and ESC, while the XML swaps each control character in these
    // cells.
    for (const Case& c : cases) {
        Sheet sheet;
        sheet.SetColCount(3);
        // The cell goes through std::string because one of them holds a NUL, which a plain C
        // string would end at.
        sheet.SetCell(1, 1, Text(c.cell));
        // A second cell shows that the bytes of the first do not disturb the record or element
        // after it.
        sheet.SetCell(2, 1, "=1+1");
        const ClipboardForms forms = SheetClipboardForms(sheet);
        EXPECT_TRUE(forms.plain == c.cell + "\t=1+1") << c.sylk;
        EXPECT_EQ(Form(forms, SylkMimeType),
                  std::string("ID;PTOLVIK\r\nP;Pyyyy\\-mm\\-dd\r\nC;Y1;X1;K\"") + c.sylk +
                      "\"\r\nC;Y1;X2;K\"=1+1\"\r\nE\r\n");
        const std::string xml = Form(forms, GnumericMimeType);
        EXPECT_NE(xml.find(std::string("<gnm:Cell Row=\"0\" Col=\"0\" ValueType=\"60\">") + c.xml +
                           "</gnm:Cell>\n<gnm:Cell Row=\"0\" Col=\"1\" ValueType=\"60\">=1+1</gnm:Cell>\n"),
                  std::string::npos)
            << xml;
    }
}

TEST(ClipboardForms, ADateASpreadsheetWouldShowAsAnotherDayGoesThereAsText) {
    // Calc counts the days before 1582-10-15 in the Julian calendar;
    // Gnumeric's dates start on 1900-03-01.
    const Sheet sheet = TwoRowSheet(6, {"1582/10/14", "1582/10/15", "1900/2/28", "1900/3/1", "0001/1/1"}, {});
    // Both limits are inclusive, and each form applies its own. So 1582/10/15 and 1900/2/28 are
    // dates in SYLK but texts in the XML, while 1900/3/1, day 61, is a date in both. A cell sent
    // as text keeps its own spelling.
    const ClipboardForms forms = SheetClipboardForms(sheet);
    const std::string sylk = Form(forms, SylkMimeType);
    EXPECT_EQ(sylk.substr(sylk.find("C;")),
              "C;Y1;X1;K\"1582/10/14\"\r\n"
              "F;P0;Y1;X2\r\nC;Y1;X2;K-115858\r\n"
              "F;P0;Y1;X3\r\nC;Y1;X3;K60\r\n"
              "F;P0;Y1;X4\r\nC;Y1;X4;K61\r\n"
              "C;Y1;X5;K\"0001/1/1\"\r\nE\r\n");
    const std::string xml = Form(forms, GnumericMimeType);
    EXPECT_EQ(xml.substr(xml.find("<gnm:Cell ")),
              "<gnm:Cell Row=\"0\" Col=\"0\" ValueType=\"60\">1582/10/14</gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"1\" ValueType=\"60\">1582/10/15</gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"2\" ValueType=\"60\">1900/2/28</gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"3\" ValueType=\"40\" ValueFormat=\"yyyy-mm-dd\">61</gnm:Cell>\n"
              "<gnm:Cell Row=\"0\" Col=\"4\" ValueType=\"60\">0001/1/1</gnm:Cell>\n"
              "</gnm:Cells>\n</gnm:ClipboardRange>\n");
}

TEST(ClipboardForms, ATableLargerThanASpreadsheetHasThePartThatFitsInTheTypedForms) {
    struct Case {
        const char* name;
        std::string cell;  // the table's one sheet cell
        long rows, columns;
        bool cut;
        const char* region;
        const char* lastSylk;  // the last cell record
    } const cases[] = {
        {"As wide as a spreadsheet", std::string(16383, '\t') + "w", 1, 16384, false, "Cols=\"16384\" Rows=\"1\"",
         "C;Y1;X16384;K\"w\"\r\nE"},
        {"Wider", std::string(16383, '\t') + "w\tx", 1, 16385, true, "Cols=\"16384\" Rows=\"1\"",
         "C;Y1;X16384;K\"w\"\r\nE"},
        {"As long as a spreadsheet", std::string(1048575, '\n') + "l", 1048576, 1, false,
         "Cols=\"1\" Rows=\"1048576\"", "C;Y1048576;X1;K\"l\"\r\nE"},
        {"Longer", std::string(1048575, '\n') + "l\r\nm", 1048577, 1, true, "Cols=\"1\" Rows=\"1048576\"",
         "C;Y1048576;X1;K\"l\"\r\nE"},
    };
    // The cell alone makes the table: 16383 TABs put w in column 16384, the last one allowed, and
    // one more TAB puts x outside. Line feeds do the same for rows, with 1048576 as the last. The
    // row and column totals still count the whole table, and TypedFormsCut tells that the typed
    // forms hold less.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet sheet(2, 2);
        sheet.SetCell(1, 1, c.cell);
        const ClipboardForms forms = SheetClipboardForms(sheet);
        EXPECT_TRUE(forms.plain == c.cell) << "the plain text is whole";
        EXPECT_EQ(forms.rows, c.rows);
        EXPECT_EQ(forms.columns, c.columns);
        EXPECT_EQ(forms.TypedFormsCut(), c.cut);
        const std::string sylk = Form(forms, SylkMimeType);
        EXPECT_EQ(sylk.substr(sylk.rfind("C;")), std::string(c.lastSylk) + "\r\n");
        const std::string xml = Form(forms, GnumericMimeType);
        EXPECT_NE(xml.find(c.region), std::string::npos);
        // The XML counts from 0, so 16384 would be the 16385th column; the last one allowed is
        // 16383. The same goes for the rows below.
        EXPECT_EQ(xml.find("Col=\"16384\""), std::string::npos);
        EXPECT_EQ(xml.find("Row=\"1048576\""), std::string::npos);
    }
}

TEST(ClipboardForms, ATableOfTinyCellsHasTheRowsThatFitTheBudgetInTheTypedForms) {
    // 1,000 lines of 1,000 one-digit cells: 2 MB of text, and about 80 MB of
    // typed forms if they carried it all.
    std::string cell;
    for (int line = 0; line < 1000; ++line) {
        for (int c = 0; c < 1000; ++c) cell += c ? "\t7" : "7";
        // Each line ends in a line feed, the last one too, so the table has 1001 rows, the final
        // one empty. A line is 1000 digits, 999 TABs and the line feed, 2000 bytes in all.
        cell += '\n';
    }
    Sheet sheet(2, 2);
    sheet.SetCell(1, 1, cell);
    const ClipboardForms forms = SheetClipboardForms(sheet);
    EXPECT_TRUE(forms.plain == cell) << "the plain text is whole";
    EXPECT_EQ(forms.rows, 1001);
    EXPECT_EQ(forms.columns, 1000);
    ASSERT_TRUE(forms.TypedFormsCut());
    EXPECT_GT(forms.typedRows, 0);
    EXPECT_LT(forms.typedRows, 1000);
    // The budget is met by leaving out rows at the end. A row that is carried has all of its 1000
    // columns.
    EXPECT_EQ(forms.typedColumns, 1000);

    const std::string sylk = Form(forms, SylkMimeType);
    const std::string xml = Form(forms, GnumericMimeType);
    // The limit holds for the two forms together, and it is worked out from the size of the plain
    // text.
    EXPECT_LE(sylk.size() + xml.size(), TypedFormsBudget(forms.plain.size(), 1));
    const std::string last = "Y" + std::to_string(forms.typedRows) + ";X1000;K7\r\nE\r\n";
    EXPECT_EQ(sylk.substr(sylk.size() - last.size()), last) << "the last row carried is whole";
    // The row after the last one carried must not appear at all, not even in part.
    EXPECT_EQ(sylk.find("Y" + std::to_string(forms.typedRows + 1) + ";"), std::string::npos);
    // The region says what it carries, its attributes still apart.
    const std::string region = "Cols=\"1000\" Rows=\"" + std::to_string(forms.typedRows) + "\"";
    const std::size_t at = xml.find(region);
    ASSERT_NE(at, std::string::npos) << xml.substr(0, 200);
    EXPECT_NE(xml.find(" BaseCol=\"0\" BaseRow=\"0\">\n<gnm:Cells>\n", at), std::string::npos);
    // The last row's number is one less than the row total because the XML counts from 0, and the
    // last of 1000 columns is 999.
    const std::string lastXml = "<gnm:Cell Row=\"" + std::to_string(forms.typedRows - 1) +
                                "\" Col=\"999\" ValueType=\"40\">7</gnm:Cell>\n</gnm:Cells>\n</gnm:ClipboardRange>\n";
    EXPECT_EQ(xml.substr(xml.size() - lastXml.size()), lastXml);
}
