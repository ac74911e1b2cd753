#include "gui/unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>

#include "gui/clipboard.h"
#include "gui/icon.h"
#include "core/base/cancel.h"
#include "core/base/convert.h"
#include "core/base/exceptions.h"
#include "core/base/worker.h"
#include "core/encoding/codepage.h"
#include "gui/errorbox.h"
#include "gui/eventwait.h"
#include "gui/qtext.h"
#include "net/quoterequest.h"
#include "core/reader/readers.h"
#include "core/sheet/clipboardtext.h"

TForm1* Form1 = nullptr;

// One press's own sheet. It takes the window's texts over as the press
// begins, all but those of the rows on show, which stay where the window
// paints them; the first step copies those over off the window's thread.
// The press reads into this sheet on workers, and it goes on show when the
// press ends, however it ends: what a press wrote before it failed shows.
class TForm1::Press {
public:
    // The rows a press shows while it runs: the column letters and the
    // header names (the fetch command has set RowCount to 2).
    static constexpr int kShownRows = 2;

    explicit Press(TForm1& form) : form_(form) {
        sheet_.TakeOver(form_.Sheet(), kShownRows);
        form_.press_ = this;
        form_.givenUp_ = false;
    }
    ~Press() { Show(); }
    Press(const Press&) = delete;
    Press& operator=(const Press&) = delete;

    tolvik::Sheet& Sheet() { return sheet_; }

    // Puts the press's sheet on show; the press reads into it no more.
    void Show() {
        if (form_.press_ != this) return;
        form_.press_ = nullptr;
        if (!copied_) sheet_.CopyRows(form_.Sheet(), kShownRows);
        form_.Sheet().Swap(sheet_);
    }

    // On the worker, before each step.
    void Prepare() {
        if (copied_) return;
        sheet_.CopyRows(form_.Sheet(), kShownRows);
        copied_ = true;
    }

private:
    TForm1& form_;
    tolvik::Sheet sheet_;
    bool copied_ = false;  // written by a worker, read once it has been joined
};

namespace {

// The Japanese Gothic faces the window asks for, each followed by the face
// that stands in for it on systems that lack it.
QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

QFont GridFont() {
    QFont font;
    // VL Gothic, monospaced like the named face, sits low enough in its line
    // for digits and slashes standing on the bottom edge of a 13-pixel text
    // rectangle to keep their tops; the taller IPA faces lose them.
    font.setFamilies({QStringLiteral("MS ゴシック"), QStringLiteral("VL Gothic")});
    font.setPointSize(11);
    return font;
}

// The main window is a frame to assistive technology, as a desktop program's
// top-level window is; Qt presents a plain top-level widget as a filler.
QAccessibleInterface* FrameAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TForm1") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    // Before anything asks for this window's accessible interface.
    static const bool frameAccessible = (QAccessible::installFactory(FrameAccessible), true);
    (void)frameAccessible;
    setObjectName("Form1");
    clipboard_ = new tolvik::Clipboard(this);
    setWindowTitle("TolvikForm");
    setAccessibleName(QStringLiteral("TolvikForm"));
    setWindowIcon(TolvikIcon());
    setFont(WindowFont());
    setFixedSize(641, 436);
    move(192, 115);

    Button2 = new QPushButton(QStringLiteral("株価取得"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(16, 16, 121, 25);
    // Enter presses the button while it has the focus; it is no default button.
    Button2->setAutoDefault(true);

    CodeEdit = new QLineEdit(QStringLiteral("998407"), this);
    CodeEdit->setObjectName("CodeEdit");
    CodeEdit->setGeometry(217, 18, 121, 20);

    StringGrid1 = new tolvik::TStringGrid(this);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setGeometry(15, 56, 610, 363);
    StringGrid1->setAccessibleName(QStringLiteral("株価"));

    Label1 = new QLabel(QStringLiteral("銘柄コード:"), this);
    Label1->setObjectName("Label1");
    Label1->move(153, 22);
    Label1->adjustSize();
    Label1->setBuddy(CodeEdit);  // names the code box for screen readers

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName("RichEdit1");
    RichEdit1->setGeometry(352, 11, 273, 37);
    RichEdit1->setFrameShape(QFrame::NoFrame);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    RichEdit1->setAcceptRichText(false);
    RichEdit1->setFont(WindowFont());
    RichEdit1->document()->setDocumentMargin(0);
    RichEdit1->setPlainText(QStringLiteral("約３ヶ月分の株価を取得します。結果はクリップボー\n"
                                           "ドにコピーされます。Excelなどに貼り付けてください。"));
    ColourInstructions();
    // Inert but not disabled, so that a screen reader reads it as text rather
    // than as something unavailable: no focus, no selection, no editing, no
    // menu.
    RichEdit1->setReadOnly(true);
    RichEdit1->setTextInteractionFlags(Qt::NoTextInteraction);
    RichEdit1->setFocusPolicy(Qt::NoFocus);
    RichEdit1->setContextMenuPolicy(Qt::NoContextMenu);
    RichEdit1->viewport()->setCursor(Qt::ArrowCursor);
    RichEdit1->setAccessibleName(QStringLiteral("説明"));

    // The constructor's settings of the grid.
    StringGrid1->SetDefaultRowHeight(17);
    StringGrid1->SetDefaultColWidth(80);
    StringGrid1->setFont(GridFont());
    StringGrid1->sheet().SetRowCount(2);

    StringGrid1->setTabKeyNavigation(false);
    setTabOrder(Button2, CodeEdit);
    setTabOrder(CodeEdit, StringGrid1);
    Button2->setFocus();

    QuoteHost = tolvik::Text(tolvik::DefaultQuoteHost());
    Today = tolvik::CurrentDate;
    connect(Button2, &QPushButton::clicked, this, tolvik::Guarded([this] { Button2Click(Button2); }));
    StringGrid1->OnCopy = [this] { tolvik::RunGuarded([this] { CopySelectionToClipboard(); }); };
    StringGrid1->OnDrawCell = [this](QObject* sender, int col, int row, const QRect& rect, tolvik::GridCanvas& canvas) {
        tolvik::RunGuarded([&] { StringGrid1DrawCell(sender, col, row, rect, canvas); });
    };
    // The session manager asks before log-off or shut-down, as a close does.
    // A fetch in progress is given up at once, as on a close.
    connect(qApp, &QGuiApplication::commitDataRequest, this, tolvik::Guarded([this] {
                bool canClose = true;
                FormCloseQuery(this, canClose);
                if (canClose) {
                    givenUp_ = true;
                    tolvik::AbandonWait();
                }
            }));
}

template <typename F>
auto TForm1::OffThread(const char* step, F&& f) {
    using Result = std::invoke_result_t<F&>;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    const bool finished = tolvik::RunOnWorker(
        [&] {
            if (press_) press_->Prepare();
            if constexpr (std::is_void_v<Result>) f();
            else result.emplace(f());
        },
        step);
    if (!finished) throw tolvik::EAbort();
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

void TForm1::Button2Click(QObject*) {
    using namespace tolvik;
    Sheet().SetRowCount(2);
    Sheet().SetColCount(7);

    const std::int32_t today = Today();
    const Date end = DecodeDate(today);
    const Date start = DecodeDate(today - 70);
    const std::int32_t code = StrToInt(Utf8ToAnsi(CodeEdit->text().toStdString()));

    // From here to the clipboard everything that grows with the page runs on
    // workers, while this thread keeps the window live and throws clicks and
    // keys away (gui/eventwait.h). A close gives the press up at once.
    Press press(*this);
    Text page = OffThread("fetch", [&] {
        return FetchQuotePage(code, start.month, start.day, start.year, end.month, end.day, end.year);
    });
    Text rest = OffThread("read header", [&] { return ReadHeaderRow(std::move(page)); });
    if (rest.empty()) {
        ShowMessage(Utf8ToAnsi("一致する銘柄は見つかりませんでした。"));
        if (givenUp_) throw EAbort();
    }
    OffThread("read rows", [&] {
        ReadPriceRows(std::move(rest));
        LabelSheet();
    });
    CopySheetToClipboard();
}

tolvik::Sheet& TForm1::PressSheet() { return press_ ? press_->Sheet() : Sheet(); }

tolvik::Text TForm1::FetchQuotePage(std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                                    std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay,
                                    std::int32_t endYear) {
    return tolvik::FetchQuotePage(QuoteHost, code, startMonth, startDay, startYear, endMonth, endDay, endYear);
}

tolvik::Text TForm1::ReadHeaderRow(tolvik::Text page) {
    return tolvik::ReadHeaderRow(PressSheet(), HasVolume, std::move(page));
}

void TForm1::ReadPriceRows(tolvik::Text text) { tolvik::ReadPriceRows(PressSheet(), HasVolume, std::move(text)); }

void TForm1::LabelSheet() { tolvik::LabelSheet(PressSheet()); }

namespace {

// The plain text for every reader; each spreadsheet's own typed form so
// that it takes the table straight into cells, text as text. The plain text
// is kept as the UTF-8 bytes readers are served, not as a UTF-16 copy twice
// their size; each form is let go of once Qt holds its copy.

// The selected block of the sheet as a sheet of its own, labels left out:
// its cells at columns and rows 1 and up, in the order they show.
tolvik::Sheet BlockSheet(const tolvik::Sheet& sheet, const QRect& block) {
    tolvik::Sheet copy(block.width() + 1, block.height() + 1);
    for (int row = 0; row < block.height(); ++row)
        for (int col = 0; col < block.width(); ++col)
            if (const tolvik::Text& cell = sheet.GetCell(block.x() + col, block.y() + row); !cell.empty())
                copy.SetCell(col + 1, row + 1, cell);
    return copy;
}

}  // namespace

// A table larger than a spreadsheet's sheet goes whole as text, but only its
// top left part in the spreadsheets' own forms: the window says so.
struct TForm1::Export {
    std::unique_ptr<QMimeData> data;
    std::string notice;  // UTF-8; empty when every form carries the table whole
};

TForm1::Export TForm1::MakeExport(const tolvik::Sheet& sheet, QThread* windowThread) {
    tolvik::ClipboardForms forms = tolvik::SheetClipboardForms(sheet);
    tolvik::ThrowIfCancelled();
    Export made;
    if (forms.TypedFormsCut())
        made.notice = "表が大きいため、表計算ソフトに貼り付けられるのは先頭の " + std::to_string(forms.typedRows) + " 行・" +
                      std::to_string(forms.typedColumns) + " 列までです（この表は " + std::to_string(forms.rows) + " 行・" +
                      std::to_string(forms.columns) + " 列）。テキストとしては表全体がクリップボードにあります。";
    // Each form is let go as soon as Qt holds its copy.
    made.data = std::make_unique<QMimeData>();
    made.data->setData(QStringLiteral("text/plain"), QByteArray::fromStdString(forms.plain));
    std::string().swap(forms.plain);
    for (tolvik::ClipboardForm& form : forms.typed) {
        made.data->setData(QString::fromStdString(form.mimeType), QByteArray::fromStdString(form.data));
        std::string().swap(form.data);
    }
    made.data->moveToThread(windowThread);
    return made;
}

void TForm1::CopySheetToClipboard() {
    // Qt's copies of the forms grow with the page too: they are made on the
    // worker, and the data is handed to this thread, which only sets it.
    Export made = OffThread("forms", [&] { return MakeExport(PressSheet(), thread()); });
    if (press_) press_->Show();
    PutOnClipboard(std::move(made));
}

void TForm1::PutOnClipboard(Export made) {
    clipboard_->Put(std::move(made.data));
    if (!made.notice.empty()) tolvik::ShowMessage(tolvik::Utf8ToAnsi(made.notice));
}

void TForm1::CopySelectionToClipboard() {
    const QRect block = StringGrid1->SelectedBlock();
    if (block.isEmpty()) return;
    // A block of a large page is as large as the page's forms.
    PutOnClipboard(OffThread("copy forms", [&] { return MakeExport(BlockSheet(Sheet(), block), thread()); }));
}

QColor TForm1::InstructionColour(const QPalette& palette) {
    const QColor face = palette.color(QPalette::Button);
    const QColor choices[] = {QColor(0, 0, 128), QColor(0x8a, 0xb4, 0xf8), palette.color(QPalette::WindowText)};
    for (const QColor& colour : choices)
        if (tolvik::ContrastRatio(colour, face) >= 4.5) return colour;
    return *std::max_element(std::begin(choices), std::end(choices), [&](const QColor& a, const QColor& b) {
        return tolvik::ContrastRatio(a, face) < tolvik::ContrastRatio(b, face);
    });
}

void TForm1::ColourInstructions() {
    QPalette notes = RichEdit1->palette();
    const QColor face = palette().color(QPalette::Button);
    const QColor text = InstructionColour(palette());
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        notes.setColor(group, QPalette::Base, face);
        notes.setColor(group, QPalette::Text, text);
    }
    RichEdit1->setPalette(notes);
}

void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) ColourInstructions();
    // By the time the window manager activates the window, it has framed and
    // placed it.
    if (event->type() == QEvent::ActivationChange && isVisible()) {
        KeepOnScreen();
        placed_ = true;
    }
    QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    // Where the window was asked to stand: what the window manager reports
    // while it frames the window passes through other places first.
    if (!placed_) wanted_ = pos();
    QWidget::showEvent(event);
    KeepOnScreen();
}

// The window manager's frame comes after the window is shown, and moves it.
void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) KeepOnScreen();
}

void TForm1::KeepOnScreen() {
    if (placed_) return;
    const QScreen* screen =
        windowHandle() && windowHandle()->screen() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // Left and top win where the frame is larger than the area.
    const int x = std::max(area.left(), std::min(wanted_.x(), area.right() - frame.width() + 1));
    const int y = std::max(area.top(), std::min(wanted_.y(), area.bottom() - frame.height() + 1));
    if (x != frame.left() || y != frame.top()) move(x, y);
}

void TForm1::StringGrid1DrawCell(QObject*, int Col, int Row, const QRect& Rect, tolvik::GridCanvas& Canvas) {
    if (Row == 1 && Col != 0) return;  // header names keep the default drawing
    const QRect textRect = Rect.adjusted(2, 2, -2, -2);
    Canvas.FillRect(Rect);
    const bool label = Row == 0 || Col == 0;
    Canvas.DrawText(Sheet().GetCell(Col, Row), textRect, (label ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignBottom);
}

void TForm1::FormCloseQuery(QObject*, bool&) {
    // Text another program put on the clipboard after our export stays.
    clipboard_->EmptyIfOurs();
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    tolvik::RunGuarded([&] { FormCloseQuery(this, canClose); });
    if (canClose) {
        event->accept();
        // A fetch in progress ends now, without its export.
        givenUp_ = true;
        tolvik::AbandonWait();
    } else {
        event->ignore();
    }
}
