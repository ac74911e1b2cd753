#include "core/sheet/sheet.h"

#include <algorithm>
#include <limits>
#include <new>

#include "core/base/exceptions.h"
#include "core/base/largeblock.h"
#include "core/encoding/codepage.h"

namespace tolvik {

static_assert(Sheet::kMaxCol < std::numeric_limits<std::uint16_t>::max(), "a row's width fits its counter");

// Delegating, so that what a failing copy has fetched is freed again.
Sheet::Cells::Cells(const Cells& other) : Cells() {
    Grow(other.Rows());
    for (std::size_t r = 0; r < other.Rows(); ++r) CopyRow(other, r);
}

Sheet::Cells::~Cells() {
    for (std::size_t r = 0; r < Rows(); ++r) RowAt(r).~Row();
    for (std::size_t b = 0; b < blocks_.size(); ++b) DeleteBlock(blocks_[b], b);
}

Sheet::Cells::Row* Sheet::Cells::NewBlock(std::size_t index) {
    return static_cast<Row*>(index == 0 ? ::operator new(kFirstRows * sizeof(Row)) : AllocateLargeBlock(kBlockBytes));
}

void Sheet::Cells::DeleteBlock(Row* block, std::size_t index) noexcept {
    if (index == 0) ::operator delete(block);
    else FreeLargeBlock(block, kBlockBytes);
}

void Sheet::Cells::swap(Cells& other) noexcept {
    blocks_.swap(other.blocks_);
    std::swap(rows_, other.rows_);
    wide_.swap(other.wide_);
}

void Sheet::Cells::GrowTo(std::size_t rows) {
    const std::size_t blocks = rows <= kFirstRows ? 1 : 1 + (rows - kFirstRows + kBlockRows - 1) / kBlockRows;
    blocks_.reserve(blocks);  // so that a block once fetched is never lost to a failing push_back
    while (blocks_.size() < blocks) blocks_.push_back(NewBlock(blocks_.size()));
    for (std::size_t r = Rows(); r < rows; ++r) {
        new (&RowAt(r)) Row;
        rows_ = r + 1;
    }
}

void Sheet::Cells::WidenBeyondNarrow(std::size_t row, std::size_t width) {
    if (wide_.size() <= row) wide_.resize(row + 1);
    wide_[row].resize(width - kNarrowCols);
}

void Sheet::Cells::Clear(std::size_t row) {
    for (Text& cell : RowAt(row).cells) Text().swap(cell);
    if (row < wide_.size()) std::vector<Text>().swap(wide_[row]);
    RowAt(row).width = 0;
}

void Sheet::Cells::CopyRow(const Cells& from, std::size_t row) {
    const std::size_t width = from.Width(row);
    Text* cells = RowAt(row).cells;
    const Text* source = from.RowAt(row).cells;
    for (std::size_t c = 0; c < kNarrowCols; ++c) {
        if (c < width) cells[c] = source[c];
        else Text().swap(cells[c]);
    }
    if (width > kNarrowCols) {
        if (wide_.size() <= row) wide_.resize(row + 1);
        wide_[row] = from.wide_[row];
    } else if (row < wide_.size()) {
        std::vector<Text>().swap(wide_[row]);
    }
    RowAt(row).width = static_cast<std::uint16_t>(width);
}

void Sheet::Cells::SwapRow(Cells& from, std::size_t row) {
    Text* cells = RowAt(row).cells;
    Text* other = from.RowAt(row).cells;
    for (std::size_t c = 0; c < kNarrowCols; ++c) cells[c].swap(other[c]);
    if (Width(row) > kNarrowCols || from.Width(row) > kNarrowCols) {
        if (wide_.size() <= row) wide_.resize(row + 1);
        if (from.wide_.size() <= row) from.wide_.resize(row + 1);
        wide_[row].swap(from.wide_[row]);
    }
    std::swap(RowAt(row).width, from.RowAt(row).width);
}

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
    if (r >= cells_.Rows()) {
        if (text.empty()) return;  // reads as empty already
        cells_.Grow(r + 1);
    }
    if (c >= cells_.Width(r)) {
        if (text.empty()) return;
        cells_.Widen(r, c + 1);
    }
    // A short text moved onto a long one would be copied into the long one's
    // memory and keep it: swapped, that memory goes with the old text.
    Text& cell = cells_.At(c, r);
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
    cells_ = std::move(from.cells_);
    from.cells_ = Cells();
    const std::size_t kept = std::min(cells_.Rows(), static_cast<std::size_t>(std::max(shown, 0)));
    from.cells_.Grow(kept);
    for (std::size_t r = 0; r < kept; ++r) {
        from.cells_.SwapRow(cells_, r);
        cells_.Clear(r);
    }
}

void Sheet::CopyRows(const Sheet& from, int rows) {
    const std::size_t n = std::min(from.cells_.Rows(), static_cast<std::size_t>(std::max(rows, 0)));
    cells_.Grow(n);
    for (std::size_t r = 0; r < n; ++r) cells_.CopyRow(from.cells_, r);
}

void Sheet::Swap(Sheet& other) {
    cells_.swap(other.cells_);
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
