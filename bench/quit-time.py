#!/usr/bin/env python3
"""The quit's time: SIGTERM to the real program, and the time until its
process is gone (the parent's wait returns), beside the goal: within 2 s
once what the user made is kept, on a busy machine too. Each case on a
calm machine and with a busy loop on every core:
  idle                  the program launched, nothing open
  framed picture        an editor on a 14000 x 10000 picture with its
                        backdrop on, left alone until it shows
  copy, then quit       an editor on a 6000 x 4000 picture, Ctrl+C, the
                        quit 0.3 s later
  text being read       Copy Screen over a page of text, the quit once the
                        text index reads it
Run it through bench/quit-time (it starts the session). A bench reports;
it never fails."""
import os, subprocess, sys, tempfile, time
import bench_app
from bench_app import App, wait

build = sys.argv[1]
program = os.path.join(build, "src/main/tarnwick")
work = tempfile.mkdtemp(prefix="tw-quit-time-")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def editors():
    return xdotool("search", "--onlyvisible", "--name", "^Tarnwick Editor$").split()


def png(path, w, h, rgb):
    import struct, zlib
    row = b"\x00" + bytes(rgb) * w
    z = zlib.compressobj(6)
    idat = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bench_app.chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                bench_app.chunk(b"IDAT", idat) + bench_app.chunk(b"IEND", b""))


class Busy:
    """One busy loop on every core this bench may use."""
    def __enter__(self):
        self.loops = [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
                      for c in sorted(os.sched_getaffinity(0))]
        return self

    def __exit__(self, *exc):
        for p in self.loops:
            p.kill()
        for p in self.loops:
            p.wait()


def backdrop_on():
    """The editor's backdrop on: the settings file of the session's own home."""
    config = os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config"))
    os.makedirs(os.path.join(config, "tarnwick"), exist_ok=True)
    with open(os.path.join(config, "tarnwick", "com.brassfinches.screenshot.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                '<key>editor.backdrop.enabled</key><true/></dict></plist>\n')


backdrop_on()
framed = os.path.join(work, "framed.png")
copied = os.path.join(work, "copied.png")
png(framed, 14000, 10000, (200, 90, 40))
png(copied, 6000, 4000, (40, 120, 200))


def quit_after(setup, name, busy):
    app = App(program, work)
    try:
        if not wait(lambda: "tarnwick launched" in app.text(), 60):
            return f"{name}: the program did not start"
        ready = setup(app)
        if ready is not True:
            return f"{name}: {ready}"
        t0 = time.monotonic()
        app.process.terminate()
        app.process.wait(300)
        took = time.monotonic() - t0
        return f"{name}{' (busy)' if busy else ''}: gone {took * 1000:.0f} ms after SIGTERM (goal: 2000 ms)"
    finally:
        if app.process.poll() is None:
            app.process.kill()
            app.process.wait()


def idle(app):
    time.sleep(2)
    return True


def open_editor(app, picture):
    """The picture handed to the running program; its editor once shown."""
    subprocess.run([program, picture], env=app.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return editors()[0] if wait(lambda: editors(), 180, 0.2) else None


def framed_picture(app):
    if not open_editor(app, framed):
        return "the editor never showed"
    time.sleep(3)
    return True


def copy_then_quit(app):
    editor = open_editor(app, copied)
    if not editor:
        return "the editor never showed"
    xdotool("windowactivate", "--sync", editor)
    xdotool("key", "ctrl+c")
    time.sleep(0.3)
    return True


def text_being_read(app):
    page = os.path.join(work, "page.png")
    bench_app.page_png(page, 3840, 2160)
    viewer = subprocess.Popen(["display", "-window", "root", page])
    viewer.wait(60)
    xdotool("key", "ctrl+shift+1")
    if not wait(lambda: "text index reading a grab" in app.text(), 180, 0.05):
        return "the text was never read"
    return True


cases = [("idle", idle), ("framed picture", framed_picture), ("copy, then quit", copy_then_quit),
         ("text being read", text_being_read)]
lines = []
for busy in (False, True):
    for name, setup in cases:
        if busy:
            with Busy():
                lines.append(quit_after(setup, name, busy))
        else:
            lines.append(quit_after(setup, name, busy))
print("quit-time:")
for line in lines:
    print("  " + line)
