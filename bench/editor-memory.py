#!/usr/bin/env python3
"""Memory around an editor of a large picture: a long page of text
(3840 x 21600 by default, a scroll capture's size) opened in the real
program as the editor's picture ("open"), or pasted with Ctrl+V on top of a
small picture ("paste"); the editor closed as the user closes it (Ctrl+W),
then Reopen Last Editor and a second close. Reported: the program's
resident memory at the start, at its peak while the editor is open, at its
peak while it closes, and a while after each close, beside the goal: back
within 100 MB of the start once the editor is closed; and how long the
reopened editor took to show.
Run it through bench/editor-memory (it starts the session)."""
import os, shutil, struct, subprocess, sys, tempfile, time, zlib
from bench_app import App, chunk, page_png, rss, wait

build = sys.argv[1]
mode = sys.argv[2] if len(sys.argv) > 2 else "open"
width = int(sys.argv[3]) if len(sys.argv) > 3 else 3840
height = int(sys.argv[4]) if len(sys.argv) > 4 else 21600
program = os.path.join(build, "src/main/tarnwick")
work = tempfile.mkdtemp(prefix="tw-editor-memory-")
GOAL_MB = 100
SETTLE_S = 20


def flat_png(path, w, h, rgb):
    z = zlib.compressobj(9)
    row = b"\x00" + bytes(rgb) * w
    data = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def editors():
    return xdotool("search", "--onlyvisible", "--name", "^Tarnwick Editor$").split()


page, small = os.path.join(work, "page.png"), os.path.join(work, "small.png")
page_png(page, width, height)
flat_png(small, 800, 600, (230, 90, 20))

started = App(program, work)
app, text, env = started.process, started.text, started.env


def watch(seconds, until=None):
    """Samples the memory every 0.1 s for `seconds` (or until `until()`);
    the peak and the last sample."""
    peak, last = 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        last = rss(app.pid)
        peak = max(peak, last)
        if until and until():
            break
        time.sleep(0.1)
    return peak, last


def close_editor(editor):
    """Ctrl+W as the user closes it; the seconds until its window went,
    the peak meanwhile and in the SETTLE_S seconds after, and the memory
    at moments after it went."""
    xdotool("windowactivate", "--sync", editor)
    xdotool("key", "ctrl+w")
    t0 = time.monotonic()
    peak, _ = watch(180, until=lambda: not editors())
    if editors():
        sys.exit("editor-memory: the editor did not close")
    gone = time.monotonic()
    samples = []
    while time.monotonic() - gone < SETTLE_S:
        m = rss(app.pid)
        peak = max(peak, m)
        samples.append((time.monotonic() - gone, m))
        time.sleep(0.1)
    at = lambda s: next((m for t, m in samples if t >= s), samples[-1][1])
    return gone - t0, peak, {s: at(s) for s in (1, 5, 10, SETTLE_S - 0.5)}


try:
    if not wait(lambda: "tarnwick launched" in text(), 60):
        sys.exit("editor-memory: the program did not start")
    time.sleep(15)  # the launch's own work settles and is given back
    start = rss(app.pid)

    t0 = time.monotonic()
    if mode == "paste":
        subprocess.run([program, small], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait(editors, 60):
            sys.exit("editor-memory: the small picture's editor did not open")
        editor = editors()[0]
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", page])
        time.sleep(0.5)
        xdotool("windowactivate", "--sync", editor)
        t0 = time.monotonic()
        xdotool("key", "ctrl+v")
        # The page is read and drawn once the memory has grown and then
        # stays within 5 MB for three seconds.
        open_peak, history = 0, []
        end = time.monotonic() + 120
        while time.monotonic() < end:
            m = rss(app.pid)
            open_peak = max(open_peak, m)
            history.append((time.monotonic(), m))
            recent = [v for t, v in history if t >= history[-1][0] - 3]
            if m > start + 100 and history[-1][0] - history[0][0] > 3 and max(recent) - min(recent) < 5:
                break
            time.sleep(0.1)
    else:
        subprocess.run([program, page], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        open_peak, _ = watch(120, until=editors)
        if not editors():
            sys.exit("editor-memory: the page's editor did not open")
        p, _ = watch(5)
        open_peak = max(open_peak, p)
        editor = editors()[0]
    opened = time.monotonic() - t0
    closing, close_peak, after = close_editor(editor)

    r0 = time.monotonic()
    subprocess.run([program, "tarnwick://reopen"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reopen_peak, _ = watch(120, until=editors)
    reopened = time.monotonic() - r0 if editors() else None
    if reopened is not None:
        p, _ = watch(3)
        reopen_peak = max(reopen_peak, p)
        reclosing, reclose_peak, reafter = close_editor(editors()[0])
finally:
    app.terminate()
    try:
        app.wait(60)
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(work, ignore_errors=True)

goal = start + GOAL_MB
how = "opened as the editor's picture" if mode == "open" else "pasted on an 800 x 600 picture"
print(f"editor-memory: a {width} x {height} page {how} ({opened:.1f} s), closed with Ctrl+W, reopened, closed again")
print(f"  start {start:.0f} MB; editor open: peak {open_peak:.0f} MB; closed in {closing:.1f} s, peak {close_peak:.0f} MB")
def settled(label, values):
    for s, m in values.items():
        mark = "meets" if m <= goal else "misses"
        print(f"  {label}, {s:4.1f} s after: {m:.0f} MB ({m - start:+.0f} MB from start; {mark} the goal of {goal:.0f} MB)")
settled("closed", after)
if reopened is None:
    print("  Reopen Last Editor showed no editor")
else:
    print(f"  reopened in {reopened:.1f} s, peak {reopen_peak:.0f} MB; closed again in {reclosing:.1f} s, peak {reclose_peak:.0f} MB")
    settled("closed again", reafter)
