/*
 * Checks the main window without fetching anything: its layout, keys, grid and drawing, and the
 * message boxes. The tests build a form where they need one, fill its Sheet directly or from a
 * sample page made in memory, and read the result back from the widgets or, for drawing, from the
 * pixels of a grabbed image. Code that raises a box runs inside AnswerNextBox or ExpectNoBox,
 * because a modal box would otherwise hold the test. Style and palette belong to the whole
 * program, so the test that changes them puts them back.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <QStyle>
#include <cmath>
#include <cstdlib>
#include <map>

#include "gui/unit1.h"
#include "core/base/exceptions.h"
#include "gui/errorbox.h"
#include "net/quoterequest.h"
#include "server/samplepage.h"
#include "support/gui_support.h"
#include "support/sjis.h"

using namespace tolvik;

namespace {
template <typename T>
T* Control(QWidget& form, const char* name) {
    // The type is part of the search, so a control of another class counts as missing. EXPECT is
    // used because ASSERT needs a void function; after a miss the caller receives null.
    T* control = form.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
}

// Shows the window and makes it the active one, as a window manager would
// when it first maps it.
void ShowActive(QWidget& form) {
    // Activation is a request to the window manager, answered later, so exposure and activity are
    // each waited for. An ASSERT failing here returns from ShowActive, not from the test that
    // called it.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    form.windowHandle()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}
}  // namespace

TEST(Form, WindowAndControlsStandWhereTheLayoutPutsThem) {
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), "TolvikForm");
    EXPECT_EQ(form.size(), QSize(641, 436));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed size";
    EXPECT_EQ(form.pos(), QPoint(192, 115));
    const auto flags = form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form.windowIcon().isNull());
    // Ratio 1.0 is asked for explicitly, so that a scaled display does not change the expected 32
    // by 32.
    EXPECT_EQ(form.windowIcon().pixmap(QSize(32, 32), 1.0).size(), QSize(32, 32)) << "the icon's PNGs are built in";

    struct Place {
        const char* name;
        QRect geometry;
    } const places[] = {
        {"Button2", {16, 16, 121, 25}},
        {"CodeEdit", {217, 18, 121, 20}},
        {"StringGrid1", {15, 56, 610, 363}},
        {"RichEdit1", {352, 11, 273, 37}},
    };
    for (const auto& p : places) EXPECT_EQ(Control<QWidget>(form, p.name)->geometry(), p.geometry) << p.name;
    EXPECT_EQ(Control<QLabel>(form, "Label1")->pos(), QPoint(153, 22));

    EXPECT_EQ(form.Button2->text(), "株価取得");
    EXPECT_EQ(form.Label1->text(), "銘柄コード:");
    EXPECT_EQ(form.CodeEdit->text(), "998407");
    EXPECT_EQ(form.RichEdit1->toPlainText(),
              "約３ヶ月分の株価を取得します。結果はクリップボー\nドにコピーされます。Excelなどに貼り付けてください。");
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(form.font().families().value(0), "ＭＳ Ｐゴシック");
    EXPECT_FALSE(form.HasVolume);
    EXPECT_EQ(form.QuoteHost, DefaultQuoteHost()) << "the host the build was given";
}

TEST(Form, InstructionTextIsInertNavyOnButtonFace) {
    TForm1 form;
    QTextEdit* notes = form.RichEdit1;
    EXPECT_TRUE(notes->isEnabled()) << "read as text, not as something unavailable";
    EXPECT_TRUE(notes->isReadOnly());
    EXPECT_EQ(notes->textInteractionFlags(), Qt::NoTextInteraction) << "nothing to select";
    EXPECT_EQ(notes->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(notes->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(notes->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(notes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(notes->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(notes->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(notes->palette().color(QPalette::Active, QPalette::Text), QColor(0, 0, 128));
    EXPECT_EQ(notes->palette().color(QPalette::Active, QPalette::Base), form.palette().color(QPalette::Button));
}

TEST(Form, TheInstructionColourIsNavyWhereThatReadsAndAnotherWhereNot) {
    struct Case {
        const char* name;
        // Measured with Contrast below, navy on Fusion's dark face reaches about 1.6 and the light
        // blue about 4.75. On the mid-blue face navy gives 2.6 and the light blue 2.9, while
        // white, the palette's own text there, gives 6.2.
        QColor face, windowText, wanted;
    } const cases[] = {
        {"A light face keeps navy", QColor(240, 240, 240), Qt::black, QColor(0, 0, 128)},
        {"Fusion's dark face gets a light blue", QColor(66, 66, 69), QColor(220, 220, 220), QColor(0x8a, 0xb4, 0xf8)},
        {"Adwaita-Dark's face gets a light blue", QColor(55, 55, 55), QColor(238, 238, 236), QColor(0x8a, 0xb4, 0xf8)},
        {"A mid-blue face takes the palette's own text", QColor(40, 90, 200), Qt::white, Qt::white},
    };
    for (const Case& c : cases) {
        QPalette palette;
        palette.setColor(QPalette::Button, c.face);
        palette.setColor(QPalette::WindowText, c.windowText);
        EXPECT_EQ(TForm1::InstructionColour(palette), c.wanted) << c.name;
    }
}

TEST(Form, FocusStartsOnTheButtonAndTabCyclesButtonCodeGrid) {
    TForm1 form;
    ShowActive(form);
    EXPECT_EQ(QApplication::focusWidget(), form.Button2);

    QWidget* expected[] = {form.CodeEdit, form.StringGrid1, form.Button2, form.CodeEdit};
    for (QWidget* next : expected) {
        // Tab is sent to whichever widget has the focus by now, so one wrong step shows up at
        // once. The last entry repeats the first to show that the round closes; RichEdit1 takes no
        // focus and is left out of it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST(Form, EnterPressesTheFocusedButtonButNotFromTheCodeBox) {
    TForm1 form;
    ShowActive(form);
    form.Button2->disconnect(&form);  // count the clicks without fetching
    QSignalSpy clicks(form.Button2, &QPushButton::clicked);
    form.Button2->setFocus();
    QTest::keyClick(form.Button2, Qt::Key_Return);
    QTest::keyClick(form.Button2, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);
    form.CodeEdit->setFocus();
    QTest::keyClick(form.CodeEdit, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 2);
}

TEST(Grid, SettingsOfTheSheetView) {
    TForm1 form;
    TStringGrid* grid = form.StringGrid1;
    // The sheet's counts include the label row and column: 2 by 7 here is 1 by 6 in the model,
    // whose index (0, 0) is therefore sheet cell (1, 1).
    EXPECT_EQ(form.Sheet().RowCount(), 2);
    EXPECT_EQ(form.Sheet().ColCount(), 7);
    EXPECT_EQ(grid->model()->rowCount(), 1) << "rows 1.. below the fixed row";
    EXPECT_EQ(grid->model()->columnCount(), 6) << "columns 1.. beside the fixed column";
    EXPECT_EQ(grid->font().pointSize(), 11);
    EXPECT_EQ(grid->font().families().value(0), "MS ゴシック");
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_EQ(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(grid->horizontalHeader()->sectionsMovable());
    EXPECT_FALSE(grid->verticalHeader()->sectionsMovable());
    EXPECT_EQ(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, 0)) << "current cell (1, 1)";
}

TEST(Grid, ACellIsEightyBySeventeenWithTheGridLinesOutside) {
    TForm1 form;
    TStringGrid* grid = form.StringGrid1;
    form.Sheet().SetRowCount(4);
    std::map<std::pair<int, int>, QRect> handed;
    // The handler just notes the rectangle it is handed and paints nothing, so the lines looked at
    // further down come from the grid itself.
    grid->OnDrawCell = [&](QObject*, int col, int row, const QRect& rect, GridCanvas&) { handed[{col, row}] = rect; };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // grab paints the widget there and then, so the map is filled on the next line without waiting
    // for a paint event.
    grid->grab();

    const std::pair<int, int> cells[] = {{0, 0}, {1, 0}, {6, 0}, {0, 1}, {0, 3}, {1, 1}, {2, 2}, {6, 3}};
    for (const auto& cell : cells) {
        ASSERT_TRUE(handed.count(cell)) << "the handler drew cell " << cell.first << ", " << cell.second;
        EXPECT_EQ(handed[cell].size(), QSize(80, 17)) << cell.first << ", " << cell.second;
        EXPECT_EQ(grid->CellRect(cell.first, cell.second).size(), QSize(80, 17));
    }
    // Rows stand 18 pixels apart and columns 81, labels included.
    for (int col = 0; col < 6; ++col) EXPECT_EQ(grid->CellRect(col + 1, 2).left() - grid->CellRect(col, 2).left(), 81);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(grid->CellRect(3, row + 1).top() - grid->CellRect(3, row).top(), 18);

    // The line between two cells: black between labels, light grey between
    // the others.
    const QImage image = grid->grab().toImage();
    // QRect::right() and bottom() are the last pixels inside, so + 1 lands on the line between the
    // cells. Image pixels match CellRect one to one at a scale of 1.
    const QRect letter = grid->CellRect(2, 0), number = grid->CellRect(0, 2), price = grid->CellRect(2, 2);
    EXPECT_EQ(QColor(image.pixel(letter.right() + 1, letter.center().y())), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(letter.center().x(), letter.bottom() + 1)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(number.center().x(), number.bottom() + 1)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(number.right() + 1, number.center().y())), QColor(Qt::black));
    for (const QPoint& between : {QPoint(price.right() + 1, price.center().y()), QPoint(price.center().x(), price.bottom() + 1)}) {
        const int grey = qGray(image.pixel(between));
        EXPECT_TRUE(grey > 120 && grey < 230) << "a light grey line, not " << grey;
    }
}

TEST(Grid, ColumnsAreResizedByDraggingTheirBorders) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QHeaderView* top = form.StringGrid1->horizontalHeader();
    // The last pixel of the first section, where the header takes a press as a resize. Dragged 25
    // pixels, the 80 wide cell becomes 105.
    const int border = top->sectionViewportPosition(0) + top->sectionSize(0) - 1;
    QTest::mousePress(top->viewport(), Qt::LeftButton, {}, QPoint(border, 8));
    QTest::mouseMove(top->viewport(), QPoint(border + 25, 8));
    QTest::mouseRelease(top->viewport(), Qt::LeftButton, {}, QPoint(border + 25, 8));
    EXPECT_EQ(form.StringGrid1->CellRect(1, 1).width(), 105) << "column A";

    QHeaderView* side = form.StringGrid1->verticalHeader();
    // From width - 1 to width + 29 is a drag of 30 pixels, 80 to 110. The press at y 5 is within
    // the first row, whose height must not follow.
    QTest::mousePress(side->viewport(), Qt::LeftButton, {}, QPoint(side->width() - 1, 5));
    QTest::mouseMove(side->viewport(), QPoint(side->width() + 29, 5));
    QTest::mouseRelease(side->viewport(), Qt::LeftButton, {}, QPoint(side->width() + 29, 5));
    EXPECT_EQ(form.StringGrid1->CellRect(0, 1).width(), 110) << "the fixed column of row numbers";
    EXPECT_EQ(form.StringGrid1->CellRect(0, 1).height(), 17) << "rows keep their height";
}

TEST(Grid, ShowsTheSheetAndFollowsItsCounts) {
    TForm1 form;
    Sheet& sheet = form.Sheet();
    // Watches the model's signals while the counts change and checks that they agree with what the
    // model reports; in this mode it logs a breach instead of failing the test.
    QAbstractItemModelTester tester(form.StringGrid1->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModel* model = form.StringGrid1->model();

    sheet.SetCell(2, 1, Sjis("日付"));
    // Row 2 lies outside the two rows the sheet has so far. The text is kept and appears as soon
    // as SetRowCount(3) takes the row in, at model index (1, 2).
    sheet.SetCell(3, 2, "hidden");
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), "日付");
    EXPECT_EQ(model->rowCount(), 1);
    sheet.SetRowCount(3);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(1, 2)).toString(), "hidden");

    LabelSheet(sheet);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "A");
    EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString(), "F");
    EXPECT_EQ(model->headerData(0, Qt::Vertical).toString(), "1");

    sheet.SetColCount(6);
    EXPECT_EQ(model->columnCount(), 5);
}

TEST(Grid, ACountChangeLeavesOnlyTheCurrentCellSelectedInsideTheCounts) {
    TForm1 form;
    TStringGrid* grid = form.StringGrid1;
    Sheet& sheet = form.Sheet();
    sheet.SetRowCount(10);
    grid->setCurrentIndex(grid->model()->index(8, 5));
    // Rows 2 to 8 and columns 2 to 5, 7 x 4 = 28 cells, with the current cell in the far corner,
    // where the smaller counts will cut it off.
    grid->selectionModel()->select(QItemSelection(grid->model()->index(2, 2), grid->model()->index(8, 5)),
                                   QItemSelectionModel::Select);
    sheet.SetRowCount(10);  // its own value: the selection stays
    EXPECT_EQ(grid->selectionModel()->selectedIndexes().size(), 7 * 4);

    // Four rows and six columns leave model rows 0 to 2 and columns 0 to 4, so the current cell
    // goes from (8, 5) to (2, 4) and the rest of the selection is dropped.
    sheet.SetRowCount(4);
    sheet.SetColCount(6);
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(2, 4)) << "moved to the last row and column";
    EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{grid->currentIndex()});
}

// The last byte decides: above the dot's 0x2E, one is added. The slash is 0x2F and gets it, while
// the exclamation mark 0x21, the bracket 0x29 and the space 0x20 do not. The Japanese full stop
// ends in byte 0x42 in Shift_JIS, so it gets a dot after it as well. An empty text stays empty.
TEST(ErrorBoxText, AppendsADotAfterBytesAboveTheDot) {
    EXPECT_EQ(ErrorBoxText(Sjis("見つかりませんでした。")), Sjis("見つかりませんでした。") + ".");
    EXPECT_EQ(ErrorBoxText("Failed"), "Failed.");
    EXPECT_EQ(ErrorBoxText("Done."), "Done.");
    EXPECT_EQ(ErrorBoxText("Oops!"), "Oops!");
    EXPECT_EQ(ErrorBoxText("(x)"), "(x)");
    EXPECT_EQ(ErrorBoxText("trailing "), "trailing ");
    EXPECT_EQ(ErrorBoxText("abc/"), "abc/.");
    EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(ErrorBox, ShowsTheMessageWithTheDotRuleUnderTheApplicationTitle) {
    struct Case {
        const char* message;
        const char* shown;
    } const cases[] = {
        {"一致しません。", "一致しません。."},
        {"Already ends in a dot.", "Already ends in a dot."},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // RunGuarded catches the exception and shows the box, so the throw does not reach the
        // test. The message is thrown in Shift_JIS and compared in Unicode.
        const SeenBox box = AnswerNextBox([&] { RunGuarded([&] { throw EConvertError(Sjis(c.message)); }); });
        EXPECT_EQ(box.text, QString::fromUtf8(c.shown));
        EXPECT_EQ(box.title, "test_form");
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
        EXPECT_TRUE(box.applicationModal);
    }
}

TEST(ErrorBox, AGuardedHandlerLeavesTheWindowUsable) {
    TForm1 form;
    form.show();
    int presses = 0;
    form.Button2->disconnect(&form);
    QObject::connect(form.Button2, &QPushButton::clicked, &form, Guarded([&] {
                         ++presses;
                         throw Exception("boom");
                     }));
    // Twice, because the second press shows that the exception left the connection and the event
    // loop intact.
    for (int i = 0; i < 2; ++i) {
        const SeenBox box = AnswerNextBox([&] { form.Button2->click(); });
        EXPECT_EQ(box.text, "boom.");
    }
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(form.isVisible());
}

namespace {
// Where the next message box shows, its frame's centre.
struct BoxPlace : QObject {
    // Installed on the application, the filter sees events of objects it has no pointer to,
    // including a box created later by the code under test. The destructor takes it off again.
    BoxPlace() { qApp->installEventFilter(this); }
    ~BoxPlace() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Placed and sized before it shows; a box answered at once may never
        // paint.
        if (event->type() == QEvent::Show || event->type() == QEvent::Paint)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) centre = box->frameGeometry().center();
        return false;
    }
    QPoint centre;
};
}  // namespace

TEST(ErrorBox, BothBoxesBelongToTheMainWindowWhileItLives) {
    struct Case {
        const char* name;
        void (*show)();
    } const cases[] = {
        {"error box", [] { ShowErrorBox("boom"); }},
        {"plain message", [] { ShowMessage("none"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends the form's life before the second box. SetMessageOwner is not
            // called again in between, so the owner has to be forgotten when its window goes.
            TForm1 form;
            form.move(20, 30);  // away from the screen's centre
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            SetMessageOwner(&form);
            BoxPlace place;
            const SeenBox box = AnswerNextBox(c.show);
            EXPECT_EQ(box.parent, &form);
            EXPECT_EQ(box.transientParent, form.windowHandle()) << "it stays above the window";
            EXPECT_TRUE(box.applicationModal);
            const QPoint off = place.centre - form.frameGeometry().center();
            EXPECT_LE(off.manhattanLength(), 4) << "centred on the window, not at " << place.centre.x() << ", "
                                                << place.centre.y();
        }
        const SeenBox alone = AnswerNextBox(c.show);
        EXPECT_EQ(alone.parent, nullptr) << "the window it belonged to is gone";
    }
}

TEST(BoxHelpers, FailWhenTheBoxTheyWaitForNeverComesOrAnUnaskedOneDoes) {
    // EXPECT_NONFATAL_FAILURE passes when its code records exactly one non-fatal failure
    // containing the given text, so two boxes have to be reported as one failure, not two.
    EXPECT_NONFATAL_FAILURE(AnswerNextBox([] {}), "no message box came up");
    EXPECT_NONFATAL_FAILURE(AnswerNextBox([] {
                                QMessageBox::information(nullptr, "t", "one");
                                QMessageBox::information(nullptr, "t", "two");
                            }),
                            "2 message boxes came up, the last: two");
    EXPECT_NONFATAL_FAILURE(ExpectNoBox([] { QMessageBox::information(nullptr, "t", "unasked"); }),
                            "unexpected message box: \"unasked\"");
    // A dialog that is no message box has to be closed by the helper as well, or exec would never
    // return.
    EXPECT_NONFATAL_FAILURE(ExpectNoBox([] {
                                QDialog dialog;
                                dialog.setWindowTitle("Other");
                                dialog.exec();
                            }),
                            "unexpected modal windows: QDialog \"Other\"");
}

namespace {
// The box around the dark pixels of a rectangle of an image: where text landed.
QRect InkIn(const QImage& image, const QRect& area) {
    // Starts empty and grows by one pixel at a time; uniting with a null rectangle gives the other
    // one. With nothing darker than grey 100 it stays empty. The light grey grid lines, tested
    // above to be over 120, do not count, but the black ones between labels would.
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100) ink |= QRect(x, y, 1, 1);
    return ink;
}
}  // namespace

TEST(CellDrawing, LabelsCentredPricesRightHeaderNamesTopLeft) {
    TForm1 form;
    Sheet& sheet = form.Sheet();
    sheet.SetRowCount(4);
    sheet.SetCell(1, 1, Sjis("日付"));
    sheet.SetCell(2, 1, Sjis("始値"));
    sheet.SetCell(1, 2, "2008/5/20");
    sheet.SetCell(3, 2, "1,234");
    LabelSheet(sheet);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Button2->setFocus();  // the grid unfocused: its current cell is highlighted
    TStringGrid* grid = form.StringGrid1;
    const QImage image = grid->grab().toImage();
    if (const char* keep = std::getenv("TOLVIK_KEEP_GRID_IMAGE")) image.save(keep);
    const auto cell = [&](int col, int row) { return grid->CellRect(col, row); };

    const QRect price = cell(3, 2);
    const QRect priceInk = InkIn(image, price);
    ASSERT_FALSE(priceInk.isEmpty());
    EXPECT_GE(priceInk.right(), price.right() - 4) << "against the right side, 2 pixels in";
    EXPECT_LE(priceInk.right(), price.right() - 2);
    EXPECT_GE(priceInk.bottom(), price.bottom() - 3) << "standing on the bottom edge, 2 pixels in";
    EXPECT_LE(priceInk.bottom(), price.bottom() - 2);

    const QRect date = cell(1, 2);
    EXPECT_GE(InkIn(image, date).right(), date.right() - 4) << "the date is right-aligned too";

    const QRect name = cell(2, 1);
    const QRect nameInk = InkIn(image, name);
    ASSERT_FALSE(nameInk.isEmpty());
    EXPECT_LE(nameInk.left(), name.left() + 4) << "header names keep the default top-left";
    EXPECT_LE(nameInk.top(), name.top() + 5);

    const QRect letter = cell(3, 0);
    // Two pixels are cut off on every side, so that a dark edge around a label cannot pass for ink
    // and pull the centre away.
    const QRect letterInk = InkIn(image, letter.adjusted(2, 2, -2, -2));
    ASSERT_FALSE(letterInk.isEmpty());
    EXPECT_LE(std::abs(letterInk.center().x() - letter.center().x()), 2) << "column letter centred";

    const QRect number = cell(0, 1);
    const QRect numberInk = InkIn(image, number.adjusted(2, 2, -2, -2));
    ASSERT_FALSE(numberInk.isEmpty());
    EXPECT_LE(std::abs(numberInk.center().x() - number.center().x()), 2) << "row number 1 centred like the others";

    const QRect current = cell(1, 1);
    // Taken in the bottom left corner, clear of the header name, which stands at the top left. (1,
    // 1) is the cell a new form starts on, as SettingsOfTheSheetView checks.
    EXPECT_EQ(QColor(image.pixel(current.left() + 1, current.bottom() - 1)),
              grid->palette().color(QPalette::Highlight))
        << "the current cell of an unfocused grid is highlighted";
}

namespace {

double Luminance(QRgb pixel) {
    // The relative luminance of the WCAG: each sRGB channel is made linear, then weighted. The
    // weights add up to 1, so black gives 0 and white 1.
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

double Contrast(QRgb a, QRgb b) {
    // Lighter over darker, whichever comes first: 1 for equal colours, 1.05 / 0.05 = 21 for black
    // on white.
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixel of an area that stands out most from `paper`.
QRgb InkAgainst(const QImage& image, const QRect& area, QRgb paper) {
    // The search starts from paper itself, with contrast 1, so an area of one colour gives paper
    // back. Smoothed glyph edges lose to the full-strength pixels.
    QRgb best = paper;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Contrast(image.pixel(x, y), paper) > Contrast(best, paper)) best = image.pixel(x, y);
    return best;
}

// The sheet of a press on the sample server's page for the index.
void FillFromSamplePage(TForm1& form) {
    // The query is built by hand and the page made in memory, with no server. 2026/10/6 to
    // 2026/12/15 is a window of 70 days.
    const Text page = sample::SamplePage(*sample::ParseQuoteQuery(
        {{"s", "998407"}, {"a", "10"}, {"b", "6"}, {"c", "2026"}, {"d", "12"}, {"e", "15"}, {"f", "2026"}}));
    form.Sheet().SetColCount(7);
    // ReadHeaderRow runs first, as its result is what ReadPriceRows continues with; the labels
    // come last, when the rows have been read.
    form.ReadPriceRows(form.ReadHeaderRow(page));
    form.LabelSheet();
}

// Saves a picture for the documents when TOLVIK_SCREENSHOT_DIR names a folder.
void KeepPicture(const QImage& image, const char* name) {
    if (const char* dir = std::getenv("TOLVIK_SCREENSHOT_DIR")) image.save(QString::fromUtf8(dir) + '/' + name);
}

}  // namespace

TEST(Palette, UnderADarkFusionPaletteTextFocusAndLinesStandOut) {
    const QString style = QApplication::style()->name();
    const QPalette light = QApplication::palette();
    TForm1 form;  // made under the light palette: the change must reach it
    QApplication::setStyle("Fusion");
    QPalette dark(QColor(66, 66, 69), QColor(66, 66, 69));  // qt6ct's "darker" Fusion: button and window face
    dark.setColor(QPalette::Base, QColor(42, 42, 42));
    dark.setColor(QPalette::AlternateBase, QColor(66, 66, 69));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) dark.setColor(role, QColor(220, 220, 220));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QApplication::setPalette(dark);

    FillFromSamplePage(form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    form.windowHandle()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    TStringGrid* grid = form.StringGrid1;
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(2, 2));  // sheet cell (3, 3), a price
    // Gives the repaint for the new palette, focus and current cell time to arrive before the
    // picture is taken.
    QTest::qWait(50);
    const QImage shot = form.grab().toImage();
    KeepPicture(shot, "window-dark.png");

    const QRect notes = form.RichEdit1->geometry();
    // One pixel in from the bottom right corner, taken as a spot without text; InkAgainst then
    // looks for the pixel that contrasts most with it.
    const QRgb face = shot.pixel(notes.right() - 1, notes.bottom() - 1);
    const double text = Contrast(InkAgainst(shot, notes, face), face);

    // CellRect is relative to the grid, the picture to the window, so the grid's corner is added.
    const QPoint at = grid->geometry().topLeft();
    const QRect focused = grid->CellRect(3, 3).translated(at);
    const QRgb cell = shot.pixel(focused.left() + 3, focused.top() + 3);
    // The left edge halfway down shows the focus frame; the cell's own colour is read 3 pixels in
    // from its corner.
    const double focus = Contrast(shot.pixel(focused.left(), focused.center().y()), cell);

    // A cell away from the focused one, so that neither frame nor highlight mixes with the plain
    // line to its right.
    const QRect price = grid->CellRect(2, 5).translated(at);
    const QRgb priceCell = shot.pixel(price.left() + 2, price.top() + 2);
    const double cellLine = Contrast(shot.pixel(price.right() + 1, price.top() + 2), priceCell);

    const QRect letter = grid->CellRect(2, 0).translated(at);
    const QRgb letterCell = shot.pixel(letter.left() + 4, letter.top() + 4);
    const double fixedLine = Contrast(shot.pixel(letter.right() + 1, letter.top() + 4), letterCell);

    // Puts the four ratios into the test report, so a drop can be seen before it reaches a limit.
    RecordProperty("instruction_contrast", QString::number(text, 'f', 2).toStdString());
    RecordProperty("focus_contrast", QString::number(focus, 'f', 2).toStdString());
    RecordProperty("cell_line_contrast", QString::number(cellLine, 'f', 2).toStdString());
    RecordProperty("fixed_line_contrast", QString::number(fixedLine, 'f', 2).toStdString());
    EXPECT_GE(text, 4.5) << "the instruction text against its face";
    EXPECT_GE(focus, 3.0) << "the focused cell's frame against the cell";
    EXPECT_GE(cellLine, 3.0) << "the line between two price cells";
    EXPECT_GE(fixedLine, 3.0) << "the line between two column letters";

    // The palette is set after the style, so the restored colours have the last word.
    QApplication::setStyle(style);
    QPalette restored = light;  // every colour set, so that all of it applies
    for (int role = 0; role < QPalette::NColorRoles; ++role)
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            restored.setColor(group, static_cast<QPalette::ColorRole>(role),
                              light.color(group, static_cast<QPalette::ColorRole>(role)));
    QApplication::setPalette(restored);
    // The change reaches the window's children through posted events.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.RichEdit1->palette().color(QPalette::Text) == QColor(0, 0, 128); }))
        << "navy again on the light face";
}

TEST(Look, TheWindowAtTheScaleItRunsAt) {
    TForm1 form;
    FillFromSamplePage(form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QImage shot = form.grab().toImage();
    const qreal scale = form.devicePixelRatioF();
    // At a scale of 1.5 this is 961.5 by 654, rounded to 962 by 654.
    EXPECT_EQ(shot.size(), (QSizeF(641, 436) * scale).toSize()) << "the fixed size, scaled";
    const int percent = qRound(scale * 100);
    // Pictures at other scales carry the percentage, window-150.png at 1.5, so runs at several
    // scales do not overwrite one another.
    KeepPicture(shot, percent == 100 ? "window.png" : qPrintable(QStringLiteral("window-%1.png").arg(percent)));
}
