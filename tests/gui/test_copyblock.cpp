// The grid's copy key: the selected block on the clipboard in the export's
// forms, read by another program; nothing else in the grid writes it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QWindow>

#include "core/encoding/codepage.h"
#include "core/sheet/clipboardtext.h"
#include "gui/eventwait.h"
#include "gui/unit1.h"
#include "support/clipboard_probe.h"
#include "support/sjis.h"

using namespace tolvik;

namespace {

// Sheet rows 1 to 4: the header names, then three price rows.
void FillSheet(Sheet& sheet) {
    // The cells include cases where the forms could differ: an empty cell, a thousands comma, a
    // TAB inside a cell and text that looks like a formula.
    const char* const rows[][6] = {
        {"日付", "始値", "高値", "安値", "終値", "出来高"},
        {"2008/5/2", "512", "530", "508", "527", "650"},
        {"2008/5/1", "498", "515", "495", "=1+1", "720"},
        {"2008/4/30", "1,234", "", "x\ty", "501", "700"},
    };
    // Five rows are the label row 0 plus these four, so the loop writes at c + 1 and r + 1 and
    // leaves row 0 and column 0 to LabelSheet.
    sheet.SetRowCount(5);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) sheet.SetCell(c + 1, r + 1, Sjis(rows[r][c]));
    LabelSheet(sheet);
}

// What the export would put on the clipboard for a table of these cells.
ClipboardForms ExportOf(const std::vector<std::vector<const char*>>& cells) {
    // One extra column and row make room for the labels: a block 2 cells wide and 3 high needs
    // Sheet(3, 4). The width comes from the first row, so the caller must pass at least one row,
    // and rows of equal length.
    Sheet table(static_cast<int>(cells[0].size()) + 1, static_cast<int>(cells.size()) + 1);
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c)
            table.SetCell(static_cast<int>(c) + 1, static_cast<int>(r) + 1, Sjis(cells[r][c]));
    return SheetClipboardForms(table);
}

class CopyBlock : public ::testing::Test {
protected:
    // Keys need an active window with the focus in the grid. Showing and activating happen
    // asynchronously on X, so both are waited for before a test sends input; a fatal failure here
    // keeps the test body from running.
    void SetUp() override {
        InstallEventLoopWait();
        FillSheet(form_.Sheet());
        form_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
        form_.activateWindow();
        form_.windowHandle()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
        form_.StringGrid1->setFocus();
    }

    // Clicks sheet cell (col, row), then extends the selection with Shift
    // and the arrow keys.
    void Select(int col, int row, int right, int down) {
        TStringGrid* grid = form_.StringGrid1;
        // The model leaves out the label row and column, hence the - 1 on both. visualRect is in
        // viewport coordinates, so the click goes to the viewport. The plain click drops an
        // earlier selection; (2, 2) with 1 right and 2 down then covers columns 2 to 3 and rows 2
        // to 4.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(row - 1, col - 1)).center());
        for (int i = 0; i < right; ++i) QTest::keyClick(grid, Qt::Key_Right, Qt::ShiftModifier);
        for (int i = 0; i < down; ++i) QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    }

    TForm1 form_;
};

void ExpectOnTheClipboard(const ClipboardForms& forms) {
    EXPECT_EQ(ClipboardTargetSeenByAnotherProgram("UTF8_STRING"), QByteArray::fromStdString(forms.plain));
    EXPECT_EQ(ClipboardTargetSeenByAnotherProgram("text/plain"), QByteArray::fromStdString(forms.plain));
    // One type name per line. The empty default below turns a missing answer into a failed check
    // for the type.
    const auto targets = ClipboardTargetSeenByAnotherProgram("TARGETS");
    for (const ClipboardForm& form : forms.typed) {
        const QString type = QString::fromStdString(form.mimeType);
        EXPECT_TRUE(targets.value_or("").split('\n').contains(type.toUtf8())) << form.mimeType << " offered";
        EXPECT_EQ(ClipboardTargetSeenByAnotherProgram(type), QByteArray::fromStdString(form.data)) << form.mimeType;
    }
}

}  // namespace

TEST_F(CopyBlock, TheSelectedBlockGoesInEveryFormOfTheExport) {
    struct Case {
        const char* name;
        int col, row, right, down;
        QKeyCombination key;
        std::vector<std::vector<const char*>> cells;
        // Written out by hand, so that a mistake in the table given to ExportOf cannot slip
        // through on both sides of the comparison.
        const char* plain;
    } const cases[] = {
        {"A block of prices, Ctrl+C", 2, 2, 1, 2, Qt::ControlModifier | Qt::Key_C,
         {{"512", "530"}, {"498", "515"}, {"1,234", ""}},
         "512\t530\r\n498\t515\r\n1,234\t"},
        {"Header names and a date with them, Ctrl+Insert", 1, 1, 1, 1, Qt::ControlModifier | Qt::Key_Insert,
         {{"日付", "始値"}, {"2008/5/2", "512"}},
         "日付\t始値\r\n2008/5/2\t512"},
        {"One cell is a one-cell table", 5, 3, 0, 0, Qt::ControlModifier | Qt::Key_C, {{"=1+1"}}, "=1+1"},
        {"A TAB in a cell splits it as in the export", 4, 4, 1, 0, Qt::ControlModifier | Qt::Key_C,
         {{"x\ty", "501"}}, "x\ty\t501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the clipboard away from the form first. Without this the wait for ownsClipboard
        // would be satisfied at once by the copy of the case before.
        ClipboardSetByAnotherProgram("before");
        Select(c.col, c.row, c.right, c.down);
        QTest::keyClick(form_.StringGrid1, c.key.key(), c.key.keyboardModifiers());
        ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000));
        const ClipboardForms forms = ExportOf(c.cells);
        EXPECT_EQ(AnsiToUtf8(Sjis(c.plain)), forms.plain) << "the test's own table";
        EXPECT_EQ(forms.typed.size(), 2u) << "these cells go in the typed forms too";
        ExpectOnTheClipboard(forms);
    }
    EXPECT_EQ(AnsiToUtf8(form_.Sheet().GetCell(5, 3)), "=1+1") << "the sheet is left as it was";
}

TEST_F(CopyBlock, ACopiedBlockIsTheWindowsOwnExportForTheClose) {
    Select(2, 2, 1, 0);
    QTest::keyClick(form_.StringGrid1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "512\t530");
    EXPECT_TRUE(form_.close());
    EXPECT_FALSE(ClipboardSeenByAnotherProgram().has_value()) << "the close empties our copy";
}

TEST_F(CopyBlock, NoOtherKeyOrClickInTheGridWritesTheClipboard) {
    ClipboardSetByAnotherProgram("kept");
    TStringGrid* grid = form_.StringGrid1;
    Select(2, 2, 2, 2);
    for (const auto key : {Qt::Key_X, Qt::Key_V, Qt::Key_A})
        QTest::keyClick(grid, key, Qt::ControlModifier);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 1)).center());
    // A write that must not come can only be ruled out by giving the event loop time to deliver
    // it.
    QTest::qWait(100);
    EXPECT_EQ(ClipboardSeenByAnotherProgram(), "kept");
}
