#!/usr/bin/python3
"""Pastes Tolvik's export into a real LibreOffice Calc and checks the cells.

On a private X server: the helper program paste_export presses Tolvik's button
against a loopback sample quote server and keeps the export on the clipboard.
Then, for each locale given, a fresh LibreOffice (its own profile, the locale
in LANG and LC_ALL) opens a new spreadsheet, and one ".uno:Paste" goes to A1.
The paste must open no dialog and must give the grid's table: the header names
as text, dates as date serial numbers, prices and volumes as the numbers the
page shows, and as many rows and columns as the grid. The plain-text targets
must serve the grid as tab-separated lines, and closing Tolvik must empty the
clipboard although LibreOffice read it.

With --awkward the window exports the table of awkward_table.py instead of a
press: formulas in every spelling, links, decimals, blanks, a row of 2,000
cells, control characters, dates Calc would show as other days and a row
wider than a sheet. Every cell must land as the text it holds (a control
character Calc cannot take as its control picture), or as the date or number
it is, each in its own column, as far as a sheet holds; no cell may become a
formula; the export must say whether it was cut. With --long the table has a
line more than a sheet holds: the paste must end with the last line that fits.

Needs Xvfb, xclip, LibreOffice Calc and python3-uno (Debian's own Python).
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import awkward_table  # noqa: E402
from paste_support import Failure, clipboard, column_name, start_exporter, start_xvfb, stop, stop_group

try:
    import uno
    from com.sun.star.accessibility.AccessibleRole import ALERT, DIALOG, FILE_CHOOSER
    from com.sun.star.lang import Locale
    from com.sun.star.sheet.CellFlags import FORMULA
    from com.sun.star.table.CellContentType import EMPTY
    from com.sun.star.util.NumberFormat import DATE
except ImportError as error:
    sys.exit(f"calc_paste: cannot use LibreOffice from Python ({error}); install python3-uno "
             f"and run this with Debian's /usr/bin/python3")

# Roles of windows that want an answer before the paste goes on.
MODAL_ROLES = {ALERT, DIALOG, FILE_CHOOSER}


def connect(pipe_name, office, log, timeout=90):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + timeout
    while True:
        try:
            return resolver.resolve(f"uno:pipe,name={pipe_name};urp;StarOffice.ComponentContext")
        except Exception:
            if office.poll() is not None or time.monotonic() > deadline:
                raise Failure(f"LibreOffice did not come up (exit code {office.poll()}); its output:\n"
                              + pathlib.Path(log).read_text(errors="replace")[-2000:])
            time.sleep(0.2)


def modal_windows(toolkit):
    names = []
    for i in range(toolkit.getTopWindowCount()):
        try:
            context = toolkit.getTopWindow(i).getAccessibleContext()
            if context.getAccessibleRole() in MODAL_ROLES:
                names.append(context.getAccessibleName() or "(untitled)")
        except Exception:
            pass  # a window that went away meanwhile
    return names


def paste_once(ctx, document, sheet):
    """One .uno:Paste into A1; fails on any dialog that comes up during or after it."""
    smgr = ctx.ServiceManager
    toolkit = smgr.createInstanceWithContext("com.sun.star.awt.Toolkit", ctx)
    helper = smgr.createInstanceWithContext("com.sun.star.frame.DispatchHelper", ctx)
    controller = document.getCurrentController()
    controller.select(sheet.getCellRangeByName("A1"))
    if modal_windows(toolkit):
        raise Failure(f"a dialog was open before the paste: {modal_windows(toolkit)}")

    finished = threading.Event()
    errors = []

    def dispatch():
        try:
            helper.executeDispatch(controller.getFrame(), ".uno:Paste", "", 0, ())
        except Exception as error:  # reported below
            errors.append(error)
        finished.set()

    threading.Thread(target=dispatch, daemon=True).start()
    # The paste is done when the dispatch has returned, A1 is filled and no
    # dialog has come up for a second; a dialog ends the test at once.
    deadline = time.monotonic() + 60
    quiet_since = None
    while time.monotonic() < deadline:
        dialogs = modal_windows(toolkit)
        if dialogs:
            raise Failure(f"the paste opened a dialog: {dialogs}")
        if finished.is_set() and sheet.getCellRangeByName("A1").getType() != EMPTY:
            quiet_since = quiet_since or time.monotonic()
            if time.monotonic() - quiet_since > 1.0:
                break
        time.sleep(0.1)
    else:
        raise Failure("the paste did not finish within 60 s" if not finished.is_set()
                      else "the paste left A1 empty")
    if errors:
        raise Failure(f"the paste failed: {errors[0]}")


def check_cells(document, sheet, grid, locale, failures, sample):
    def fail(message):
        failures.append(f"[{locale}] {message}")

    # The grid's lines and cells as a spreadsheet reads them, as far as a sheet holds.
    cells = awkward_table.pasted(grid["cells"])
    rows, cols = len(cells), max(len(row) for row in cells)
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    end = cursor.getRangeAddress()
    if (end.EndRow + 1, end.EndColumn + 1) != (rows, cols):
        fail(f"the paste covers {end.EndRow + 1} rows and {end.EndColumn + 1} columns, "
             f"the grid's lines {rows} and {cols}")

    table = sheet.getCellRangeByPosition(0, 0, cols - 1, rows - 1)
    formulas = table.queryContentCells(FORMULA).getRangeAddressesAsString()
    if formulas:
        fail(f"the paste made formulas in {formulas}")
    # Numbers come back as floats, text as strings; cell by cell, type and value.
    data = table.getDataArray()
    formats = document.getNumberFormats()
    for r, row in enumerate(cells):
        for c, text in enumerate(row):
            kind, want = awkward_table.expected(text, awkward_table.CALC)
            got = data[r][c]
            shown = f"{column_name(c)}{r + 1} ({text!r} in the grid) holds {got!r}"
            if kind in ("date", "number"):
                if not isinstance(got, float) or got != want:
                    fail(f"{shown}, not the {kind} {want}")
                elif kind == "date":
                    cell = sheet.getCellByPosition(c, r)
                    if not formats.getByKey(cell.getPropertyValue("NumberFormat")).Type & DATE:
                        fail(f"{shown}, a number not formatted as a date")
                    elif text[:4] not in cell.getString():
                        fail(f"{shown}: the year is not shown")
            elif got != (want or ""):
                fail(f"{shown}, not the same {'text' if want else 'empty cell'}")
            if len(failures) > 20:
                return
    if not sample:
        return

    if grid["cells"] and grid["cells"][0] and grid["cells"][0][0] != "日付":
        fail(f"the grid's first header is {grid['cells'][0][0]!r}, not 日付")
    if sheet.getCellByPosition(0, 0).getString() != "日付":
        fail(f"A1 holds {sheet.getCellByPosition(0, 0).getString()!r}, not 日付")

    # ISNUMBER as a user would ask it, over the whole date column.
    rows = grid["rows"]
    probe = sheet.getCellByPosition(grid["cols"] + 2, 0)
    probe.setFormula(f"=SUMPRODUCT(ISNUMBER(A2:A{rows})*1)")
    if int(probe.getValue()) != rows - 1:
        fail(f"ISNUMBER is true for {int(probe.getValue())} of the {rows - 1} dates")

    # No formatting comes along: the pasted cells look like the sheet's own.
    untouched = sheet.getCellByPosition(grid["cols"] + 4, rows + 4)
    for name in ("A1", "B2"):
        cell = sheet.getCellRangeByName(name)
        for attribute in ("CharHeight", "CharFontName", "CharFontNameAsian"):
            if cell.getPropertyValue(attribute) != untouched.getPropertyValue(attribute):
                fail(f"{name}'s {attribute} is {cell.getPropertyValue(attribute)!r}, "
                     f"an untouched cell's {untouched.getPropertyValue(attribute)!r}")


def paste_in_calc(soffice, display, locale, grid, workdir, failures, sample):
    pipe_name = f"tolvik_calc_{os.getpid()}_{locale.split('.')[0]}"
    profile = pathlib.Path(workdir, f"profile-{locale}")
    log = pathlib.Path(workdir, f"soffice-{locale}.log")
    # A fresh profile that shows no tip of the day: the only dialog that
    # could come up is one the paste brings.
    (profile / "user").mkdir(parents=True)
    (profile / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
        'xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n'
        '<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse">'
        '<value>false</value></prop></item>\n</oor:items>\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
    env.update(DISPLAY=display, LANG=locale, LC_ALL=locale, HOME=workdir)
    with open(log, "w") as out:
        office = subprocess.Popen([soffice, "--norestore", "--nologo", "--nodefault", "--nolockcheck",
                                   f"-env:UserInstallation={profile.as_uri()}",
                                   f"--accept=pipe,name={pipe_name};urp;"],
                                  env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        ctx = connect(pipe_name, office, log)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        document = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, ())
        wanted = Locale(locale[:2], locale[3:5], "")
        seen = [document.getPropertyValue(p) for p in ("CharLocale", "CharLocaleAsian")]
        if not any((l.Language, l.Country) == (wanted.Language, wanted.Country) for l in seen):
            raise Failure(f"LibreOffice did not take the locale {locale} "
                          f"(its document locales are {[(l.Language, l.Country) for l in seen]}); "
                          f"is the locale generated?")
        sheet = document.getSheets().getByIndex(0)
        paste_once(ctx, document, sheet)
        check_cells(document, sheet, grid, locale, failures, sample)
        document.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge may go down before the answer
        office.wait(30)
    except Failure as failure:
        failures.append(f"[{locale}] {failure}")
    finally:
        stop_group(office)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exporter", required=True, help="the paste_export program")
    parser.add_argument("--locale", action="append", required=True, help="e.g. ja_JP.UTF-8; repeatable")
    parser.add_argument("--code", default="6758", help="the security code pressed")
    parser.add_argument("--awkward", action="store_true",
                        help="export the table of hostile and awkward cells instead of a press")
    parser.add_argument("--long", action="store_true",
                        help="export a table of one line more than a sheet holds instead of a press")
    parser.add_argument("--soffice", default="soffice")
    args = parser.parse_args()

    failures = []
    stack = []
    started = time.monotonic()
    try:
        with tempfile.TemporaryDirectory(prefix="tolvik-calc-") as workdir:
            try:
                display = start_xvfb(stack)
                grid_file = os.path.join(workdir, "grid.json")
                source = [args.code]
                if args.awkward or args.long:
                    source = ["--table", os.path.join(workdir, "table.json")]
                    table = awkward_table.long_rows() if args.long else awkward_table.rows()
                    pathlib.Path(source[1]).write_text(json.dumps(table), encoding="utf-8")
                exporter = start_exporter(args.exporter, display, source, grid_file, stack)
                grid = json.loads(pathlib.Path(grid_file).read_text(encoding="utf-8"))
                if grid["cut"] != awkward_table.cut(grid["cells"]):
                    failures.append(f"the export says its typed forms were {'' if grid['cut'] else 'not '}cut")

                # The plain forms carry the grid as tab-separated lines, as always.
                plain = "\r\n".join("\t".join(row) for row in grid["cells"]).encode("utf-8")
                for target in ("UTF8_STRING", "text/plain"):
                    served = clipboard(display, target)
                    if served != plain:
                        failures.append(f"the {target} target serves {served[:80] if served else served!r}..., "
                                        f"not the grid's tab-separated lines")

                for locale in args.locale:
                    paste_in_calc(args.soffice, display, locale, grid, workdir, failures,
                                  not (args.awkward or args.long))

                exporter.stdin.write("close\n")
                exporter.stdin.flush()
                if exporter.stdout.readline().strip() != "closed":
                    failures.append("paste_export did not close its window")
                if clipboard(display, "TARGETS") is not None:
                    failures.append("closing Tolvik left its export on the clipboard after LibreOffice read it")
                exporter.wait(30)
            finally:
                for undo in reversed(stack):
                    undo()
    except Failure as failure:
        failures.append(str(failure))
    except FileNotFoundError as missing:
        failures.append(f"{missing.filename} is not installed (bash scripts/deps.sh --test installs it)")

    for failure in failures:
        print("FAIL", failure)
    print(f"calc_paste: {len(args.locale)} locale(s), {time.monotonic() - started:.1f} s, "
          f"{'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
