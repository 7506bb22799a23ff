#!/usr/bin/env python3
"""Hot keys while the clipboard is busy, in a 3840 x 2160 session showing
the 4K desktop fixture, with a tray host:
  1. Edit Clipboard Image (the tarnwick://clipboard link) while another
     program holds a 100 MB picture: Copy Area's hot key right after it,
     hot key to overlay, while the bytes come over;
  2. every target of a 4K grab asked for again and again (as a clipboard
     manager does) while Copy Area's hot key is pressed.
Reported: hot key to overlay (median, worst, presses over 1 s; goal: every
one within 1 s), how long another program waits for TARGETS and for the
grab's PNG meanwhile (the PNG's rate too), and the machine's load average
(quiet or busy).
Run it through bench/clipboard-busy (it starts the session)."""
import os, shutil, statistics, subprocess, sys, tempfile, threading, time, zlib, struct
import bench_app
from bench_app import App

build = sys.argv[1]
presses = int(sys.argv[2]) if len(sys.argv) > 2 else 8
program = os.path.join(build, "src/main/tarnwick")
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.path.join(os.environ.get("TW_FIXTURES", os.path.join(here, "..", "..", "shared", "fixtures")),
                       "desktop-4k.png")
work = tempfile.mkdtemp(prefix="tw-clipboard-busy-")


def png_of_noise(path, side):
    """A PNG of `side` x `side` pixels of noise: it does not compress, so
    its bytes are as many as its pixels' (3 a pixel)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    z = zlib.compressobj(1)
    parts = [z.compress(b"\x00" + os.urandom(3 * side)) for _ in range(side)]
    parts.append(z.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))


if os.path.exists(fixture):
    subprocess.run(["display", "-window", "root", fixture])  # sets the root's picture, then exits
started = App(program, work)
app, text, env = started.process, started.text, started.env


def wait(cond, timeout):
    return bench_app.wait(cond, timeout, 0.003)


def editors():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tarnwick Editor$"],
                          capture_output=True, text=True).stdout.split()


def press():
    """Copy Area's hot key to its overlay, in ms (inf: none within 30 s); Escape ends it."""
    before = text().count("overlay presented in")
    t0 = time.monotonic()
    subprocess.run(["xdotool", "key", "ctrl+shift+2"])
    ok = wait(lambda: text().count("overlay presented in") > before, 30)
    ms = (time.monotonic() - t0) * 1000 if ok else float("inf")
    time.sleep(0.15)
    subprocess.run(["xdotool", "key", "Escape"])
    return ms


def report(name, times):
    finite = [t for t in times if t != float("inf")]
    slow = sum(1 for t in times if t > 1000)
    median = statistics.median(finite) if finite else float("nan")
    print(f"  {name}: {len(times)} presses, median {median:.0f} ms, worst {max(times):.0f} ms, "
          f"{slow} over 1000 ms (goal: none)")


loads = [open("/proc/loadavg").read().split()[0]]
try:
    if not wait(lambda: "tarnwick launched" in text(), 30):
        sys.exit("clipboard-busy: the program did not start")
    time.sleep(3)

    # 1. A 100 MB picture held by another program, asked for by Edit Clipboard Image.
    big = os.path.join(work, "big.png")
    png_of_noise(big, 5800)
    size = os.path.getsize(big)
    fetching = []
    for _ in range(presses):
        subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", big])
        time.sleep(0.3)
        subprocess.run([program, "tarnwick://clipboard"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fetching.append(press())
        # The editor opens once the picture is read; it goes before the next round.
        wait(lambda: editors(), 120)
        for w in editors():
            subprocess.run(["xdotool", "windowclose", w])
        wait(lambda: not editors(), 60)
        time.sleep(0.5)

    # 2. A 4K grab on the clipboard, every target asked for, over and over.
    subprocess.run(["xdotool", "key", "ctrl+shift+1"])
    wait(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                capture_output=True).stdout[:4] == b"\x89PNG", 30)
    time.sleep(1)
    targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"],
                             capture_output=True, text=True).stdout.split()
    stop = threading.Event()
    asked = [0]
    # How long each answer took another program, by target: TARGETS and the
    # picture's PNG (its bytes too) are the ones a clipboard manager waits for.
    answers = {"TARGETS": [], "image/png": []}
    png_bytes = [0]

    def ask_every_target():
        while not stop.is_set():
            for t in targets:
                if stop.is_set():
                    break
                t0 = time.monotonic()
                got = subprocess.run(["xclip", "-selection", "clipboard", "-t", t, "-o"], capture_output=True,
                                     timeout=60)
                if t in answers:
                    answers[t].append((time.monotonic() - t0) * 1000)
                if t == "image/png":
                    png_bytes[0] = len(got.stdout)
                asked[0] += 1

    asker = threading.Thread(target=ask_every_target)
    asker.start()
    time.sleep(1)
    converting = []
    for _ in range(presses):
        converting.append(press())
        time.sleep(0.5)
    stop.set()
    asker.join()
    loads.append(open("/proc/loadavg").read().split()[0])
finally:
    app.terminate()
    try:
        app.wait(60)  # a busy machine's program may take seconds to quit
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(work, ignore_errors=True)

print(f"clipboard-busy: load average {loads[0]} at the start, {loads[-1]} at the end (8 cores)")
report(f"hot key to overlay while Edit Clipboard Image reads a {size / 1e6:.0f} MB picture", fetching)
report(f"hot key to overlay while every target of a 4K grab is asked for ({len(targets)} targets, "
       f"{asked[0]} requests)", converting)
for t, times in answers.items():
    if not times:
        continue
    median = statistics.median(times)
    rate = f", {png_bytes[0] / 1e6 / (median / 1000):.0f} MB/s ({png_bytes[0] / 1e6:.1f} MB)" if t == "image/png" else ""
    print(f"  {t} read by another program meanwhile: {len(times)} reads, median {median:.0f} ms, "
          f"worst {max(times):.0f} ms{rate}")
