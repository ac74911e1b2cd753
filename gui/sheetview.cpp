/*
 * Shows a Sheet in a Qt table view whose two headers stand for the sheet's row 0 and column 0, so
 * model and header indexes are one less than sheet indexes. The sheet reports changes to
 * SheetModel, which turns them into Qt's model signals and then has the grid collapse its
 * selection. Painting goes through the cell delegate for ordinary cells and through PaintFixedCell
 * for the headers and the corner; both hand a GridCanvas to the grid's OnDrawCell handler. Text is
 * cut to what can show before Qt lays it out, and line colours are checked for contrast with the
 * cell.
 */
#include "gui/sheetview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>
#include <qdrawutil.h>

#include "gui/qtext.h"

namespace tolvik {
// The counts leave out the label row and column: a sheet of 27 columns gives a model of 26. From
// here on the sheet reports its changes to this model.
SheetModel::SheetModel(Sheet& sheet, QObject* parent)
    : QAbstractTableModel(parent), sheet_(sheet), rows_(sheet.RowCount() - 1), cols_(sheet.ColCount() - 1) {
    sheet_.SetObserver(this);
}

SheetModel::~SheetModel() { sheet_.SetObserver(nullptr); }

// The model is a flat table: a valid parent is a cell, and cells have no children.
int SheetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int SheetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return ShownText(sheet_.GetCell(index.column() + 1, index.row() + 1));
    case Qt::TextAlignmentRole:
        // Header names keep the default top-left; dates and prices stand
        // against the right side on the bottom edge.
        return index.row() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignTop)
                                : QVariant(Qt::AlignRight | Qt::AlignBottom);
    default:
        return {};
    }
}

// Section s of the top header reads sheet cell (s + 1, 0), section s of the side header cell (0, s
// + 1).
QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    switch (role) {
    case Qt::DisplayRole:
        return orientation == Qt::Horizontal ? ShownText(sheet_.GetCell(section + 1, 0))
                                             : ShownText(sheet_.GetCell(0, section + 1));
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignHCenter | Qt::AlignBottom);
    default:
        return {};
    }
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// A change in the label row or column goes out as a header change, any other as a data change.
// Cell (0, 0) belongs to no section and emits nothing. A cell beyond the counts last announced to
// Qt is passed over, as the model has no valid index for it.
void SheetModel::CellChanged(int col, int row) {
    if (row == 0 && col > 0)
        emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
    else if (col == 0 && row > 0)
        emit headerDataChanged(Qt::Vertical, row - 1, row - 1);
    else if (row > 0 && col > 0 && row - 1 < rows_ && col - 1 < cols_)
        emit dataChanged(index(row - 1, col - 1), index(row - 1, col - 1), {Qt::DisplayRole});
}

// Works from the counts Qt was last told, not from the old counts passed in. With rows_ at 10 and
// a sheet now of 13 rows, 12 are wanted, so rows 10 to 11 are inserted; going from 10 to 8 removes
// rows 8 to 9. Rows and columns are announced one after the other.
void SheetModel::CountsChanged(int, int) {
    const int rows = std::max(0, sheet_.RowCount() - 1);
    const int cols = std::max(0, sheet_.ColCount() - 1);
    if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        // The stored count has to change between the begin and end calls: Qt expects the old count
        // before the first and the new one after the second.
        rows_ = rows;
        endInsertRows();
    } else if (rows < rows_) {
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    }
    if (cols > cols_) {
        beginInsertColumns({}, cols_, cols - 1);
        cols_ = cols;
        endInsertColumns();
    } else if (cols < cols_) {
        beginRemoveColumns({}, cols, cols_ - 1);
        cols_ = cols;
        endRemoveColumns();
    }
    // Comes after both steps, so that the grid's CollapseSelection sees the final counts.
    emit countsChanged();
}

// A reset makes the view drop its current cell and selection. The countsChanged at the end lets
// the grid put the current cell back from the position it remembers.
void SheetModel::SheetReset() {
    beginResetModel();
    rows_ = std::max(0, sheet_.RowCount() - 1);
    cols_ = std::max(0, sheet_.ColCount() - 1);
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, cols_ - 1));
    emit headerDataChanged(Qt::Vertical, 0, std::max(0, rows_ - 1));
    emit countsChanged();
}

void GridCanvas::FillRect(const QRect& rect) { painter_.fillRect(rect, fill_); }

namespace {

// At most this many characters of a line show in a rectangle `width` pixels
// wide: every character that shows takes a pixel at least, and one more may
// stand cut at each edge.
qsizetype ShowableChars(int width) { return static_cast<qsizetype>(std::max(width, 0)) + 16; }

// Characters without width (marks, joiners, line breaks, which a single line
// lays out as nothing or as spaces) can leave that part narrower than the
// rectangle; a part up to this many times as long is tried, and no longer, so
// that a cell of millions of them costs no more than one of letters.
constexpr int kWiderTries = 2;

// Where a part of `keep` out of `size` units starts: at the start for left,
// at the end for right, in the middle for centred text.
template <typename Size>
Size PartStart(Size size, Size keep, Qt::Alignment alignment) {
    if (alignment & Qt::AlignRight) return size - keep;
    if (alignment & Qt::AlignHCenter) return (size - keep) / 2;
    return 0;
}

// Up to n characters of s at the end the alignment keeps; a surrogate pair
// stays whole.
QString KeepChars(const QString& s, qsizetype n, Qt::Alignment alignment) {
    if (s.size() <= n) return s;
    qsizetype from = PartStart(s.size(), n, alignment);
    qsizetype to = from + n;
    // A cut that falls inside a pair moves forward at either end: the start drops the half pair,
    // the end takes in the second half. With n = 4, left alignment and a pair at units 3 and 4,
    // the end goes from 4 to 5.
    if (from > 0 && s.at(from).isLowSurrogate()) ++from;
    if (to < s.size() && s.at(to).isLowSurrogate()) ++to;
    return s.mid(from, to - from);
}

// Up to n characters of a CP932 text (2n bytes at most) at the end the
// alignment keeps; a double-byte character stays whole.
std::string_view KeepBytes(std::string_view s, std::size_t n, Qt::Alignment alignment) {
    // Two bytes for each character is the most the code page needs; a text of single-byte
    // characters may therefore come back with up to 2n of them.
    const std::size_t bytes = 2 * n;
    if (s.size() <= bytes) return s;
    std::size_t from = PartStart(s.size(), bytes, alignment);
    if (from > 0 && IsTrailByteAt(s, from)) ++from;
    // Measured from the start as adjusted. For right-aligned text, a start moved one byte forward
    // would put the end one past the text, hence the limit.
    std::size_t to = std::min(s.size(), from + bytes);
    if (to < s.size() && IsTrailByteAt(s, to, from)) ++to;
    return s.substr(from, to - from);
}

}  // namespace

// Cuts twice: first the bytes, so that a huge cell is never converted whole, then the result. 600
// single-byte letters are cut to 512 bytes, become 512 characters and are then cut to 256.
QString ShownText(const Text& cell) {
    QString shown = FromAnsi(Text(KeepBytes(cell, kShownTextChars, Qt::AlignLeft)));
    if (shown.size() > static_cast<qsizetype>(kShownTextChars)) shown = KeepChars(shown, kShownTextChars, Qt::AlignLeft);
    for (QChar& c : shown)
        if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    return shown;
}

namespace {

// Relative luminance, from 0 for black to 1 for white. The channels are made linear before they
// are weighted; toRgb() comes first because a QColor may be held in another colour model.
double Luminance(const QColor& colour) {
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkPalette(const QPalette& palette) {
    return Luminance(palette.color(QPalette::Text)) > Luminance(palette.color(QPalette::Base));
}

// Tries blends in steps of a tenth and takes the first that reaches 3:1, so the line stays as near
// to the cell colour as that allows. For a black line wanted on a black cell with white ink, the
// blend at 0.3 reaches about 2.5 and the one at 0.4 about 3.7, so the latter is returned. The ink
// returned at the end is not tested and may itself fall short of 3:1.
QColor LineColour(const QColor& wanted, const QColor& cell, const QColor& ink) {
    if (ContrastRatio(wanted, cell) >= 3.0) return wanted;
    for (int tenths = 1; tenths < 10; ++tenths) {
        const double t = tenths / 10.0;
        const QColor blend = QColor::fromRgbF(static_cast<float>(cell.redF() + t * (ink.redF() - cell.redF())),
                                              static_cast<float>(cell.greenF() + t * (ink.greenF() - cell.greenF())),
                                              static_cast<float>(cell.blueF() + t * (ink.blueF() - cell.blueF())));
        if (ContrastRatio(blend, cell) >= 3.0) return blend;
    }
    return ink;
}

void GridCanvas::DrawText(const QString& text, const QRect& rect, Qt::Alignment alignment) {
    if (text.isEmpty() || rect.isEmpty()) return;
    // Laying out a line costs its whole length: lay out only what can show.
    QString shown;
    qsizetype n = ShowableChars(rect.width());
    // Doubles the part until it is wider than the rectangle, is the whole text, or the tries run
    // out. A rectangle 100 pixels wide tries 116, 232 and at most 464 characters.
    for (int tries = 0;; ++tries, n *= 2) {
        shown = KeepChars(text, n, alignment);
        if (tries == kWiderTries || shown.size() == text.size() ||
            painter_.fontMetrics().horizontalAdvance(shown) > rect.width() + 2)
            break;
    }
    // Saved and restored so that the clip and pen do not carry over to what the caller draws next.
    // The clip is intersected with the one in force, so the text cannot leave the region already
    // being painted.
    painter_.save();
    painter_.setClipRect(rect, Qt::IntersectClip);
    painter_.setPen(text_);
    painter_.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, shown);
    painter_.restore();
}

// Cuts the bytes before converting them and widens the part in the same way as the QString
// overload. That overload then does the drawing and may cut the converted text once more, at the
// same end.
void GridCanvas::DrawText(const Text& text, const QRect& rect, Qt::Alignment alignment) {
    if (text.empty() || rect.isEmpty()) return;
    QString shown;
    std::size_t n = ShowableChars(rect.width());
    for (int tries = 0;; ++tries, n *= 2) {
        const std::string_view part = KeepBytes(text, n, alignment);
        shown = FromAnsi(Text(part));
        if (tries == kWiderTries || part.size() == text.size() ||
            painter_.fontMetrics().horizontalAdvance(shown) > rect.width() + 2)
            break;
    }
    DrawText(shown, rect, alignment);
}

void SheetCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* grid = qobject_cast<const TStringGrid*>(option.widget);
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    // The current cell counts as selected even when the selection does not contain it.
    const bool selected = (option.state & QStyle::State_Selected) != 0 ||
                          (grid && grid->currentIndex() == index);
    const QPalette& palette = option.palette;
    // The focused cell keeps the plain colours; the frame drawn last marks it instead.
    const bool highlight = selected && !focused;
    GridCanvas canvas(*painter, highlight ? palette.brush(QPalette::Highlight) : palette.brush(QPalette::Base),
                      highlight ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text));
    canvas.FillRect(option.rect);
    const QRect defaultText = option.rect.adjusted(2, 2, 0, 0);
    // In a grid the text comes straight from the sheet, not from the model, whose display text is
    // cut to kShownTextChars. The canvas does its own cutting, to the width of the cell.
    if (grid)
        canvas.DrawText(grid->sheet().GetCell(index.column() + 1, index.row() + 1), defaultText,
                        Qt::AlignLeft | Qt::AlignTop);
    else
        canvas.DrawText(index.data().toString(), defaultText, Qt::AlignLeft | Qt::AlignTop);

    if (grid && grid->OnDrawCell) {
        painter->save();
        // The canvas measures and draws with the painter's font, so it is set before the handler
        // runs; the restore undoes whatever the handler changes on the painter.
        painter->setFont(option.font);
        grid->OnDrawCell(const_cast<TStringGrid*>(grid), index.column() + 1, index.row() + 1, option.rect, canvas);
        painter->restore();
    }
    if (focused) {
        if (grid && IsDarkPalette(palette)) {
            // The style's frame is drawn for light cells; on a dark one it
            // all but vanishes.
            painter->save();
            painter->setPen(QPen(grid->FocusFrameColour(), 0));
            painter->setBrush(Qt::NoBrush);
            // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width
            // and height, so the rectangle is made smaller by one to stay inside the cell.
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
            painter->restore();
        } else {
            QStyleOptionFocusRect frame;
            // Copies just the common part of the option, such as rectangle, state and palette; the
            // background colour belongs to the focus option and is set separately.
            frame.QStyleOption::operator=(option);
            frame.backgroundColor = palette.color(QPalette::Base);
            const QWidget* widget = option.widget;
            (widget ? widget->style() : QApplication::style())
                ->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, widget);
        }
    }
}

namespace {

// A fixed cell in its section (the cell and the grid lines right of and below
// it): the style's header background over the cell's own rectangle, the
// handler, the raised edge, then the black lines.
void PaintFixedCell(QPainter* painter, QStyleOptionHeader& option, const QWidget* widget, const TStringGrid* grid,
                    int col, int row) {
    // Kept before option.rect is narrowed to the cell. A section of 65 by 21 pixels holds a cell
    // of 64 by 20, with the lines in its last column and row of pixels.
    const QRect section = option.rect;
    const QRect cell = section.adjusted(0, 0, -TStringGrid::GridLineWidth, -TStringGrid::GridLineWidth);
    option.rect = cell;
    widget->style()->drawControl(QStyle::CE_HeaderSection, &option, painter, widget);
    if (grid && grid->OnDrawCell) {
        GridCanvas canvas(*painter, widget->palette().brush(QPalette::Button), widget->palette().color(QPalette::ButtonText));
        painter->save();
        painter->setFont(grid->font());
        grid->OnDrawCell(const_cast<TStringGrid*>(grid), col, row, cell, canvas);
        painter->restore();
    }
    // Follows the handler, so that a handler filling the whole cell does not cover the raised
    // edge.
    qDrawShadePanel(painter, cell, widget->palette(), false, 1);
    // Black is used where it reaches 3:1 against the button colour; on a dark button face the line
    // moves towards the button text colour instead.
    const QColor line = LineColour(Qt::black, widget->palette().color(QPalette::Button),
                                   widget->palette().color(QPalette::ButtonText));
    painter->fillRect(QRect(cell.right() + 1, section.top(), TStringGrid::GridLineWidth, section.height()), line);
    painter->fillRect(QRect(section.left(), cell.bottom() + 1, section.width(), TStringGrid::GridLineWidth), line);
}

}  // namespace

void SheetHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    option.state |= isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
    const bool top = orientation() == Qt::Horizontal;
    PaintFixedCell(painter, option, this, qobject_cast<const TStringGrid*>(parentWidget()), top ? logicalIndex + 1 : 0,
                   top ? 0 : logicalIndex + 1);
}

bool SheetHeader::OnRightBorder(const QMouseEvent* event) const {
    // The last four pixels: in a header 41 wide, x from 37 on. The top header has no such border.
    return orientation() == Qt::Vertical && event->position().x() >= width() - 4;
}

void SheetHeader::mousePressEvent(QMouseEvent* event) {
    auto* grid = qobject_cast<TStringGrid*>(parentWidget());
    // A press on the border is kept from QHeaderView, which would otherwise begin its own handling
    // of it.
    if (grid && event->button() == Qt::LeftButton && OnRightBorder(event)) {
        dragStartX_ = qRound(event->globalPosition().x());
        dragStartWidth_ = grid->FixedColumnWidth();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

void SheetHeader::mouseMoveEvent(QMouseEvent* event) {
    if (dragStartX_ >= 0) {
        // Each move works from the position and width at the press, so rounding does not add up.
        // Pressed at 100 with width 40, a pointer at 115 gives 55; far to the left the width stops
        // at 1.
        if (auto* grid = qobject_cast<TStringGrid*>(parentWidget()))
            grid->SetFixedColumnWidth(std::max(1, dragStartWidth_ + qRound(event->globalPosition().x()) - dragStartX_));
        return;
    }
    if (orientation() == Qt::Vertical) {
        if (OnRightBorder(event))
            setCursor(Qt::SplitHCursor);
        else
            unsetCursor();
    }
    QHeaderView::mouseMoveEvent(event);
}

void SheetHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (dragStartX_ >= 0) {
        dragStartX_ = -1;
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

// sheet_ is declared before model_, so it is already built when the model reads its counts.
TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), model_(new SheetModel(sheet_, this)) {
    setHorizontalHeader(new SheetHeader(Qt::Horizontal, this));
    setVerticalHeader(new SheetHeader(Qt::Vertical, this));
    setItemDelegate(new SheetCellDelegate(this));
    setModel(model_);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(ContiguousSelection);
    setSelectionBehavior(SelectItems);
    setShowGrid(true);
    setCornerButtonEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setTracking(true);
    verticalScrollBar()->setTracking(true);
    setWordWrap(false);

    QHeaderView* top = horizontalHeader();
    top->setSectionResizeMode(QHeaderView::Interactive);
    top->setSectionsMovable(false);
    top->setSectionsClickable(false);
    top->setHighlightSections(false);
    // Qt's own minimum would otherwise keep columns from being made very narrow.
    top->setMinimumSectionSize(1);
    top->setStretchLastSection(false);

    QHeaderView* side = verticalHeader();
    side->setSectionResizeMode(QHeaderView::Fixed);
    side->setSectionsMovable(false);
    side->setSectionsClickable(false);
    side->setHighlightSections(false);
    side->setMinimumSectionSize(1);

    // The corner button is a direct child of the view with no public accessor, so it is looked up
    // by type. The filter lets eventFilter paint it.
    for (auto* corner : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) corner->installEventFilter(this);

    // CollapseSelection depends on the model having already finished its row and column signals
    // when this one arrives.
    connect(model_, &SheetModel::countsChanged, this, &TStringGrid::CollapseSelection);
    setCurrentIndex(model_->index(0, 0));
}

void TStringGrid::SetDefaultRowHeight(int pixels) {
    verticalHeader()->setDefaultSectionSize(pixels + GridLineWidth);
    horizontalHeader()->setFixedHeight(pixels + GridLineWidth);
}

// Sets the fixed column to the same width as well, so a different width for it has to be set after
// this call.
void TStringGrid::SetDefaultColWidth(int pixels) {
    horizontalHeader()->setDefaultSectionSize(pixels + GridLineWidth);
    SetFixedColumnWidth(pixels);
}

void TStringGrid::SetFixedColumnWidth(int pixels) {
    verticalHeader()->setFixedWidth(pixels + GridLineWidth);
    // Makes the view lay out its headers and viewport again, so that the cells start where the
    // widened or narrowed column now ends.
    updateGeometries();
}

// Setting a fixed width sets the maximum too, so this returns the width last set without depending
// on the layout.
int TStringGrid::FixedColumnWidth() const { return verticalHeader()->maximumWidth() - GridLineWidth; }

QRect TStringGrid::CellRect(int col, int row) const {
    const QHeaderView* top = horizontalHeader();
    const QHeaderView* side = verticalHeader();
    // Header positions count from the viewport's edge; adding the viewport's own place turns them
    // into grid coordinates. Labels take theirs from the header widgets, which do not scroll along
    // their fixed side.
    const QRect cells = viewport()->geometry();
    const int x = col == 0 ? side->geometry().x() : cells.x() + top->sectionViewportPosition(col - 1);
    const int width = col == 0 ? side->width() : top->sectionSize(col - 1);
    const int y = row == 0 ? top->geometry().y() : cells.y() + side->sectionViewportPosition(row - 1);
    const int height = row == 0 ? top->height() : side->sectionSize(row - 1);
    return QRect(x, y, width - GridLineWidth, height - GridLineWidth);
}

QRect TStringGrid::SelectedBlock() const {
    QRect block;
    // Takes the rectangle around all selected ranges. Model columns 0 to 2 in row 4 come out as x
    // 1, y 5, width 3, height 1 after the shift to sheet indexes. Without a selection or current
    // cell the rectangle stays empty, as shifting does not change its size.
    for (const QItemSelectionRange& range : selectionModel()->selection())
        block |= QRect(QPoint(range.left(), range.top()), QPoint(range.right(), range.bottom()));
    const QModelIndex current = currentIndex();
    if (block.isEmpty() && current.isValid()) block = QRect(current.column(), current.row(), 1, 1);
    return block.translated(1, 1);
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    // Qt's item view copies the current cell's text; here the copy is the
    // window's, in the forms of its export.
    if (event == QKeySequence::Copy || (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier)) {
        // The key counts as handled even when no OnCopy is set, so the base class never gets to
        // copy.
        event->accept();
        if (OnCopy) OnCopy();
        return;
    }
    QTableView::keyPressEvent(event);
}

QColor TStringGrid::CellLineColour() const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The hint returns the colour packed in an int, hence the cast back to QRgb.
    const QColor styled = QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const QPalette& colours = palette();
    if (!IsDarkPalette(colours)) return styled;
    return LineColour(styled, colours.color(QPalette::Base), colours.color(QPalette::Text));
}

QColor TStringGrid::FocusFrameColour() const {
    const QPalette& colours = palette();
    return LineColour(colours.color(QPalette::Text), colours.color(QPalette::Base), colours.color(QPalette::Text));
}

// In a dark palette the lines between cells are drawn again over the style's,
// which may not stand out from the cells.
void TStringGrid::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // In a light palette the lines drawn by the base class stay as they are.
    if (!showGrid() || !IsDarkPalette(palette())) return;
    const QHeaderView* top = horizontalHeader();
    const QHeaderView* side = verticalHeader();
    const int cols = model_->columnCount(), rows = model_->rowCount();
    if (cols == 0 || rows == 0) return;
    // The far edges of the last column and row limit the painting, so that no line runs on into
    // the empty space beyond the cells.
    const int right = top->sectionViewportPosition(cols - 1) + top->sectionSize(cols - 1);
    const int bottom = side->sectionViewportPosition(rows - 1) + side->sectionSize(rows - 1);
    const QRect area = event->rect() & QRect(0, 0, right, bottom);
    if (area.isEmpty()) return;
    QPainter painter(viewport());
    const QColor line = CellLineColour();
    // Starts at the first column touched by the area to repaint and stops past its right edge, so
    // the cost follows the visible part and not the sheet. A column at 0 with section size 65 gets
    // its line at x = 64.
    for (int col = std::max(0, top->visualIndexAt(area.left())); col < cols; ++col) {
        const int x = top->sectionViewportPosition(col) + top->sectionSize(col) - GridLineWidth;
        if (x > area.right()) break;
        painter.fillRect(QRect(x, area.top(), GridLineWidth, area.height()), line);
    }
    for (int row = std::max(0, side->visualIndexAt(area.top())); row < rows; ++row) {
        const int y = side->sectionViewportPosition(row) + side->sectionSize(row) - GridLineWidth;
        if (y > area.bottom()) break;
        painter.fillRect(QRect(area.left(), y, area.width(), GridLineWidth), line);
    }
}

// The corner cell is the view's own corner button: painted as a fixed cell.
bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
    auto* corner = qobject_cast<QAbstractButton*>(watched);
    if (corner && corner->parent() == this && event->type() == QEvent::Paint) {
        QPainter painter(corner);
        QStyleOptionHeader option;
        option.initFrom(corner);
        option.rect = corner->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        PaintFixedCell(&painter, option, corner, this, 0, 0);
        // Reporting the event as handled keeps the button from painting itself over the cell.
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // An invalid index, as when the model is reset or emptied, leaves the remembered position
    // alone, so that CollapseSelection can return to it.
    if (current.isValid()) {
        currentRow_ = current.row();
        currentCol_ = current.column();
    }
}

// After a change of a count the selection is the current cell alone, moved
// inside the counts when it fell outside.
void TStringGrid::CollapseSelection() {
    const int rows = model_->rowCount();
    const int cols = model_->columnCount();
    // With no cells there is nothing to select; the remembered position is kept for when cells
    // come back.
    if (rows == 0 || cols == 0) return;
    // If row 9 is remembered and 6 rows are left after a reset, row 5 becomes current.
    const QModelIndex cell = model_->index(std::min(currentRow_, rows - 1), std::min(currentCol_, cols - 1));
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
}

}  // namespace tolvik
