#!/usr/bin/env python3
"""Tolvik's clipboard on a Wayland desktop, as GNOME or KDE Plasma sets one up.

Run without --inside, this starts a private D-Bus session and a headless
compositor with Xwayland and one virtual monitor (GNOME's mutter, or with
--compositor kwin KDE's KWin), which runs this script again with --inside as
its session's program. Inside, Tolvik runs with the environment such a
session gives (XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY and DISPLAY set,
QT_QPA_PLATFORM not set), and the clipboard is read and written by Wayland
clients (wl-paste, wl-copy) and an X client (xclip). Presses come as keys
(through mutter's remote-desktop interface, or through Xwayland's XTEST on
KWin) or as the button's action through the accessibility bus; closes come
through the window manager.

Exit status 0 when every check holds, 1 when one fails or when something
the checks need is missing.
"""
import argparse
import http.server
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HEADER = "日付\t始値\t高値\t安値\t終値"  # the default code is an index: no volume


# --- Outside: the session ----------------------------------------------------

def missing_tools(compositor):
    need = ["dbus-run-session", "wl-copy", "wl-paste", "xprop", "xdotool", "xclip", "gdbus", "Xwayland", compositor[0]]
    return [t for t in need if shutil.which(t) is None]


def mutter_command(inside):
    helptext = subprocess.run(["mutter", "--help"], capture_output=True, text=True, timeout=30).stdout
    for option in ("--headless", "--wayland", "--virtual-monitor", "--wayland-display"):
        if option not in helptext:
            return None, "mutter has no " + option
    return ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x1024",
            "--wayland-display", "tolvik-wayland-%d" % os.getpid(), "--"] + inside, None


def runnable_kwin(scratch):
    """kwin_wayland, or a copy of it that the kernel will start.

    KWin's binary carries a file capability (cap_sys_resource in 5.27,
    cap_sys_nice in 6.x) for its own scheduling. Where the capability is
    outside the sandbox's bounding set, as in some CI sandboxes, the kernel
    refuses to start the file at all (EPERM). A copy carries no capability
    (copying leaves the extended attribute behind), and KWin runs without it."""
    kwin = shutil.which("kwin_wayland")
    try:
        subprocess.run([kwin, "--version"], capture_output=True, timeout=30)
        return kwin
    except PermissionError:
        copy = os.path.join(scratch, "kwin_wayland")
        shutil.copy(kwin, copy)  # the bytes and the mode, no extended attributes
        print("kwin_wayland may not start here with its file capability: running a copy without it",
              file=sys.stderr)
        return copy


def kwin_command(inside, scratch):
    return [runnable_kwin(scratch), "--virtual", "--xwayland", "--width", "1280", "--height", "1024",
            "--socket", "tolvik-wayland-%d" % os.getpid(), "--exit-with-session", shlex.join(inside)], None


def outside(args):
    missing = missing_tools(["kwin_wayland" if args.compositor == "kwin" else "mutter"])
    if missing:
        print("missing programs: " + ", ".join(missing), file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="tolvik-wayland-") as scratch:
        runtime = os.path.join(scratch, "runtime")
        os.mkdir(runtime, 0o700)
        result = os.path.join(scratch, "result")
        inside = [sys.executable, os.path.abspath(__file__), "--inside", "--result", result,
                  "--program", args.program, "--quote-server", args.quote_server]
        for only in args.only:
            inside += ["--only", only]
        if args.compositor == "kwin":
            inside += ["--keys", "xtest"]
            command, problem = kwin_command(inside, scratch)
        else:
            command, problem = mutter_command(inside)
        if problem:
            print(problem, file=sys.stderr)
            return 1
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS",
                     "XAUTHORITY", "SESSION_MANAGER"):
            env.pop(name, None)
        env.update(XDG_RUNTIME_DIR=runtime, XDG_SESSION_TYPE="wayland",
                   XDG_CURRENT_DESKTOP="KDE" if args.compositor == "kwin" else "GNOME",
                   XDG_SESSION_DESKTOP="KDE" if args.compositor == "kwin" else "gnome",
                   HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, "config"))
        log = os.path.join(scratch, "compositor.log")
        with open(log, "w") as out:
            # The session in a process group of its own, so that whatever is
            # left of it when time runs out ends with it.
            session = subprocess.Popen(["dbus-run-session", "--"] + command, env=env, stdout=out,
                                       stderr=subprocess.STDOUT, start_new_session=True)
            try:
                session.wait(args.timeout)
            except subprocess.TimeoutExpired:
                print("the session did not end within %d s" % args.timeout, file=sys.stderr)
                os.killpg(session.pid, signal.SIGKILL)
                session.wait()
        if os.path.exists(result + ".log"):
            print(open(result + ".log").read(), end="")
        status = open(result).read().strip() if os.path.exists(result) else ""
        if status != "0":
            with open(log) as text:
                print("--- compositor log (last 60 lines)", file=sys.stderr)
                print("".join(text.readlines()[-60:]), file=sys.stderr)
        if status == "":
            print("the checks never finished", file=sys.stderr)
            return 1
        return int(status)


# --- Inside: helpers ---------------------------------------------------------

class Failed(Exception):
    pass


def ends_with_us():
    """For the programs the checks start: they end when these checks end, however."""
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_for(what, predicate, timeout, interval=0.1):
    """Polls predicate until it gives a true value; fails with what after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("timed out after %g s waiting for %s" % (timeout, what))
        time.sleep(interval)


def run(command, timeout=10, check=False):
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failed("%s took more than %g s" % (" ".join(command), timeout))
    if check and done.returncode != 0:
        raise Failed("%s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace")))
    return done


def clipboard_text():
    """The clipboard as a Wayland client reads it; None when it is empty."""
    done = run(["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"])
    if done.returncode != 0:
        clipboard_text.why = done.stderr.decode(errors="replace").strip()
        return None
    return done.stdout.decode("utf-8", errors="replace")


def readers_answer_at_once(what):
    """Every kind of reader hears at once what the clipboard holds, content or
    none: the list of types, the text, and an X program's text. None of them
    waits for an offer that nobody serves. Returns the slowest answer's time."""
    slowest = 0.0
    for command in (["wl-paste", "--list-types"], ["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"],
                    ["xclip", "-o", "-selection", "clipboard"]):
        started = time.monotonic()
        try:
            subprocess.run(command, capture_output=True, timeout=1)
        except subprocess.TimeoutExpired:
            raise Failed("%s: %s got no answer within 1 s" % (what, " ".join(command)))
        slowest = max(slowest, time.monotonic() - started)
    return slowest


def clipboard_types():
    done = run(["wl-paste", "--list-types"])
    return done.stdout.decode().split() if done.returncode == 0 else []


class ForeignText:
    """Text another program copies; wl-copy serves it until replaced.

    On mutter wl-copy borrows the keyboard focus with a surface of its own to
    set the selection; when wl-paste's surface takes the focus at the same
    moment, the copy can come to nothing and leave no selection at all. Then
    the copy is made again, as a person would copy again; anything else on the
    clipboard fails the test at once."""

    def __init__(self, text):
        self.errors = tempfile.TemporaryFile()
        for attempt in range(3):
            self.process = subprocess.Popen(
                ["wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", text],
                stdout=subprocess.DEVNULL, stderr=self.errors, preexec_fn=ends_with_us)
            time.sleep(0.5)
            try:
                wait_for("wl-copy's text on the clipboard",
                         lambda: clipboard_text() == text or self.process.poll() is not None, 10)
            except Failed:
                pass
            now = clipboard_text()
            if now == text:
                return
            self.stop()
            if now is not None:
                raise Failed("wl-copy's text did not take the clipboard, which holds %r" % now[:80])
        self.errors.seek(0)
        raise Failed("three copies by wl-copy came to nothing; wl-copy said %r, wl-paste %r" % (
            self.errors.read().decode(errors="replace"), getattr(clipboard_text, "why", "")))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)


def xprop(*args):
    return run(["xprop"] + list(args)).stdout.decode(errors="replace")


def active_x_window():
    text = xprop("-root", "_NET_ACTIVE_WINDOW")
    try:
        return int(text.split("#")[1].split(",")[0].strip(), 16)
    except (IndexError, ValueError):
        return 0


class X11:
    """Close requests through the window manager, as a task bar or an overview sends them."""

    def __init__(self):
        import ctypes
        import ctypes.util
        self.ct = ctypes
        lib = ctypes.util.find_library("X11")
        if not lib:
            raise Failed("no libX11")
        x = ctypes.CDLL(lib)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise Failed("cannot open the X display " + os.environ.get("DISPLAY", ""))

    def request_close(self, window):
        ct = self.ct

        class ClientMessage(ct.Structure):
            _fields_ = [("type", ct.c_int), ("serial", ct.c_ulong), ("send_event", ct.c_int),
                        ("display", ct.c_void_p), ("window", ct.c_ulong), ("message_type", ct.c_ulong),
                        ("format", ct.c_int), ("data", ct.c_long * 5)]

        class Event(ct.Union):
            _fields_ = [("message", ClientMessage), ("pad", ct.c_long * 24)]

        event = Event()
        event.message.type = 33  # ClientMessage
        event.message.send_event = 1
        event.message.window = window
        event.message.message_type = self.x.XInternAtom(self.display, b"_NET_CLOSE_WINDOW", 0)
        event.message.format = 32
        event.message.data[0] = 0  # CurrentTime
        event.message.data[1] = 2  # from a pager or task bar
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        self.x.XSendEvent(self.display, self.x.XDefaultRootWindow(self.display), 0, mask, ct.byref(event))
        self.x.XFlush(self.display)


class Keyboard:
    """Keys as the compositor's own input: a remote-desktop session of mutter,
    which lives as long as this process's connection to the session bus."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        try:
            reply = self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                       "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, None,
                                       Gio.DBusCallFlags.NONE, 10000, None)
        except GLib.Error as e:
            raise Failed("no remote-desktop interface: %s" % e.message)
        self.session = reply.unpack()[0]
        self.call("Start")
        # The compositor's seat gains its keyboard now; let Xwayland take the keymap before the first key.
        self.tap(0xffe1)  # Shift
        time.sleep(1)

    def call(self, method, args=None):
        from gi.repository import Gio
        self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", self.session,
                           "org.gnome.Mutter.RemoteDesktop.Session", method, args, None,
                           Gio.DBusCallFlags.NONE, 10000, None)

    def tap(self, keysym):
        for down in (True, False):
            self.call("NotifyKeyboardKeysym", self.GLib.Variant("(ub)", (keysym, down)))

    def chord(self, modifier, keysym):
        self.call("NotifyKeyboardKeysym", self.GLib.Variant("(ub)", (modifier, True)))
        self.tap(keysym)
        self.call("NotifyKeyboardKeysym", self.GLib.Variant("(ub)", (modifier, False)))


class XTestKeyboard:
    """Keys through Xwayland's XTEST, for compositors without mutter's remote desktop."""

    def tap(self, keysym):
        run(["xdotool", "key", "0x%x" % keysym], check=True)

    def chord(self, modifier, keysym):
        run(["xdotool", "key", "0x%x+0x%x" % (modifier, keysym)], check=True)


class Accessibility:
    """The fetch button pressed through the accessibility bus, as a screen reader does."""

    def __init__(self):
        try:
            import pyatspi
        except ImportError:
            raise Failed("python3-pyatspi is missing (run with Debian's /usr/bin/python3)")
        self.pyatspi = pyatspi

    def control(self, pid, role, name=None):
        pyatspi = self.pyatspi
        # A named control is found by its name alone: AT-SPI's role names
        # change between releases (a push button is "button" in later ones).

        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                try:
                    if app is None or app.get_process_id() != pid:
                        continue
                except Exception:
                    continue
                found = pyatspi.findDescendant(
                    app, lambda a: a.name == name if name is not None else a.getRoleName() == role)
                if found:
                    return found
            return None

        return wait_for("the %s %s on the accessibility bus" % (role, name or ""), find, 20)

    def set_code(self, pid, code):
        self.control(pid, "text").queryEditableText().setTextContents(code)

    def press(self, pid):
        button = self.control(pid, "push button", "株価取得")
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("click", "press", "Press"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        raise Failed("the button offers no press action, only %s" % names)


class Quotes:
    """A quote server on loopback: the sample server's pages, each held back
    while hold is set, as a slow server's would be."""

    def __init__(self, sample_server):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            sample_port = s.getsockname()[1]
        self.sample = subprocess.Popen([sample_server, "--port", str(sample_port)], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, preexec_fn=ends_with_us)

        def up():
            try:
                socket.create_connection(("127.0.0.1", sample_port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_for("the sample quote server", up, 20)
        self.hold = threading.Event()
        self.release = threading.Event()
        self.requests = 0
        quotes = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                quotes.requests += 1
                if quotes.hold.is_set():
                    quotes.release.wait(60)
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (sample_port, self.path),
                                                timeout=20) as reply:
                        body = reply.read()
                        kind = reply.headers.get("Content-Type", "text/html")
                        status = reply.status
                except Exception:
                    body, kind, status = b"", "text/plain", 502
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the client gave up

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def host(self):
        return "127.0.0.1:%d" % self.server.server_address[1]

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.sample.terminate()
        self.sample.wait(10)


class Tolvik:
    """One run of the program, with a session's environment."""

    def __init__(self, program, quotes, extra=None, title="TolvikForm"):
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["TOLVIK_TEST_QUOTE_HOST"] = quotes.host()
        env.update(extra or {})
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=self.errors,
                                        preexec_fn=ends_with_us)
        self.window = 0
        if title:
            self.window = wait_for("Tolvik's window on the X display", lambda: self.find(title), 30)

    def find(self, title):
        if self.process.poll() is not None:
            raise Failed("Tolvik ended at start with code %s: %s" % (self.process.returncode, self.stderr()))
        done = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title])
        ids = done.stdout.decode().split()
        for window in ids:
            pid = run(["xdotool", "getwindowpid", window]).stdout.decode().strip()
            if pid == str(self.process.pid):
                return int(window)
        return 0

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def wait_active(self):
        wait_for("Tolvik's window to be active", lambda: active_x_window() == self.window, 20)

    def ended(self, timeout):
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


# --- Inside: the checks ------------------------------------------------------

def expect(condition, message):
    if not condition:
        raise Failed(message)


def table_landed(what, interval=0.1):
    """Waits for the table, header line first, lines ending in CR LF."""
    seen = [None]

    def landed():
        seen[:] = [clipboard_text()]
        return seen[0] if seen[0] and seen[0].startswith(HEADER + "\r\n") else None

    try:
        text = wait_for(what, landed, 15, interval)
    except Failed as e:
        raise Failed("%s; the clipboard held %r (%s)" % (e, (seen[0] or "")[:80], getattr(clipboard_text, "why", "")))
    lines = text.split("\r\n")
    expect(len(lines) >= 40, "%s: only %d lines on the clipboard" % (what, len(lines)))
    return text


def press_by_key(ctx, tolvik):
    """Space on the focused fetch button; the press must reach the quote server."""
    before = ctx.quotes.requests
    ctx.keyboard.tap(0x20)
    wait_for("the key press to start a fetch", lambda: ctx.quotes.requests > before, 10)


def check_press_lands_and_close_empties(ctx):
    tolvik = Tolvik(ctx.program, ctx.quotes)
    try:
        tolvik.wait_active()
        # The window as the window manager sees it: fixed, so nothing may maximize it.
        actions = xprop("-id", str(tolvik.window), "_NET_WM_ALLOWED_ACTIONS")
        expect("_NET_WM_ACTION_MAXIMIZE" not in actions, "the window manager offers maximize: " + actions)
        expect("_NET_WM_ACTION_MINIMIZE" in actions, "the window manager offers no minimize: " + actions)
        press_by_key(ctx, tolvik)
        table_landed("the table after a press")
        types = clipboard_types()
        expect("application/x-gnumeric" in types, "no typed spreadsheet form offered: %s" % types)
        asked = time.monotonic()
        ctx.x11.request_close(tolvik.window)
        expect(tolvik.ended(5), "Tolvik still runs 5 s after the close")
        ctx.figures["close request to the program's end, its export on the clipboard"] = time.monotonic() - asked
        expect(tolvik.process.returncode == 0, "exit code %d" % tolvik.process.returncode)
        ctx.figures["slowest reader's answer after a close"] = readers_answer_at_once("after the close")
        wait_for("the clipboard to be empty after the close", lambda: clipboard_text() is None, 10)
        readers_answer_at_once("with the clipboard emptied")
    finally:
        tolvik.stop()


def check_code_box_copy_goes_with_a_close(ctx, copied_elsewhere_after):
    """A copy from one of the window's own widgets is the program's too; one
    that another program's copy replaced is not."""
    tolvik = Tolvik(ctx.program, ctx.quotes)
    foreign = None
    try:
        tolvik.wait_active()
        ctx.keyboard.tap(0xff09)  # Tab: to the code box, its text selected
        ctx.keyboard.chord(0xffe3, 0x63)  # Ctrl+C
        wait_for("the code box's text on the clipboard", lambda: clipboard_text() == "998407", 10)
        if copied_elsewhere_after:
            foreign = ForeignText("copied elsewhere")
        ctx.x11.request_close(tolvik.window)
        expect(tolvik.ended(5), "Tolvik still runs 5 s after the close")
        readers_answer_at_once("after a close with the code box's text copied")
        if foreign:
            time.sleep(0.5)  # anything the close did has reached the compositor by now
            expect(clipboard_text() == "copied elsewhere",
                   "another program's text is gone after the close: %r" % clipboard_text())
        else:
            wait_for("the clipboard to be empty after the close", lambda: clipboard_text() is None, 10)
    finally:
        if foreign:
            foreign.stop()
        tolvik.stop()


def check_message_box_belongs_to_the_window(ctx):
    tolvik = Tolvik(ctx.program, ctx.quotes)
    try:
        tolvik.wait_active()
        ctx.accessibility.set_code(tolvik.process.pid, "0")  # a code without a table: the no-match message
        press_by_key(ctx, tolvik)

        def box():
            for window in run(["xdotool", "search", "--onlyvisible", "--pid", str(tolvik.process.pid)]).stdout.split():
                if int(window) != tolvik.window:
                    return int(window)
            return 0

        message = wait_for("the no-match message", box, 15)
        transient = xprop("-id", str(message), "WM_TRANSIENT_FOR")
        expect("0x%x" % tolvik.window in transient, "the message box is not transient for the main window: " + transient)
        ctx.keyboard.tap(0xff0d)  # Return answers it
        wait_for("the message box to go", lambda: not box(), 10)
        ctx.x11.request_close(tolvik.window)
        expect(tolvik.ended(5), "Tolvik still runs 5 s after the close")
    finally:
        tolvik.stop()


def check_focus_elsewhere_during_the_download(ctx):
    ctx.quotes.hold.set()
    ctx.quotes.release.clear()
    tolvik = Tolvik(ctx.program, ctx.quotes)
    other = None
    try:
        tolvik.wait_active()
        press_by_key(ctx, tolvik)
        # Another program's window, a native Wayland one, takes the focus.
        other = Tolvik(ctx.program, ctx.quotes, {"QT_QPA_PLATFORM": "wayland"}, title=None)
        wait_for("the focus to leave Tolvik", lambda: active_x_window() != tolvik.window, 20)
        released = time.monotonic()
        ctx.quotes.release.set()
        table_landed("the table after a download that ended with the focus elsewhere", interval=0.02)
        ctx.figures["table on the clipboard after the held page is let go, focus away"] = time.monotonic() - released
        expect(active_x_window() != tolvik.window, "the focus came back before the export")
    finally:
        ctx.quotes.release.set()
        ctx.quotes.hold.clear()
        if other:
            other.stop()
        tolvik.stop()


def check_foreign_text_survives_a_close(ctx, press_through_accessibility):
    tolvik = Tolvik(ctx.program, ctx.quotes)
    foreign = None
    try:
        tolvik.wait_active()
        if press_through_accessibility:
            ctx.accessibility.press(tolvik.process.pid)
        else:
            press_by_key(ctx, tolvik)
        table_landed("the table after the press")
        foreign = ForeignText("copied elsewhere")
        ctx.x11.request_close(tolvik.window)
        expect(tolvik.ended(5), "Tolvik still runs 5 s after the close")
        time.sleep(0.5)  # anything the close did has reached the compositor by now
        expect(clipboard_text() == "copied elsewhere",
               "another program's text is gone after the close: %r" % clipboard_text())
    finally:
        if foreign:
            foreign.stop()
        tolvik.stop()


def check_close_during_a_download(ctx):
    ctx.quotes.hold.set()
    ctx.quotes.release.clear()
    foreign = ForeignText("there before")
    tolvik = Tolvik(ctx.program, ctx.quotes)
    try:
        tolvik.wait_active()
        press_by_key(ctx, tolvik)
        time.sleep(0.3)
        ctx.x11.request_close(tolvik.window)
        asked = time.monotonic()
        expect(tolvik.ended(5), "Tolvik still runs 5 s after the close during a download")
        took = time.monotonic() - asked
        expect(took < 1.0, "the close during a download took %.2f s" % took)
        ctx.figures["close request to the program's end during a download"] = took
        expect(tolvik.process.returncode == 0, "exit code %d: %s" % (tolvik.process.returncode, tolvik.stderr()))
        expect(clipboard_text() == "there before", "the clipboard changed: %r" % clipboard_text())
    finally:
        ctx.quotes.release.set()
        ctx.quotes.hold.clear()
        foreign.stop()
        tolvik.stop()


def inside(args):
    report = open(args.result + ".log", "w")

    def say(line):
        print(line, flush=True)
        report.write(line + "\n")
        report.flush()

    class Context:
        pass

    ctx = Context()
    ctx.program = args.program
    ctx.figures = {}
    checks = [
        ("a press lands the table and a close empties it; no maximize",
         check_press_lands_and_close_empties),
        ("the table lands while another window has the focus", check_focus_elsewhere_during_the_download),
        ("a copy from the code box goes with a close", lambda c: check_code_box_copy_goes_with_a_close(c, False)),
        ("... but another program's copy after it stays", lambda c: check_code_box_copy_goes_with_a_close(c, True)),
        ("a message box stays with the main window", check_message_box_belongs_to_the_window),
        ("another program's text survives a close", lambda c: check_foreign_text_survives_a_close(c, False)),
        ("... also after a press through the accessibility bus",
         lambda c: check_foreign_text_survives_a_close(c, True)),
        ("a close during a download ends the program at once", check_close_during_a_download),
    ]
    failures = 0
    ctx.quotes = None
    try:
        try:
            ctx.quotes = Quotes(args.quote_server)
            ctx.x11 = X11()
            ctx.accessibility = Accessibility()
            ctx.keyboard = Keyboard() if args.keys == "remote-desktop" else XTestKeyboard()
            # What turning on a screen reader does.
            run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                 "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
                check=True)
        except Failed as e:
            say("FAIL  setting up: %s" % e)
            return 1
        for name, check in checks:
            if args.only and not any(o in name for o in args.only):
                continue
            started = time.monotonic()
            try:
                check(ctx)
                say("ok    %s (%.1f s)" % (name, time.monotonic() - started))
            except Failed as e:
                failures += 1
                say("FAIL  %s: %s" % (name, e))
    finally:
        if ctx.quotes:
            ctx.quotes.stop()
    for name, seconds in ctx.figures.items():
        say("figure  %s: %.3f s" % (name, seconds))
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the Tolvik build that takes its quote host from the test")
    parser.add_argument("--quote-server", required=True, help="tolvik-quote-server")
    parser.add_argument("--compositor", choices=["mutter", "kwin"], default="mutter")
    parser.add_argument("--timeout", type=int, default=240, help="seconds the whole session may take")
    parser.add_argument("--only", action="append", default=[], help="run only the checks whose name has this")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--result", help=argparse.SUPPRESS)
    parser.add_argument("--keys", choices=["remote-desktop", "xtest"], default="remote-desktop",
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return outside(args)
    status = 1
    try:
        status = inside(args)
    finally:
        with open(args.result, "w") as out:
            out.write("%d\n" % status)
    # The compositor ends with its program; the result file carries the verdict.
    return 0


if __name__ == "__main__":
    sys.exit(main())
