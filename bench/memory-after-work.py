#!/usr/bin/env python3
"""Memory after work: how much the program keeps once work ends. The real
program in the X session this runs in; its resident memory (VmRSS, and the
anonymous part of smaps_rollup) at start, right after the work and a while
after it, beside the goal: back within 50 MB of the start level one minute
after the last work. After grabs, the text indexer reads them on the idle
CPU class, which can take minutes on a busy machine: the figure one minute
after its last reading is given too.

  memory-after-work.py BUILD grabs N        N Copy Screen grabs by hot key
  memory-after-work.py BUILD edits N FILE   N editors opened on FILE, a box
                                            drawn in each, each closed (Ctrl+W);
                                            FILE "photo:WxH" is a W x H picture
                                            made here that compresses as a
                                            photo does (the last closed editor's
                                            picture is kept for Reopen Last
                                            Editor: on disk, not in the heap)

Run it through bench/memory-after-work (it starts the sessions);
TW_MEMORY_INDEXER_WAIT caps the wait for the indexer in seconds (0: none).
"""
import os, re, shutil, subprocess, sys, tempfile, time
from bench_app import photo_png

build, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
picture = sys.argv[4] if len(sys.argv) > 4 else None
made = None
if picture and picture.startswith("photo:"):
    w, h = (int(v) for v in picture[len("photo:"):].split("x"))
    made = tempfile.mkdtemp(prefix="tw-memory-photo-")
    picture = os.path.join(made, f"photo-{w}x{h}.png")
    photo_png(picture, w, h)
GOAL_MB = 50
IDLE_S = [60, 120]


def rss(pid):
    """(VmRSS, anonymous) in MB."""
    with open(f"/proc/{pid}/status") as f:
        vm = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    with open(f"/proc/{pid}/smaps_rollup") as f:
        anon = int(re.search(r"Anonymous:\s+(\d+)", f.read()).group(1))
    return vm / 1024, anon / 1024


def wait_log(path, pattern, count, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open(path, errors="replace") as f:
            if f.read().count(pattern) >= count:
                return True
        time.sleep(0.05)
    return False


def wait(cond, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.2)
    return False


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def editors():
    return xdotool("search", "--onlyvisible", "--name", "^Tarnwick Editor$").split()


log = tempfile.NamedTemporaryFile(prefix="tw-memory-", suffix=".log", delete=False).name
env = dict(os.environ, TW_LOG_STDERR="1")
program = os.path.join(build, "src/main/tarnwick")
app = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=open(log, "w"), env=env)
try:
    if not wait_log(log, "tarnwick launched", 1, 30):
        sys.exit("memory bench: the program did not start")
    time.sleep(15)  # launch work settles
    start = rss(app.pid)
    peak = start
    t0 = time.monotonic()
    if kind == "grabs":
        for i in range(count):
            xdotool("key", "ctrl+shift+1")
            if not wait_log(log, "clipboard: wrote png", i + 1, 30):
                sys.exit(f"memory bench: grab {i + 1} was not copied")
            peak = max(peak, rss(app.pid), key=lambda m: m[0])
            time.sleep(0.3)
        what = f"{count} screen grabs"
    else:
        for i in range(count):
            subprocess.run([program, picture], env=env, check=True)
            end = time.monotonic() + 60
            while not editors() and time.monotonic() < end:
                time.sleep(0.1)
            ids = editors()
            if not ids:
                sys.exit(f"memory bench: editor {i + 1} did not open")
            time.sleep(1.5)
            ids = editors()
            # A box in the middle of the canvas with the current tool.
            shell = xdotool("getwindowgeometry", "--shell", ids[0])
            geo = dict(l.split("=") for l in shell.split() if "=" in l)
            if "X" not in geo:
                sys.exit(f"memory bench: editor {i + 1} has no geometry ({ids}: {shell!r})")
            cx, cy = int(geo["X"]) + int(geo["WIDTH"]) // 2, int(geo["Y"]) + int(geo["HEIGHT"]) // 2
            xdotool("mousemove", str(cx - 80), str(cy - 60), "mousedown", "1")
            xdotool("mousemove", str(cx), str(cy))
            xdotool("mousemove", str(cx + 80), str(cy + 60), "mouseup", "1")
            time.sleep(1.0)
            peak = max(peak, rss(app.pid), key=lambda m: m[0])
            # Closed as the user closes it (Ctrl+W), not by destroying its window.
            for _ in range(5):
                xdotool("windowactivate", "--sync", ids[0])
                xdotool("key", "ctrl+w")
                end = time.monotonic() + 4
                while editors() and time.monotonic() < end:
                    time.sleep(0.1)
                if not editors():
                    break
            if editors():
                sys.exit(f"memory bench: editor {i + 1} did not close")
            time.sleep(0.5)
        what = f"{count} edits of {os.path.basename(picture)}"
    worked = time.monotonic() - t0
    after = rss(app.pid)
    later = []
    last = time.monotonic()
    for s in IDLE_S:
        time.sleep(max(0, last + s - time.monotonic()))
        later.append((s, rss(app.pid)))
    # The indexer's last reading: its "caught up" after the last grab's copy.
    read_at, after_reading = None, None
    indexer_wait = float(os.environ.get("TW_MEMORY_INDEXER_WAIT", "900"))
    if kind == "grabs" and indexer_wait > 0:
        def caught_up():
            t = open(log, errors="replace").read()
            return t.rfind("text index caught up") > t.rfind("clipboard: wrote png")
        if wait_log(log, "text index caught up", 1, indexer_wait) and (caught_up() or wait(caught_up, indexer_wait)):
            read_at = time.monotonic() - last
            time.sleep(60)
            after_reading = rss(app.pid)
finally:
    app.terminate()
    app.wait(10)
    os.unlink(log)
    if made:
        shutil.rmtree(made, ignore_errors=True)

goal = start[0] + GOAL_MB
print(f"memory after {what} ({worked:.0f} s of work):")
print(f"  start {start[0]:.0f} MB (anonymous {start[1]:.0f}), peak {peak[0]:.0f} MB, right after {after[0]:.0f} MB")
def line(label, m):
    mark = "meets" if m[0] <= goal else "misses"
    print(f"  {label}: {m[0]:.0f} MB (anonymous {m[1]:.0f}), {m[0] - start[0]:+.0f} MB from start"
          f"  ({mark} the goal: at most {goal:.0f} MB, start + {GOAL_MB})")


for s, m in later:
    line(f"{s:3d} s after the last grab" if kind == "grabs" else f"{s:3d} s after the last edit", m)
if kind == "grabs":
    if after_reading:
        print(f"  the indexer read the last grab {read_at:.0f} s after it")
        line(" 60 s after the indexer's last reading", after_reading)
    elif indexer_wait > 0:
        print(f"  the indexer had not caught up within {indexer_wait:.0f} s")
