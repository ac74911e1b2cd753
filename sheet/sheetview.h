#pragma once
// The view of the sheet: a table view whose horizontal header shows row 0
// (the column letters) and whose vertical header shows column 0 (the row
// numbers), so that both stay in place when the grid scrolls.
#include <QAbstractTableModel>
#include <QTableView>

#include "sheet/sheet.h"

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

signals:
    void countsChanged();

private:
    Sheet& sheet_;
    int rows_;
    int cols_;
};

class TStringGrid final : public QTableView {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    Sheet& sheet() { return sheet_; }
    const Sheet& sheet() const { return sheet_; }
    SheetModel* sheetModel() const { return model_; }

    void SetDefaultRowHeight(int pixels);
    void SetDefaultColWidth(int pixels);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void CollapseSelection();

    Sheet sheet_;
    SheetModel* model_;
    int currentRow_ = 0;
    int currentCol_ = 0;
};

}  // namespace tolvik
