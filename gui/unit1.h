#pragma once
// The main window.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/text.h"
#include "gui/sheetview.h"

class QLabel;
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
    // Makes data the clipboard's content: the one way the window sets it.
    void PutOnClipboard(std::unique_ptr<QMimeData> data);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Press;
    tolvik::Sheet& PressSheet();
    // Runs a step of a press on a worker while this thread waits; raises
    // EAbort when the wait is given up.
    template <typename F>
    auto OffThread(const char* step, F&& f);

    tolvik::Clipboard* clipboard_ = nullptr;
    Press* press_ = nullptr;
    // The window closes, or the session ends: the press in progress ends
    // without its export.
    bool givenUp_ = false;
};

// The one main window.
extern TForm1* Form1;
