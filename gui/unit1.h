#pragma once
// The main window.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/text.h"
#include "gui/sheetview.h"

class QLabel;
class QThread;
class QLineEdit;
class QMimeData;
class QPushButton;
class QTextEdit;
namespace tolvik {
class Clipboard;
}

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QPushButton* Button2;
    QLineEdit* CodeEdit;
    tolvik::TStringGrid* StringGrid1;
    QLabel* Label1;
    QTextEdit* RichEdit1;
    // The quote table has a volume column; set by ReadHeaderRow.
    bool HasVolume = false;

    // The host (host:port) of the quote server; the build decides it.
    tolvik::Text QuoteHost;
    // Today's date as a day number; the local clock unless a test says else.
    std::function<std::int32_t()> Today;

    // The sheet on show.
    tolvik::Sheet& Sheet() { return StringGrid1->sheet(); }

    // The fetch command: one press, from the code to the clipboard.
    void Button2Click(QObject* Sender);
    void StringGrid1DrawCell(QObject* Sender, int Col, int Row, const QRect& Rect, tolvik::GridCanvas& Canvas);
    // Empties the clipboard while it holds this window's export; never refuses.
    void FormCloseQuery(QObject* Sender, bool& CanClose);

    tolvik::Text FetchQuotePage(std::int32_t code, std::int32_t startMonth, std::int32_t startDay,
                                std::int32_t startYear, std::int32_t endMonth, std::int32_t endDay,
                                std::int32_t endYear);
    // These work on the sheet a press reads into (the sheet on show when no
    // press runs), on whichever thread calls them.
    tolvik::Text ReadHeaderRow(tolvik::Text page);
    void ReadPriceRows(tolvik::Text text);
    void LabelSheet();
    // Builds the clipboard forms off this thread, puts the press's sheet on
    // show and the forms on the clipboard.
    void CopySheetToClipboard();
    // The grid's copy key: the selected block as a table of its own, in the
    // export's forms and by its rules, built off this thread.
    void CopySelectionToClipboard();

    // The instruction text's colour on the face it stands on: navy where that
    // reads at least 4.5:1, else a light blue or the palette's own text.
    static QColor InstructionColour(const QPalette& palette);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    class Press;
    // A table's clipboard data, made on a worker for this window's thread, and
    // what the window says of it.
    struct Export;
    static Export MakeExport(const tolvik::Sheet& sheet, QThread* windowThread);
    // The one place this window writes the clipboard: the data of an export
    // or a block, then what the window has to say of it, if anything.
    void PutOnClipboard(Export made);
    tolvik::Sheet& PressSheet();
    // Runs a step of a press on a worker while this thread waits; raises
    // EAbort when the wait is given up.
    template <typename F>
    auto OffThread(const char* step, F&& f);

    void ColourInstructions();
    // Until the window stands framed on its screen: moves it, as little as it
    // takes, so that its whole frame lies on the screen's available area.
    // After that the user may move it where they like.
    void KeepOnScreen();
    bool placed_ = false;
    QPoint wanted_;

    tolvik::Clipboard* clipboard_ = nullptr;
    Press* press_ = nullptr;
    // The window closes, or the session ends: the press in progress ends
    // without its export.
    bool givenUp_ = false;
};

// The one main window.
extern TForm1* Form1;
