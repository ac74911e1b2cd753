"""What the paste tests share: a private X server, processes they start and stop, the clipboard."""

import os
import subprocess


class Failure(Exception):
    pass


def start_xvfb(stack):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    stack.append(lambda: stop(xvfb))
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise Failure("Xvfb did not start")
    return ":" + number


def stop(process, grace=10):
    """Ends a process this script started, with its process group if it leads one."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stop_group(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, 9)
        except ProcessLookupError:
            pass
    process.wait()


def clipboard(display, target):
    """The bytes served for one clipboard target, or None when nobody serves it."""
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                            env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=20)
    return result.stdout if result.returncode == 0 else None


def start_exporter(exporter, display, source, grid_file, stack):
    """paste_export with its export on the clipboard; source is [CODE] or ["--table", TABLE.json]."""
    process = subprocess.Popen([exporter, *source, grid_file],
                               env=dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb"),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    stack.append(lambda: stop(process))
    line = process.stdout.readline().strip()
    if line != "ready":
        raise Failure(f"paste_export did not export (it said {line!r}, exit code {process.poll()})")
    return process


def column_name(c):
    name = ""
    c += 1
    while c:
        c, rest = divmod(c - 1, 26)
        name = chr(ord("A") + rest) + name
    return name
