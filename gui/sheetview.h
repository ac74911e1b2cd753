#pragma once
// The view of the sheet: a table view whose horizontal header shows row 0
// (the column letters) and whose vertical header shows column 0 (the row
// numbers), so that both stay in place when the grid scrolls.
#include <QAbstractTableModel>
#include <QBrush>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

#include "core/sheet/sheet.h"

namespace tolvik {

// The text Qt is handed for a cell wherever the grid does not draw it itself
// (the accessible text, size hints, tooltips): at most its first
// kShownTextChars characters, whole characters only, as one line (line
// breaks and TABs become spaces, as on a cell's single drawn line). A cell
// of any length and shape costs Qt no more than that to lay out.
inline constexpr std::size_t kShownTextChars = 256;
QString ShownText(const Text& cell);

// Contrast ratio of two colours as WCAG 2.1 defines it: from 1 (the same
// luminance) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// The palette's text is lighter than its cells.
bool IsDarkPalette(const QPalette& palette);

// A line colour that stands out from `cell` at least 3:1: `wanted` where it
// does, else the first blend of `cell` towards `ink` that does (ink itself at
// worst).
QColor LineColour(const QColor& wanted, const QColor& cell, const QColor& ink);

// Presents sheet cell (c + 1, r + 1) as model index (r, c).
class SheetModel final : public QAbstractTableModel, public SheetObserver {
    Q_OBJECT
public:
    explicit SheetModel(Sheet& sheet, QObject* parent = nullptr);
    ~SheetModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void CellChanged(int col, int row) override;
    void CountsChanged(int oldColCount, int oldRowCount) override;
    void SheetReset() override;

signals:
    void countsChanged();

private:
    Sheet& sheet_;
    int rows_;
    int cols_;
};

// The drawing surface a cell handler gets: prepared by the default drawing
// with the fill and text colour of the cell.
class GridCanvas {
public:
    GridCanvas(QPainter& painter, QBrush fill, QColor text) : painter_(painter), fill_(fill), text_(text) {}
    void FillRect(const QRect& rect);
    // One line, clipped to the rectangle. Costs what the rectangle can show,
    // however long the text: only the part at the aligned end (the start for
    // left, the end for right, the middle for centred) is laid out.
    void DrawText(const QString& text, const QRect& rect, Qt::Alignment alignment);
    // The same for a text in the ANSI code page, converted only as far as it
    // can show.
    void DrawText(const Text& text, const QRect& rect, Qt::Alignment alignment);

private:
    QPainter& painter_;
    QBrush fill_;
    QColor text_;
};

// Called for every painted cell after its default drawing, with the sheet's
// column and row of the cell and its rectangle.
using DrawCellHandler = std::function<void(QObject* sender, int col, int row, const QRect& rect, GridCanvas& canvas)>;

// Default drawing of a non-header cell: the fill of the selection state, the
// text at the top left 2 pixels in; then the handler, then the focus frame.
class SheetCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The fixed row (orientation horizontal) or column (vertical): section
// background and raised edge by the style, text by the handler. The fixed
// column is made wider or narrower by dragging its right border.
class SheetHeader final : public QHeaderView {
    Q_OBJECT
public:
    using QHeaderView::QHeaderView;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool OnRightBorder(const QMouseEvent* event) const;
    int dragStartX_ = -1;
    int dragStartWidth_ = 0;
};

class TStringGrid final : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    Sheet& sheet() { return sheet_; }
    const Sheet& sheet() const { return sheet_; }
    SheetModel* sheetModel() const { return model_; }

    DrawCellHandler OnDrawCell;

    // Sizes are those of a cell's own rectangle; the grid line of
    // GridLineWidth pixels comes on top, right of and below every cell.
    static constexpr int GridLineWidth = 1;
    void SetDefaultRowHeight(int pixels);
    void SetDefaultColWidth(int pixels);
    // The width of the fixed column, the row numbers.
    void SetFixedColumnWidth(int pixels);
    int FixedColumnWidth() const;
    // The rectangle of sheet cell (col, row), labels included, in the grid's
    // coordinates, without the grid lines around it; as the view places it
    // now, scrolled out of sight or not.
    QRect CellRect(int col, int row) const;

    // The selected block in sheet columns and rows (x the first column, y the
    // first row); the current cell alone when nothing is selected; empty
    // when the grid has no cells.
    QRect SelectedBlock() const;
    // The copy key (Ctrl+C, Ctrl+Insert) in the grid runs this; the grid
    // itself never writes the clipboard.
    std::function<void()> OnCopy;

    // The line between two cells and the focus frame as painted now: the
    // style's in a light palette, in a dark one colours that stand out at
    // least 3:1 from the cells. (The lines between labels are black where
    // that stands out so from the label face.)
    QColor CellLineColour() const;
    QColor FocusFrameColour() const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void CollapseSelection();

    Sheet sheet_;
    SheetModel* model_;
    int currentRow_ = 0;
    int currentCol_ = 0;
};

}  // namespace tolvik
