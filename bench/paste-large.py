#!/usr/bin/env python3
"""A large picture pasted into an open editor, then hot keys while the
editor redraws: a long page of text (3840 x 21600 by default, a scroll
capture's size) or any size asked (16000 16000), put on the clipboard by
xclip and pasted with Ctrl+V into an editor of a small picture. Reported:
the time until the page shows, Copy Area's hot key to overlay while the
editor's window changes size between presses (median, worst, presses over
1 s; goal: every one within 1 s), the time the editor takes to close, the
program's memory at its peak and after, and the machine's load average.
Run it through bench/paste-large (it starts the session)."""
import os, shutil, re, statistics, struct, subprocess, sys, tempfile, time, zlib
import bench_app
from bench_app import App, chunk, page_png, wait

build = sys.argv[1]
width = int(sys.argv[2]) if len(sys.argv) > 2 else 3840
height = int(sys.argv[3]) if len(sys.argv) > 3 else 21600
presses = int(sys.argv[4]) if len(sys.argv) > 4 else 10
program = os.path.join(build, "src/main/tarnwick")
work = tempfile.mkdtemp(prefix="tw-paste-large-")


def flat_png(path, w, h, rgb):
    z = zlib.compressobj(9)
    row = b"\x00" + bytes(rgb) * w
    data = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


page, small = os.path.join(work, "page.png"), os.path.join(work, "small.png")
if height > 2 * width:
    page_png(page, width, height)
else:
    flat_png(page, width, height, (40, 120, 200))
flat_png(small, 800, 600, (230, 90, 20))
page_mb = os.path.getsize(page) / 1e6

started = App(program, work)
app, text, env = started.process, started.text, started.env


def rss():
    with open(f"/proc/{app.pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


def editors():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tarnwick Editor$"],
                          capture_output=True, text=True).stdout.split()


loads = [open("/proc/loadavg").read().split()[0]]
times, peak, closing, shown = [], 0, None, None
try:
    if not wait(lambda: "tarnwick launched" in text(), 30):
        sys.exit("paste-large: the program did not start")
    time.sleep(3)
    subprocess.run([program, small], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait(lambda: editors(), 30)
    editor = editors()[0]
    subprocess.run(["xdotool", "windowsize", editor, "1000", "800"])
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", page])
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowactivate", "--sync", editor])
    base = rss()
    t0 = time.monotonic()
    subprocess.run(["xdotool", "key", "ctrl+v"])
    # In once the middle of the editor no longer shows the small picture.
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", editor], capture_output=True,
                              text=True).stdout
    g = dict(line.split("=") for line in geometry.split())
    cx, cy = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2

    def middle():
        raw = subprocess.run(["import", "-window", "root", "-crop", f"8x8+{cx}+{cy}", "-depth", "8", "rgb:-"],
                             capture_output=True).stdout
        return tuple(sum(raw[i::3]) // max(1, len(raw) // 3) for i in range(3))

    wait(lambda: abs(middle()[0] - 230) > 30 or abs(middle()[2] - 20) > 30, 300)
    shown = time.monotonic() - t0
    peak = rss()
    for i in range(presses):
        for k in range(4):
            subprocess.run(["xdotool", "windowsize", editor, str(1000 - 40 * ((i + k) % 2)), "800"])
        before = text().count("overlay presented in")
        k0 = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+shift+2"])
        ok = wait(lambda: text().count("overlay presented in") > before, 60)
        times.append((time.monotonic() - k0) * 1000 if ok else float("inf"))
        peak = max(peak, rss())
        time.sleep(0.15)
        subprocess.run(["xdotool", "key", "Escape"])
        time.sleep(0.6)
        peak = max(peak, rss())
    c0 = time.monotonic()
    subprocess.run(["xdotool", "windowclose", editor])
    wait(lambda: not editors(), 120)
    closing = time.monotonic() - c0
    time.sleep(3)
    after = rss()
    loads.append(open("/proc/loadavg").read().split()[0])
finally:
    app.terminate()
    try:
        app.wait(60)  # a busy machine's program may take seconds to quit
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(work, ignore_errors=True)

finite = [t for t in times if t != float("inf")]
print(f"paste-large: {width} x {height} PNG of {page_mb:.0f} MB pasted into an 800 x 600 editor; "
      f"load average {loads[0]} at the start, {loads[-1]} at the end (8 cores)")
print(f"  the pasted picture showed after {shown:.1f} s" if shown is not None else "  it never showed")
print(f"  hot key to overlay while the editor redraws: {len(times)} presses, median "
      f"{statistics.median(finite) if finite else float('nan'):.0f} ms, worst {max(times):.0f} ms, "
      f"{sum(1 for t in times if t > 1000)} over 1000 ms (goal: none)")
print(f"  the editor closed in {closing:.1f} s" if closing is not None else "  the editor never closed")
print(f"  memory: {base:.0f} MB before the paste, {peak:.0f} MB at its peak, {after:.0f} MB after closing")
