#include "core/sheet/sheet.h"

#include <algorithm>
#include <utility>

#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"

namespace tolvik {

Sheet::Sheet(int colCount, int rowCount) : colCount_(colCount), rowCount_(rowCount) {}

const Text& Sheet::EmptyCell() {
    static const Text empty;
    return empty;
}

void Sheet::SetCell(int col, int row, Text text) {
    if (col < 0 || row < 0 || col > kMaxCol || row > kMaxRow)
        throw Exception(Utf8ToAnsi("シートのセル (" + std::to_string(col) + ", " + std::to_string(row) +
                                   ") は範囲外です"));
    const auto r = static_cast<std::size_t>(row);
    const auto c = static_cast<std::size_t>(col);
    if (r >= rows_.size()) {
        if (text.empty()) return;  // reads as empty already
        rows_.resize(r + 1);
    }
    std::vector<Text>& cells = rows_[r];
    if (c >= cells.size()) {
        if (text.empty()) return;
        // Room at once for the columns a run writes, 0 to 7.
        if (cells.empty()) cells.reserve(std::max<std::size_t>(c + 1, 8));
        cells.resize(c + 1);
    }
    // A short text moved onto a long one would be copied into the long one's
    // memory and keep it: swapped, that memory goes with the old text.
    Text& cell = cells[c];
    if (cell.capacity() > Text().capacity()) cell.swap(text);
    else cell = std::move(text);
    if (observer_ && col < colCount_ && row < rowCount_ && !Quiet()) observer_->CellChanged(col, row);
}

void Sheet::SetColCount(int n) {
    if (n == colCount_) return;
    if (n < 1) n = 1;
    const int old = colCount_;
    colCount_ = n;
    if (fixedCols_ >= n) fixedCols_ = n - 1;
    if (observer_ && old != n && !Quiet()) observer_->CountsChanged(old, rowCount_);
}

void Sheet::SetRowCount(int n) {
    if (n == rowCount_) return;
    if (n < 1) n = 1;
    const int old = rowCount_;
    rowCount_ = n;
    if (fixedRows_ >= n) fixedRows_ = n - 1;
    if (observer_ && old != n && !Quiet()) observer_->CountsChanged(colCount_, old);
}

bool Sheet::Quiet() {
    if (updating_ == 0) return false;
    changed_ = true;
    return true;
}

void Sheet::EndUpdate() {
    if (updating_ > 0 && --updating_ == 0 && changed_) {
        changed_ = false;
        if (observer_) observer_->SheetReset();
    }
}

void Sheet::TakeOver(Sheet& from, int shown) {
    colCount_ = from.colCount_;
    rowCount_ = from.rowCount_;
    fixedCols_ = from.fixedCols_;
    fixedRows_ = from.fixedRows_;
    rows_ = std::exchange(from.rows_, {});
    const std::size_t kept = std::min(rows_.size(), static_cast<std::size_t>(std::max(shown, 0)));
    from.rows_.resize(kept);
    for (std::size_t r = 0; r < kept; ++r) from.rows_[r].swap(rows_[r]);
}

void Sheet::CopyRows(const Sheet& from, int rows) {
    const std::size_t n = std::min(from.rows_.size(), static_cast<std::size_t>(std::max(rows, 0)));
    if (rows_.size() < n) rows_.resize(n);
    // Each row replaced whole, so that nothing of what it held stays.
    for (std::size_t r = 0; r < n; ++r) rows_[r] = std::vector<Text>(from.rows_[r]);
}

void Sheet::Swap(Sheet& other) {
    rows_.swap(other.rows_);
    std::swap(colCount_, other.colCount_);
    std::swap(rowCount_, other.rowCount_);
    std::swap(fixedCols_, other.fixedCols_);
    std::swap(fixedRows_, other.fixedRows_);
    for (Sheet* sheet : {this, &other}) {
        if (!sheet->observer_) continue;
        if (sheet->Quiet()) continue;
        sheet->observer_->SheetReset();
    }
}

Text ColumnLetters(int n) {
    const int q = (n - 1) / 26;
    Text result(1, static_cast<char>(q != 0 ? q + 64 : n + 64));
    if (q > 0) result += static_cast<char>(n - 26 * q + 64);
    return result;
}

void LabelSheet(Sheet& sheet) {
    for (int i = 0; i < sheet.RowCount(); ++i) sheet.SetCell(0, i + 1, IntToStr(i + 1));
    for (int j = 0; j < 7; ++j) sheet.SetCell(j + 1, 0, ColumnLetters(j + 1));
}

}  // namespace tolvik
