#!/usr/bin/env python3
"""Opening a large picture while the program keeps answering: a PNG of
16000 x 16000 pixels of one colour (made here; it compresses to under a
megabyte) handed to the running program by a second start. While it opens,
Copy Area's hot key is pressed again and again (Escape after each overlay)
and second starts hand over a small picture; reported: hot key to overlay
(worst and median, goal: within 1 s), the second starts' time and exit
codes (goal: every one taken), the time until the large picture's editor
shows, and the program's memory at its peak.
Run it through bench/open-large-bench (it starts the session)."""
import os, re, statistics, struct, subprocess, sys, tempfile, threading, time, zlib
import bench_app
from bench_app import App, wait

build = sys.argv[1]
side = int(sys.argv[2]) if len(sys.argv) > 2 else 16000
program = os.path.join(build, "src/main/tarnwick")
work = tempfile.mkdtemp(prefix="tw-open-large-")


def png(path, side, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    row = b"\x00" + bytes(rgb) * side
    z = zlib.compressobj(9)
    idat = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", idat) + chunk(b"IEND", b""))


big, small = os.path.join(work, "big.png"), os.path.join(work, "small.png")
png(big, side, (40, 120, 200))
png(small, 200, (230, 90, 20))

started = App(program, work)
app, text, env = started.process, started.text, started.env


def editors():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tarnwick Editor$"],
                         capture_output=True, text=True).stdout
    return out.split()


def rss():
    with open(f"/proc/{app.pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


try:
    if not wait(lambda: "tarnwick launched" in text(), 30):
        sys.exit("open-large: the program did not start")
    time.sleep(5)
    t0 = time.monotonic()
    handed = subprocess.run([program, big], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    presses, starts, peak = [], [], rss()
    shown = None
    done = threading.Event()

    def hand_over():
        # Second starts, one after another, until the editor has shown.
        while not done.is_set():
            s0 = time.monotonic()
            code = subprocess.run([program, small], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode
            starts.append(((time.monotonic() - s0) * 1000, code))
            time.sleep(0.2)

    starter = threading.Thread(target=hand_over)
    starter.start()
    # Presses until the editor has shown and two more seconds have passed.
    while time.monotonic() - t0 < 300:
        if shown is None and editors():
            shown = time.monotonic() - t0
        if shown is not None and time.monotonic() - t0 > shown + 2:
            break
        before = text().count("overlay presented in")
        k0 = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+shift+2"])
        ok = wait(lambda: text().count("overlay presented in") > before, 10)
        presses.append((time.monotonic() - k0) * 1000 if ok else float("inf"))
        time.sleep(0.1)
        subprocess.run(["xdotool", "key", "Escape"])
        peak = max(peak, rss())
        time.sleep(0.1)
    done.set()
    starter.join()
finally:
    app.terminate()
    app.wait(10)

print(f"open-large: {side} x {side} PNG of {os.path.getsize(big)} bytes; first hand-over exit {handed.returncode}")
print(f"  editor shown after {shown:.1f} s" if shown is not None else "  editor never shown")
finite = [p for p in presses if p != float("inf")]
print(f"  hot key to overlay while opening: {len(presses)} presses, {len(presses) - len(finite)} without an overlay; "
      f"median {statistics.median(finite):.0f} ms, worst {max(presses):.0f} ms (goal: every one within 1000 ms)")
taken = sum(1 for _, c in starts if c == 0)
print(f"  second starts meanwhile: {taken} of {len(starts)} taken; median {statistics.median(t for t, _ in starts):.0f} ms, "
      f"worst {max(t for t, _ in starts):.0f} ms (goal: every one taken)")
print(f"  memory at its peak: {peak:.0f} MB")
