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

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CollapseSelection();

    Sheet sheet_;
    SheetModel* model_;
    int currentRow_ = 0;
    int currentCol_ = 0;
};

}  // namespace tolvik
