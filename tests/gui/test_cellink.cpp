// Every glyph a cell shows is whole: the ink of each cell as the grid draws
// it, clipped to its rectangle, equals the ink of the same text drawn at the
// same place without a clip. Run offscreen, at 1x and (QT_SCALE_FACTOR=2) 2x.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include "gui/unit1.h"
#include "core/encoding/codepage.h"
#include "support/sjis.h"

using namespace tolvik;

namespace {

// A pixel at least half covered by text of the window-text colour.
bool Ink(QRgb pixel) { return qGray(pixel) < 128; }

struct Placement {
    QRect clip;               // where the cell's text may show
    Qt::Alignment alignment;  // how it stands in that rectangle
    QColor paper, ink;        // the cell's colours, which antialiasing blends
};

Placement PlacementOf(const TStringGrid& grid, int col, int row) {
    const QRect cell = grid.CellRect(col, row);
    const QPalette& palette = grid.palette();
    if (row == 0 || col == 0)
        return {cell.adjusted(2, 2, -2, -2), Qt::AlignHCenter | Qt::AlignBottom, palette.color(QPalette::Button),
                palette.color(QPalette::ButtonText)};
    if (row == 1)  // the default drawing
        return {cell.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, palette.color(QPalette::Base),
                palette.color(QPalette::Text)};
    return {cell.adjusted(2, 2, -2, -2), Qt::AlignRight | Qt::AlignBottom, palette.color(QPalette::Base),
            palette.color(QPalette::Text)};
}

}  // namespace

TEST(CellInk, EveryGlyphOfDatesPricesVolumesLabelsAndHeaderNamesFitsItsCell) {
    TForm1 form;
    Sheet& sheet = form.Sheet();
    const char* const rows[][6] = {
        {"日付", "始値", "高値", "安値", "終値", "出来高"},
        {"2008/12/25", "2,285", "12,345", "1,234", "99,999", "1,234,567"},
        {"2008/1/4", "512", "530", "508", "527", "650,000"},
        {"2008/10/31", "8,587", "8,595", "8,576", "8,583", "3,484,000"},
    };
    sheet.SetRowCount(6);  // row 5 stays empty and holds the current cell
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) sheet.SetCell(c + 1, r + 1, Sjis(rows[r][c]));
    LabelSheet(sheet);
    TStringGrid* grid = form.StringGrid1;
    grid->setCurrentIndex(grid->model()->index(4, 5));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const QImage shown = grid->grab().toImage();
    const qreal scale = shown.devicePixelRatio();
    const QRect everywhere = shown.rect();
    int checked = 0;
    for (int row = 0; row < sheet.RowCount(); ++row) {
        for (int col = 0; col < sheet.ColCount(); ++col) {
            const QString text = QString::fromStdString(AnsiToUtf8(sheet.GetCell(col, row)));
            if (text.isEmpty()) continue;
            const Placement place = PlacementOf(*grid, col, row);

            QImage free(shown.size(), QImage::Format_RGB32);
            free.setDevicePixelRatio(scale);
            free.fill(place.paper);
            QPainter painter(&free);
            painter.setFont(grid->font());
            painter.setPen(place.ink);
            painter.drawText(place.clip, static_cast<int>(place.alignment) | Qt::TextSingleLine | Qt::TextDontClip,
                             text);
            painter.end();

            // Device pixels around the cell, well past its edges.
            const QRect around = grid->CellRect(col, row).adjusted(-8, -8, 8, 8);
            const QRect area = QRect(around.topLeft() * scale, around.size() * scale).intersected(everywhere);
            const QRect clip(place.clip.topLeft() * scale, place.clip.size() * scale);
            int freeInk = 0, differ = 0, outside = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const bool inkFree = Ink(free.pixel(x, y));
                    const bool inkShown = clip.contains(x, y) && Ink(shown.pixel(x, y));
                    freeInk += inkFree;
                    differ += inkFree != inkShown;
                    outside += inkFree && !clip.contains(x, y);
                }
            }
            EXPECT_GT(freeInk, 0) << text.toStdString();
            EXPECT_EQ(outside, 0) << "ink of " << text.toStdString() << " (cell " << col << ", " << row
                                  << ") falls outside its rectangle at " << scale << "x";
            EXPECT_EQ(differ, 0) << "cell " << col << ", " << row << " shows " << text.toStdString()
                                 << " otherwise than drawn without a clip";
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6 * 4 + 6 + 5) << "table cells, column letters and row numbers";
}
