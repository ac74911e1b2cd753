#pragma once
// The main window.
#include <QWidget>

#include "platform/text.h"
#include "sheet/sheetview.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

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

    tolvik::Sheet& Sheet() { return StringGrid1->sheet(); }
};

// The one main window.
extern TForm1* Form1;
