#pragma once
// The sheet: a table of texts addressed by (column, row), both 0-based, with
// the counts of columns and rows the view shows. The counts never touch a
// stored text: cells outside them stay stored, hidden, and show again once the
// counts include them.
#include <cstddef>
#include <vector>

#include "core/base/text.h"

namespace tolvik {

// Told of changes, so that a view can repaint what changed.
class SheetObserver {
public:
    virtual ~SheetObserver() = default;
    virtual void CellChanged(int col, int row) = 0;
    virtual void CountsChanged(int oldColCount, int oldRowCount) = 0;
    // After a batch of changes told as one: anything may have changed.
    virtual void SheetReset() = 0;
};

class Sheet {
public:
    // The largest indices a cell may have; a write beyond them raises.
    static constexpr int kMaxCol = (1 << 14) - 1;
    static constexpr int kMaxRow = (1 << 24) - 1;

    Sheet(int colCount = 7, int rowCount = 2);

    // The stored text, or the empty text for a cell never written.
    const Text& GetCell(int col, int row) const {
        // A negative index becomes one beyond every stored row and column.
        const auto r = static_cast<std::size_t>(row);
        const auto c = static_cast<std::size_t>(col);
        return r < rows_.size() && c < rows_[r].size() ? rows_[r][c] : EmptyCell();
    }
    void SetCell(int col, int row, Text text);

    int ColCount() const { return colCount_; }
    int RowCount() const { return rowCount_; }
    int FixedCols() const { return fixedCols_; }
    int FixedRows() const { return fixedRows_; }
    // A count below 1 becomes 1; a fixed count not below the new count
    // becomes the new count minus 1. Setting the current value does nothing.
    void SetColCount(int n);
    void SetRowCount(int n);

    void SetObserver(SheetObserver* observer) { observer_ = observer; }

    // Between these the observer hears nothing; EndUpdate tells it once that
    // anything may have changed. Used while a run fills the sheet.
    void BeginUpdate() { ++updating_; }
    void EndUpdate();

    // For filling a copy of a sheet on another thread while the sheet itself
    // stays on show. TakeOver moves from's counts and stored texts here in a
    // few steps, all but the texts of its first `shown` rows, which stay with
    // from (their rows here are left empty) and need no more than reading:
    // CopyRows copies them here later, on the other thread. Neither tells an
    // observer anything.
    void TakeOver(Sheet& from, int shown);
    void CopyRows(const Sheet& from, int rows);
    // Exchanges counts and texts (not the observers) with other; an observer
    // of either hears that anything may have changed.
    void Swap(Sheet& other);

private:
    static const Text& EmptyCell();

    // The stored texts by row, then column. Each row is as wide as its
    // rightmost write: a cell beyond that reads as never written.
    std::vector<std::vector<Text>> rows_;
    int colCount_;
    int rowCount_;
    int fixedCols_ = 1;
    int fixedRows_ = 1;
    SheetObserver* observer_ = nullptr;
    int updating_ = 0;
    bool changed_ = false;

    bool Quiet();  // true while updating; remembers that something changed
};

// Holds a sheet in BeginUpdate for a scope.
class SheetUpdate {
public:
    explicit SheetUpdate(Sheet& sheet) : sheet_(sheet) { sheet_.BeginUpdate(); }
    ~SheetUpdate() { sheet_.EndUpdate(); }
    SheetUpdate(const SheetUpdate&) = delete;
    SheetUpdate& operator=(const SheetUpdate&) = delete;

private:
    Sheet& sheet_;
};

// The spreadsheet name of the 1-based column number n: A .. Z, AA .. ZZ.
Text ColumnLetters(int n);

// Row numbers into column 0 (rows 1 to RowCount) and the letters A to G into
// row 0 (columns 1 to 7).
void LabelSheet(Sheet& sheet);

}  // namespace tolvik
