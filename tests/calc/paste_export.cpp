// Helper of calc_paste.py and gnumeric_paste.py: a Tolvik window presses its
// button once against a loopback sample quote server and then keeps its
// export on the clipboard while a spreadsheet pastes it.
//
//   paste_export CODE GRID.json
//   paste_export --table TABLE.json GRID.json
//
// With --table the window does not press its button: its sheet takes the
// rows of TABLE.json (an array of arrays of strings) and the window exports
// them as the press would.
// Writes what the grid shows to GRID.json ({"rows", "cols", "cells", "cut"}:
// the grid's row and column counts below and beside its labels, their texts,
// and whether the export's typed forms hold less than the table),
// prints "ready" and serves the clipboard. A line "close" on stdin closes the
// window (which empties the clipboard it still owns), prints "closed" and
// ends the program.
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include "gui/unit1.h"
#include "core/base/convert.h"
#include "core/encoding/codepage.h"
#include "core/sheet/clipboardtext.h"
#include "net/xmlhttp.h"
#include "support/test_server.h"
#include "server/samplepage.h"

using namespace tolvik;

namespace {

int Fail(const QString& why) {
    std::cerr << "paste_export: " << why.toStdString() << std::endl;
    return 1;
}

bool ExportOnClipboard() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return QGuiApplication::clipboard()->ownsClipboard() && data && data->hasText();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool fromTable = argc == 4 && QByteArray(argv[1]) == "--table";
    if (argc != 3 && !fromTable) return Fail("usage: paste_export CODE GRID.json | --table TABLE.json GRID.json");
    const char* gridFile = argv[argc - 1];

    RegisterHttpRequestClass();
    TestServer server([](httplib::Server& s) {
        s.Get("/t", [](const httplib::Request& request, httplib::Response& response) {
            const auto query = sample::ParseQuoteQuery(request.params);
            if (!query) {
                response.status = 400;
                return;
            }
            response.set_content(sample::SamplePage(*query), "text/html; charset=Shift_JIS");
        });
    });

    TForm1 form;
    form.QuoteHost = server.Host();
    form.Today = [] { return EncodeDate({2008, 5, 20}); };
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return Fail("the window was never shown");

    // A box is noted and answered: only a table larger than a spreadsheet
    // holds may bring one, which says so.
    QString box;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = shown->text();
            shown->done(QMessageBox::Ok);
        }
    });
    watch.start();
    if (fromTable) {
        QFile in(QString::fromLocal8Bit(argv[2]));
        if (!in.open(QIODevice::ReadOnly)) return Fail("cannot read " + in.fileName());
        const QJsonArray rows = QJsonDocument::fromJson(in.readAll()).array();
        int cols = 0;
        for (const auto& row : rows) cols = std::max(cols, static_cast<int>(row.toArray().size()));
        form.Sheet().SetColCount(cols + 1);
        form.Sheet().SetRowCount(static_cast<int>(rows.size()) + 1);
        for (int r = 0; r < rows.size(); ++r) {
            const QJsonArray row = rows[r].toArray();
            for (int c = 0; c < row.size(); ++c)
                form.Sheet().SetCell(c + 1, r + 1, Utf8ToAnsi(row[c].toString().toStdString()));
        }
        form.CopySheetToClipboard();
        if (!QTest::qWaitFor(ExportOnClipboard, 30000)) return Fail("no export on the clipboard 30 s after the copy");
        watch.stop();
        const bool cut = SheetClipboardForms(form.Sheet()).TypedFormsCut();
        if (cut != box.contains(QStringLiteral("表計算ソフトに貼り付けられるのは先頭の")))
            return Fail(cut ? "the window did not say that the typed forms were cut"
                            : "the copy brought up a box: " + box);
    } else {
        // Any box the press brings up is an error here.
        form.CodeEdit->setText(QString::fromLocal8Bit(argv[1]));
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        const bool settled = QTest::qWaitFor([&] { return ExportOnClipboard() || !box.isEmpty(); }, 30000);
        watch.stop();
        if (!box.isEmpty()) return Fail("the press brought up a box: " + box);
        if (!settled) return Fail("no export on the clipboard 30 s after the press");
    }

    const QAbstractItemModel* grid = form.StringGrid1->model();
    QJsonArray cells;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QJsonArray row;
        for (int c = 0; c < grid->columnCount(); ++c)
            row.append(QString::fromStdString(AnsiToUtf8(form.Sheet().GetCell(c + 1, r + 1))));
        cells.append(row);
    }
    const QJsonObject shown{{"rows", grid->rowCount()},
                            {"cols", grid->columnCount()},
                            {"cells", cells},
                            {"cut", SheetClipboardForms(form.Sheet()).TypedFormsCut()}};
    QFile out(QString::fromLocal8Bit(gridFile));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(shown).toJson()) < 0)
        return Fail("cannot write " + out.fileName());
    out.close();
    std::cout << "ready" << std::endl;

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
        if (n <= 0 || pending.find("close\n") != std::string::npos) {
            input.setEnabled(false);
            form.close();
            std::cout << "closed" << std::endl;
            app.quit();
        }
    });
    return app.exec();
}
