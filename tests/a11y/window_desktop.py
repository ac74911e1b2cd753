#!/usr/bin/env python3
"""Tolvik's window on a desktop of its own: a private X server with a window
manager (openbox), in a private D-Bus session with the accessibility bus.

  --check tree    the accessible tree over AT-SPI, as a screen reader reads it:
                  one application, the window a named frame, the code box
                  labelled by its label, the grid a named table whose
                  selection shows, the instruction text readable text.
  --check screen  the window's frame inside the screen's work area at 150 %
                  (1280x800) and 200 % (1920x1080), by Xft.dpi and by
                  QT_SCALE_FACTOR, its size fixed, moved no further than needed.
  --dump FILE     writes the accessible tree as read (for the record).

Exit status 0 when every check holds, 1 when one fails or when something the
checks need is missing.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


class Failed(Exception):
    pass


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(0.1)


def run(command, env=None, timeout=10):
    try:
        return subprocess.run(command, capture_output=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        raise Failed("%s took more than %g s" % (" ".join(command), timeout))


def expect(condition, message):
    if not condition:
        raise Failed(message)


class Desktop:
    """Xvfb of one screen, openbox on it; ends with the checks however they end."""

    def __init__(self, width, height, dpi=96):
        self.processes = []
        read, write = os.pipe()
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp",
             "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True))
        os.close(write)
        with os.fdopen(read) as out:
            number = out.readline().strip()
        if not number:
            self.stop()
            raise Failed("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "XAUTHORITY"):
            self.env.pop(name, None)
        if dpi != 96:  # as a desktop's scaling setting does
            done = subprocess.run(["xrdb", "-nocpp", "-merge"], input=b"Xft.dpi: %d\n" % dpi, env=self.env,
                                  capture_output=True, timeout=10)
            expect(done.returncode == 0, "xrdb failed: %s" % done.stderr.decode(errors="replace"))
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL, start_new_session=True))
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.xprop("-root"), 20)

    def xprop(self, *args):
        return run(["xprop"] + list(args), env=self.env).stdout.decode(errors="replace")

    def numbers(self, *args):
        text = self.xprop(*args)
        return [int(n) for n in text.split("=", 1)[1].replace(",", " ").split()] if "=" in text else []

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


class Tolvik:
    def __init__(self, program, desktop, env=None, quote_host="127.0.0.1:9"):
        self.desktop = desktop
        full = dict(desktop.env, TOLVIK_TEST_QUOTE_HOST=quote_host)
        full.update(env or {})
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program], env=full, stdout=subprocess.DEVNULL, stderr=self.errors)
        self.window = wait_for("Tolvik's window", self.find, 30)

    def find(self):
        if self.process.poll() is not None:
            self.errors.seek(0)
            raise Failed("Tolvik ended at start: %s" % self.errors.read().decode(errors="replace"))
        done = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^TolvikForm$"],
                   env=self.desktop.env)
        ids = done.stdout.decode().split()
        return int(ids[0]) if ids else 0

    def key(self, *keys):
        """Keys through XTEST, to whatever has the focus."""
        run(["xdotool", "key"] + list(keys), env=self.desktop.env)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


def start_quote_server(program):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = subprocess.Popen([program, "--port", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def up():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    wait_for("the sample quote server", up, 20)
    return server, "127.0.0.1:%d" % port


# --- The accessible tree -----------------------------------------------------

def describe(pyatspi, node, depth, lines, limit=12):
    """One line per node: role, name, states that matter, relations."""
    role = node.getRoleName()
    states = node.getState()
    wanted = [("enabled", pyatspi.STATE_ENABLED), ("sensitive", pyatspi.STATE_SENSITIVE),
              ("focusable", pyatspi.STATE_FOCUSABLE), ("editable", pyatspi.STATE_EDITABLE),
              ("read-only", getattr(pyatspi, "STATE_READ_ONLY", None)), ("selected", pyatspi.STATE_SELECTED)]
    shown = [n for n, s in wanted if s is not None and states.contains(s)]
    relations = []
    for r in node.getRelationSet():
        targets = [r.getTarget(i) for i in range(r.getNTargets())]
        relations.append("%s→%s" % (pyatspi.relationToString(r.getRelationType()).lower(),
                                     ",".join("%s %r" % (t.getRoleName(), t.name) for t in targets if t)))
    extra = ""
    if role == "table":
        t = node.queryTable()
        extra = " rows=%d cols=%d selected rows=%d cols=%d" % (t.nRows, t.nColumns, t.nSelectedRows,
                                                                 t.nSelectedColumns)
        extra += " selected cells=%s" % [(r, c) for r in range(min(4, t.nRows)) for c in range(min(4, t.nColumns))
                                          if t.isSelected(r, c)]
        try:
            sel = node.querySelection()
            extra += " selected children=%d" % sel.nSelectedChildren
        except NotImplementedError:
            extra += " (no selection interface)"
    if role in ("text", "paragraph"):
        try:
            t = node.queryText()
            extra = " text=%r" % t.getText(0, -1)[:60]
        except NotImplementedError:
            pass
    lines.append("%s%s %r [%s]%s%s" % ("  " * depth, role, node.name, " ".join(shown),
                                       (" " + " ".join(relations)) if relations else "", extra))
    if role == "table":
        return  # its cells are read through the table
    for i, child in enumerate(node):
        if i >= limit:
            lines.append("%s…" % ("  " * (depth + 1)))
            break
        if child is not None:
            describe(pyatspi, child, depth + 1, lines, limit)


def applications(pyatspi, pid):
    found = []
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                found.append(app)
        except Exception:
            pass
    return found


def find(pyatspi, root, predicate):
    return pyatspi.findDescendant(root, predicate)


def check_tree(args):
    import pyatspi
    # What turning on a screen reader does (Orca sets both).
    for setting in ("IsEnabled", "ScreenReaderEnabled"):
        run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method",
             "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", setting, "<true>"])
    desktop = Desktop(1280, 1024)
    server, host = start_quote_server(args.quote_server)
    tolvik = None
    try:
        tolvik = Tolvik(args.program, desktop, quote_host=host)
        pid = tolvik.process.pid
        wait_for("Tolvik on the accessibility bus",
                 lambda: any(find(pyatspi, a, lambda n: n.name == "株価取得") for a in applications(pyatspi, pid)), 20)
        # A press, then a block of 2 x 2 cells selected from the keyboard.
        button = None
        for app in applications(pyatspi, pid):
            button = button or find(pyatspi, app, lambda n: n.name == "株価取得")
        action = button.queryAction()
        action.doAction(0)
        time.sleep(0.2)

        def table_filled():
            for app in applications(pyatspi, pid):
                grid = find(pyatspi, app, lambda n: n.getRoleName() == "table")
                if grid and grid.queryTable().nRows > 10:
                    return grid
            return None

        grid = wait_for("the table after a press", table_filled, 20)
        run(["xdotool", "windowactivate", "--sync", str(tolvik.window)], env=desktop.env)
        for _ in range(3):
            if grid.getState().contains(pyatspi.STATE_FOCUSED):
                break
            tolvik.key("Tab")
            time.sleep(0.3)
        expect(grid.getState().contains(pyatspi.STATE_FOCUSED), "Tab does not bring the focus to the grid")
        tolvik.key("shift+Right", "shift+Down")
        time.sleep(0.5)

        apps = applications(pyatspi, pid)
        lines = []
        for app in apps:
            describe(pyatspi, app, 0, lines)
        tree = "\n".join(lines)
        print(tree)
        if args.dump:
            with open(args.dump, "w") as out:
                out.write(tree + "\n")

        expect(len(apps) == 1, "%d accessible applications for one process" % len(apps))
        app = apps[0]
        frame = find(pyatspi, app, lambda n: n.getRoleName() == "frame")
        expect(frame is not None and frame.name == "TolvikForm", "the window is no frame named TolvikForm")
        code = find(pyatspi, app, lambda n: n.getRoleName() == "text" and
                    n.getState().contains(pyatspi.STATE_EDITABLE))
        expect(code is not None, "no editable code box")
        expect(code.name == "銘柄コード:", "the code box is named %r" % code.name)
        labelled = [r for r in code.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        expect(labelled and labelled[0].getTarget(0).name == "銘柄コード:", "the code box has no labelled-by relation")
        expect(grid.name != "", "the grid has no name")
        cells = grid.queryTable()
        selected = [(r, c) for r in range(4) for c in range(4) if cells.isSelected(r, c)]
        expect(selected == [(0, 0), (0, 1), (1, 0), (1, 1)], "selected cells over AT-SPI: %s" % selected)
        states = [grid.queryTable().getAccessibleAt(r, c).getState().contains(pyatspi.STATE_SELECTED)
                  for r in range(2) for c in range(2)]
        expect(all(states), "the selected cells do not say so: %s" % states)
        try:
            chosen = grid.querySelection().nSelectedChildren
            expect(chosen == 4, "the table's selection holds %d children" % chosen)
        except NotImplementedError:
            pass  # Qt offers the selection interface from 6.5 on
        notes = find(pyatspi, app, lambda n: n.getRoleName() in ("text", "paragraph") and
                     not n.getState().contains(pyatspi.STATE_EDITABLE) and n is not code and
                     "クリップボー" in n.queryText().getText(0, -1))
        expect(notes is not None, "the instruction text is not readable text")
        states = notes.getState()
        expect(states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SENSITIVE),
               "the instruction text is presented as unavailable")
        expect(not states.contains(pyatspi.STATE_FOCUSABLE), "the instruction text takes the focus")
        return 0
    finally:
        if tolvik:
            tolvik.stop()
        server.terminate()
        desktop.stop()


# --- The frame on scaled screens ---------------------------------------------

def check_screen(args):
    failures = 0
    cases = [("150 % (Xft.dpi 144)", 1280, 800, 144, {}), ("200 % (Xft.dpi 192)", 1920, 1080, 192, {}),
             ("150 % (QT_SCALE_FACTOR)", 1280, 800, 96, {"QT_SCALE_FACTOR": "1.5"}),
             ("200 % (QT_SCALE_FACTOR)", 1920, 1080, 96, {"QT_SCALE_FACTOR": "2"})]
    for name, width, height, dpi, env in cases:
        desktop = Desktop(width, height, dpi)
        tolvik = None
        try:
            scale = dpi / 96 * float(env.get("QT_SCALE_FACTOR", "1"))
            tolvik = Tolvik(args.program, desktop, env)
            time.sleep(1)  # the frame and any move that keeps it on the screen
            area = desktop.numbers("-root", "_NET_WORKAREA")[:4]
            extents = desktop.numbers("-id", str(tolvik.window), "_NET_FRAME_EXTENTS")
            info = run(["xwininfo", "-id", str(tolvik.window)], env=desktop.env).stdout.decode()
            g = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
            x, y = int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"])
            w, h = int(g["Width"]), int(g["Height"])
            left, right, top, bottom = extents
            frame = (x - left, y - top, w + left + right, h + top + bottom)
            wanted = (round(641 * scale), round(436 * scale))
            # The described place, moved only as far as the work area needs.
            fx = min(round(192 * scale), area[0] + area[2] - frame[2])
            fy = min(round(115 * scale), area[1] + area[3] - frame[3])
            print("%s on %dx%d: frame %d,%d %dx%d, client %dx%d, work area %s" % (
                name, width, height, frame[0], frame[1], frame[2], frame[3], w, h, area))
            expect((w, h) == wanted, "%s: the client area is %dx%d, not %dx%d" % (name, w, h, wanted[0], wanted[1]))
            expect(frame[0] >= area[0] and frame[1] >= area[1] and frame[0] + frame[2] <= area[0] + area[2] and
                   frame[1] + frame[3] <= area[1] + area[3], "%s: the frame leaves the work area" % name)
            expect(abs(frame[0] - max(area[0], fx)) <= 1 and abs(frame[1] - max(area[1], fy)) <= 1,
                   "%s: the frame stands at %d,%d, not at %d,%d" % (name, frame[0], frame[1], fx, fy))
        except Failed as e:
            failures += 1
            print("FAIL  %s" % e)
        finally:
            if tolvik:
                tolvik.stop()
            desktop.stop()
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the Tolvik build that takes its quote host from the test")
    parser.add_argument("--quote-server", help="tolvik-quote-server, for the tree check's press")
    parser.add_argument("--check", choices=["tree", "screen"], required=True)
    parser.add_argument("--dump", help="write the accessible tree here")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    missing = [t for t in ("Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "xrdb", "dbus-run-session", "gdbus")
               if shutil.which(t) is None]
    if missing:
        print("missing programs: " + ", ".join(missing), file=sys.stderr)
        return 1
    if not args.inside:
        # A session bus of our own, and with it an accessibility bus.
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        scratch = tempfile.mkdtemp(prefix="tolvik-desktop-")
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        env.update(XDG_RUNTIME_DIR=runtime, HOME=scratch)
        try:
            done = subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inside"] +
                                  sys.argv[1:], env=env, timeout=240, start_new_session=True)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        return done.returncode
    try:
        return check_tree(args) if args.check == "tree" else check_screen(args)
    except Failed as e:
        print("FAIL  %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
