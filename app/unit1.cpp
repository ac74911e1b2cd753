/*
 * Builds the main window: a button, a code field with its label, a disabled notes box and the grid
 * below them. The constructor sets the window's font and fixed size first, then places the
 * children at pixel coordinates without a layout, and ends with the grid's dimensions and the
 * keyboard order. The window is the parent of each child, so Qt deletes them with it.
 */
#include "app/unit1.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "app/icon.h"

// Null until main assigns it, which happens after the constructor has finished, so nothing the
// constructor calls may go through it.
TForm1* Form1 = nullptr;

namespace {

// The Japanese Gothic faces the window asks for, each followed by its
// metric-compatible IPA face for systems that lack it.
QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(12);
    return font;
}

QFont GridFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS ゴシック"), QStringLiteral("IPAGothic")});
    // Points follow the screen's resolution, unlike the window font's pixels: at 96 dots per inch
    // 11 points are about 14.7 pixels, which fits the 17-pixel rows set below.
    font.setPointSize(11);
    return font;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName("Form1");
    setWindowTitle("TolvikForm");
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

    Label1 = new QLabel(QStringLiteral("銘柄コード:"), this);
    Label1->setObjectName("Label1");
    Label1->move(153, 22);
    Label1->adjustSize();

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
    QPalette notes = RichEdit1->palette();
    const QColor face = palette().color(QPalette::Button);
    const QColor navy(0, 0, 128);
    // The box is disabled further down, so Qt paints it from the Disabled group; setting the
    // active colours alone would leave its text in the style's disabled colour. The button colour
    // as Base makes it blend into the window.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        notes.setColor(group, QPalette::Base, face);
        notes.setColor(group, QPalette::Text, navy);
    }
    RichEdit1->setPalette(notes);
    RichEdit1->setReadOnly(true);
    RichEdit1->setTextInteractionFlags(Qt::NoTextInteraction);
    RichEdit1->setFocusPolicy(Qt::NoFocus);
    RichEdit1->setEnabled(false);

    // The constructor's settings of the grid.
    StringGrid1->SetDefaultRowHeight(17);
    StringGrid1->SetDefaultColWidth(80);
    StringGrid1->setFont(GridFont());
    StringGrid1->sheet().SetRowCount(2);

    // Tab then leaves the grid instead of walking its cells, so the order below stays a cycle
    // through three widgets.
    StringGrid1->setTabKeyNavigation(false);
    setTabOrder(Button2, CodeEdit);
    setTabOrder(CodeEdit, StringGrid1);
    Button2->setFocus();
}
