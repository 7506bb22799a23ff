#!/usr/bin/env python3
"""Hot key to a complete saved picture: Tarnwick's Copy Screen with
"saveEveryGrab" on, beside ImageMagick's `import -window root` writing the
same screen as PNG (the whole process), in one X session showing the 4K
desktop fixture. Median of 5 each, and their ratio; Copy Screen's 120 ms
settle pause is part of Tarnwick's time.
Run it through bench/save-bench-4k (it starts the 3840 x 2160 session)."""
import os, plistlib, shutil, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.environ.get("TW_FIXTURES", os.path.join(here, "..", "..", "shared", "fixtures"))
fixture = os.path.join(fixture, "desktop-4k.png")
runs = 5

def wait_new(folder, before, timeout=10.0):
    """The first new, visible file in `folder` (a picture is named only once whole)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        names = [n for n in os.listdir(folder) if not n.startswith(".") and n not in before]
        if names:
            return time.monotonic(), names[0]
        time.sleep(0.0005)
    return None, None

if os.path.exists(fixture):
    # display sets the root background and then exits with 1 under Xvfb.
    subprocess.run(["display", "-window", "root", fixture])
else:
    print(f"save-bench: no fixture at {fixture}; the screen is the empty desktop")

work = tempfile.mkdtemp(prefix="tw-save-bench-")
saved = os.path.join(work, "saved")
os.makedirs(saved)
config = os.path.join(os.environ["XDG_CONFIG_HOME"], "tarnwick")
os.makedirs(config, exist_ok=True)
with open(os.path.join(config, "com.brassfinches.screenshot.plist"), "wb") as f:
    plistlib.dump({"saveEveryGrab": True, "saveFolder": saved, "fileNamePattern": "shot", "saveFormat": "png"}, f)

app = subprocess.Popen([os.path.join(build, "src/main/tarnwick")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    time.sleep(3)  # hot keys installed, caches warm
    ours = []
    for i in range(runs + 1):
        before = set(os.listdir(saved))
        t0 = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+shift+1"], check=True)
        t1, name = wait_new(saved, before)
        if t1 is None:
            print("save-bench: Tarnwick saved nothing")
            sys.exit(1)
        if i:  # the first grab pays its page faults
            ours.append((t1 - t0) * 1000)
        time.sleep(1.0)

    theirs = []
    if shutil.which("import"):
        for i in range(runs + 1):
            out = os.path.join(work, f"import-{i}.png")
            t0 = time.monotonic()
            subprocess.run(["import", "-window", "root", out], check=True)
            if i:
                theirs.append((time.monotonic() - t0) * 1000)
            time.sleep(0.5)
finally:
    app.terminate()
    app.wait(10)

size = os.path.getsize(os.path.join(saved, "shot.png"))
print(f"tarnwick hot key to saved file: median {statistics.median(ours):.1f} ms  runs {' '.join(f'{v:.0f}' for v in ours)}  ({size} bytes)")
if theirs:
    m = statistics.median(theirs)
    print(f"import -window root to saved file: median {m:.1f} ms  runs {' '.join(f'{v:.0f}' for v in theirs)}  ({os.path.getsize(os.path.join(work, 'import-1.png'))} bytes)")
    print(f"ratio tarnwick / import: {statistics.median(ours) / m:.2f}  (goal: at most 0.40, the 120 ms settle included)")
else:
    print("ImageMagick's import is not installed: no ratio")
shutil.rmtree(work, ignore_errors=True)
