#!/usr/bin/python3
"""Pastes Tolvik's export of awkward cells into a real Gnumeric and checks the cells.

On a private X server: paste_export puts the table of awkward_table.py on the
clipboard as a Tolvik window exports it. Then, for each locale given, a fresh
Gnumeric (its own home, the locale in LANG and LC_ALL) opens a workbook whose
sheet is as large as Gnumeric allows, takes the keyboard
focus and gets one Ctrl+V into A1 and then Ctrl+S, which saves the workbook
in Gnumeric's own file format, again and again until the saved file holds the
paste. Every cell must be there as the text it holds (a string; a control
character XML cannot carry as its control picture) or as the date or number
it is, each in its own column, as far as a sheet holds; no cell may be a
formula and no hyperlink may come along. With --long the table has a line
more than a sheet holds: the paste must end with the last line that fits. No window besides the workbook's may come up.

Needs Xvfb, xclip, xdotool and gnumeric.
"""

import argparse
import gzip
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import awkward_table  # noqa: E402
from paste_support import Failure, column_name, start_exporter, start_xvfb, stop_group

GNM = "{http://www.gnumeric.org/v10.dtd}"
VALUE_FLOAT, VALUE_STRING = "40", "60"  # Gnumeric's ValueType numbers

# A workbook of one sheet with as many columns as Gnumeric allows.
WIDE_BOOK = """<?xml version="1.0" encoding="UTF-8"?>
<gnm:Workbook xmlns:gnm="http://www.gnumeric.org/v10.dtd">
<gnm:SheetNameIndex><gnm:SheetName gnm:Cols="16384" gnm:Rows="1048576">Sheet1</gnm:SheetName></gnm:SheetNameIndex>
<gnm:Sheets><gnm:Sheet><gnm:Name>Sheet1</gnm:Name><gnm:MaxCol>-1</gnm:MaxCol><gnm:MaxRow>-1</gnm:MaxRow>
<gnm:Cells/></gnm:Sheet></gnm:Sheets>
</gnm:Workbook>
"""


def xdotool(display, *args, timeout=30):
    """xdotool's words of output, or None when it fails or takes longer than timeout seconds."""
    try:
        result = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                                capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return result.stdout.split() if result.returncode == 0 else None


def window_names(display):
    names = []
    for window in xdotool(display, "search", "--onlyvisible", "--name", ".") or []:
        names.append(" ".join(xdotool(display, "getwindowname", window, timeout=10) or []))
    return names


def saved_cells(book):
    """{(row, col): cell element} of the saved workbook, or None while it cannot be read."""
    try:
        raw = book.read_bytes()
        root = ElementTree.fromstring(gzip.decompress(raw) if raw[:2] == b"\x1f\x8b" else raw)
    except (OSError, EOFError, ElementTree.ParseError):
        return None
    if root.find(f".//{GNM}HyperLink") is not None:
        raise Failure(f"{book.name} holds a hyperlink")
    return {(int(c.get("Row")), int(c.get("Col"))): c for c in root.iter(f"{GNM}Cell")}


def paste_and_save(display, locale, book, wanted_cells, workdir):
    """Starts Gnumeric on book, pastes into A1 and saves until the file holds wanted_cells cells."""
    home = pathlib.Path(workdir, f"home-{locale}")
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
    env.update(DISPLAY=display, LANG=locale, LC_ALL=locale, HOME=str(home), GSETTINGS_BACKEND="memory",
               NO_AT_BRIDGE="1", XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local"))
    log = pathlib.Path(workdir, f"gnumeric-{locale}.log")
    with open(log, "w") as out:
        gnumeric = subprocess.Popen(["gnumeric", "--no-splash", str(book)], env=env, cwd=workdir,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        found = xdotool(display, "search", "--sync", "--onlyvisible", "--name", f"^{book.name}", timeout=120)
        if not found:
            raise Failure(f"Gnumeric showed no window for {book.name} within 120 s (exit code {gnumeric.poll()}); "
                          f"its output:\n{log.read_text(errors='replace')[-2000:]}")
        window = found[0]
        saved_before = book.stat().st_mtime_ns
        xdotool(display, "windowfocus", "--sync", window)
        xdotool(display, "key", "--clearmodifiers", "ctrl+v")
        # The paste arrives when the clipboard owner answers; save until the
        # file shows it, then once more to see that nothing else arrives.
        deadline = time.monotonic() + 90
        cells = None
        while time.monotonic() < deadline:
            others = [n for n in window_names(display) if n and book.name not in n and n != "TolvikForm"]
            if others:
                raise Failure(f"Gnumeric brought up a window: {others}")
            xdotool(display, "windowfocus", "--sync", window)
            xdotool(display, "key", "--clearmodifiers", "ctrl+s")
            time.sleep(1.5)
            if book.stat().st_mtime_ns != saved_before:
                cells = saved_cells(book)
                if cells is not None and len(cells) >= wanted_cells:
                    return cells
        if not cells:
            raise Failure("the paste left A1 empty or the workbook unsaved for 90 s")
        return cells  # fewer than wanted: the check says which
    finally:
        stop_group(gnumeric)


def check_cells(cells, table, locale, failures):
    def fail(message):
        failures.append(f"[{locale}] {message}")

    expected = {}
    for r, row in enumerate(awkward_table.pasted(table)):
        for c, text in enumerate(row):
            if text:
                expected[(r, c)] = text
    for position in sorted(set(cells) - set(expected)):
        fail(f"{column_name(position[1])}{position[0] + 1} holds {cells[position].text!r}, "
             f"a cell the table leaves empty")
    for (r, c), text in sorted(expected.items()):
        name = f"{column_name(c)}{r + 1} ({text!r} in the table)"
        cell = cells.get((r, c))
        if cell is None:
            fail(f"{name} is empty")
            continue
        kind, want = awkward_table.expected(text, awkward_table.GNUMERIC)
        value_type, content = cell.get("ValueType"), cell.text or ""
        shown = f"{name} holds {content!r} of value type {value_type}"
        if value_type is None:
            fail(f"{shown}: a formula")
        elif kind == "text":
            if value_type != VALUE_STRING or content != want:
                fail(f"{shown}, not the string {want!r}")
        elif value_type != VALUE_FLOAT or float(content) != want:
            fail(f"{shown}, not the {kind} {want}")
        elif kind == "date" and not {"yyyy", "mm", "dd"} <= set(cell.get("ValueFormat", "").replace("-", " ").split()):
            fail(f"{shown} in the format {cell.get('ValueFormat')!r}, not a date with its year")
        if len(failures) > 20:
            return


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exporter", required=True, help="the paste_export program")
    parser.add_argument("--locale", action="append", required=True, help="e.g. de_DE.UTF-8; repeatable")
    parser.add_argument("--long", action="store_true", help="paste a table of one line more than a sheet holds")
    args = parser.parse_args()

    failures = []
    stack = []
    started = time.monotonic()
    table = awkward_table.long_rows() if args.long else awkward_table.rows()
    try:
        with tempfile.TemporaryDirectory(prefix="tolvik-gnumeric-") as workdir:
            try:
                display = start_xvfb(stack)
                table_file = os.path.join(workdir, "table.json")
                pathlib.Path(table_file).write_text(json.dumps(table), encoding="utf-8")
                grid_file = os.path.join(workdir, "grid.json")
                exporter = start_exporter(args.exporter, display, ["--table", table_file], grid_file, stack)
                cut = json.loads(pathlib.Path(grid_file).read_text(encoding="utf-8"))["cut"]
                if cut != awkward_table.cut(table):
                    failures.append(f"the export says its typed forms were {'' if cut else 'not '}cut")
                wanted = sum(1 for row in awkward_table.pasted(table) for text in row if text)
                for locale in args.locale:
                    book = pathlib.Path(workdir, f"book-{locale.split('.')[0]}.gnumeric")
                    book.write_text(WIDE_BOOK, encoding="utf-8")
                    try:
                        check_cells(paste_and_save(display, locale, book, wanted, workdir), table, locale, failures)
                    except Failure as failure:
                        failures.append(f"[{locale}] {failure}")
                exporter.stdin.write("close\n")
                exporter.stdin.flush()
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
    print(f"gnumeric_paste: {len(args.locale)} locale(s), {time.monotonic() - started:.1f} s, "
          f"{'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
