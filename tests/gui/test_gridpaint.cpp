// Painting a cell costs what shows: a cell of megabytes is cut to the part
// its alignment keeps, and shows exactly what that part shows.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include "gui/unit1.h"
#include "core/sheet/sheet.h"
#include "support/sjis.h"

using namespace tolvik;

namespace {

// Appends whole pieces until the text has at least the given number of bytes, so a double-byte
// piece is never cut and the result can run over by up to one byte less than a piece. The reserve
// covers that overrun, so the loop never reallocates.
Text Repeat(const Text& piece, std::size_t bytes) {
    Text text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

struct Shown {
    QImage image;
    QRect cell;
};

}  // namespace

TEST(LongCells, ShowTheEndTheirAlignmentKeeps) {
    const Text zeros(2'000'000, '0');
    const Text price = Repeat("0123456789", 4'000'000) + "END";
    const Text name = "START" + Repeat("0123456789", 4'000'000);
    // The letters sit in the exact middle: of 4,000,026 bytes, the 60 taken from 2,000,013 - 30 =
    // 1,999,983 are 17 zeros, the 26 letters and 17 zeros again.
    const Text number = zeros + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + zeros;
    // 4,000,002 bytes, all double-byte characters, so the last 60 start at the even offset
    // 3,999,942, between two characters.
    const Text kanji = Repeat(Sjis("日付"), 4'000'000) + Sjis("円");
    struct Case {
        const char* name;
        int col, row;
        Text longText;
        Text visiblePart;  // long enough to overflow the cell too
    } const cases[] = {
        {"A right-aligned price keeps its end", 2, 2, price, price.substr(price.size() - 60)},
        {"A right-aligned double-byte text keeps its end", 3, 2, kanji, kanji.substr(kanji.size() - 60)},
        {"A default-drawn header name keeps its start", 2, 1, name, name.substr(0, 60)},
        {"A centred row number keeps its middle", 0, 3, number, number.substr(number.size() / 2 - 30, 60)},
    };

    TForm1 form;
    Sheet& sheet = form.Sheet();
    sheet.SetRowCount(5);
    LabelSheet(sheet);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TStringGrid* grid = form.StringGrid1;
    // Takes sheet coordinates, where column 0 is the vertical header and the model's index (0, 0)
    // is the sheet's cell (1, 1). Both branches move the rectangle from the viewport or header to
    // the grid's own coordinates, which are those of the grabbed image.
    const auto cellRect = [&](int col, int row) {
        if (col == 0) {
            QHeaderView* side = grid->verticalHeader();
            return QRect(0, side->sectionViewportPosition(row - 1), side->width(), side->sectionSize(row - 1))
                .translated(side->geometry().topLeft());
        }
        return grid->visualRect(grid->model()->index(row - 1, col - 1)).translated(grid->viewport()->geometry().topLeft());
    };
    const auto show = [&](bool longTexts) {
        for (const Case& c : cases) sheet.SetCell(c.col, c.row, longTexts ? c.longText : c.visiblePart);
        return grid->grab().toImage();
    };
    const QImage withLong = show(true);
    const QImage withPart = show(false);
    for (const Case& c : cases) {
        const QRect cell = cellRect(c.col, c.row);
        EXPECT_EQ(withLong.copy(cell), withPart.copy(cell)) << c.name;
        // Two blank cells would also compare equal, so at least one dark pixel has to prove that
        // text was drawn.
        bool ink = false;
        for (int x = cell.left(); x <= cell.right(); ++x)
            for (int y = cell.top(); y <= cell.bottom(); ++y) ink |= qGray(withLong.pixel(x, y)) < 100;
        EXPECT_TRUE(ink) << c.name << ": the cell shows text";
    }
    // Guards the comparison itself: the second picture must come from the 60-byte texts.
    EXPECT_EQ(sheet.GetCell(2, 2).size(), 0u + 60) << "the test set the short texts last";
}

// Wherever Qt lays a cell out besides the grid's own drawing (the accessible
// text, size hints, tooltips), it gets the cell's first characters as one line.
TEST(ShownText, IsTheFirstCharactersOfTheCellAsOneLine) {
    // Counts characters, not bytes: the last case expects the single-byte x and n - 1 double-byte
    // characters. Its cell holds 1001 characters, so n must not exceed that.
    const std::size_t n = kShownTextChars;
    struct Case {
        const char* name;
        Text cell;
        QString shown;
    } const cases[] = {
        {"A short cell is itself", Sjis("日付"), "日付"},
        {"Line breaks and TABs are spaces", "1\r\n2\t3\n", "1  2 3 "},
        {"Thirty million line feeds", Text(30'000'000, '\n'), QString(n, ' ')},
        {"A long run without spaces keeps its start", Text(30'000'000, '7') + "END", QString(n, '7')},
        {"A double-byte character is never split", "x" + Repeat(Sjis("円"), 1000), "x" + QString(n - 1, u'円')},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownText(c.cell), c.shown) << c.name;

    TForm1 form;
    form.Sheet().SetRowCount(3);
    // Sheet cell (2, 2) is the model's index (1, 1), read below.
    form.Sheet().SetCell(2, 2, Text(30'000'000, '\n'));
    const QAbstractItemModel* model = form.StringGrid1->model();
    EXPECT_EQ(model->data(model->index(1, 1)).toString(), QString(n, ' ')) << "the model hands Qt the same";
    EXPECT_LE(form.StringGrid1->itemDelegate()->sizeHint(QStyleOptionViewItem(), model->index(1, 1)).width(), 4000)
        << "a size hint of one line";
}
