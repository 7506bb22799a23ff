#!/usr/bin/env python3
"""Hot key to a saved 4K PNG with our own panels up, beside scrot writing
the same screen (the whole process), alternated pair by pair, with the load
beside every pair. Three ways to grab:
  clear    Copy Screen with nothing of ours on screen (banners, no cards;
           each grab waits for the last banner to go);
  card     Copy Screen with the last grab's card still up;
  burst    five Copy Screens in a row, banners, each pressed as soon as the
           last one's file is there (its banner still up).
Copy Screen's 120 ms settle pause is part of Tarnwick's time.
Run it through bench/panels-grab-4k (it starts the 3840 x 2160 session);
TW_BENCH_MODES (e.g. "card burst") and TW_BENCH_RUNS choose what runs.

Measured under a compositing manager (panels-grab-4k --composite, no
wallpaper property on the root), before and after the desktop's colour was
read away from the windows and the wait for a panel hidden a moment ago
left the GUI thread, alternated pairs of three bursts each (ratio to scrot,
with the load):
  burst  before 1.75 (load 2.9-3.5), 1.65 (3.4-4.0), 1.91 (4.5-4.6),
                1.97 (2.4-2.7), 1.82 (1.7-1.9);
         after  0.39 (load 2.4-2.8), 0.38 (4.4-4.6), 0.53 (4.4-5.0),
                0.39 (1.8-2.0), 0.43 (1.6-1.7).
  card   before 0.35 (load 3.3-3.4), 0.41 (4.0), 0.42 (4.5-4.8);
         after  0.33 (load 2.3-2.5), 0.35 (4.5-4.6), 0.38 (3.8-4.1).
Before, every grab with a banner up hid it and slept 120 ms (the composed
grab found the desktop's colour disagreeing beside the banner), and each
grab of a burst waited the whole second's bound for the last banner to
leave the screen. After, the first burst of a session is still about 390 ms
a grab: one of its grabs waits the bound for the first banner (taller than
the next), whose lower part xcompmgr never repaints. Without a compositing
manager, two pairs: burst 0.36 (load 4.6-4.7) before, 0.42 (6.2-6.7) after
(ours 295 and 284 ms); card 0.31 and 0.31."""
import os, plistlib, shutil, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.environ.get("TW_FIXTURES", os.path.join(here, "..", "..", "shared", "fixtures"))
fixture = os.path.join(fixture, "desktop-4k.png")
runs = int(os.environ.get("TW_BENCH_RUNS", "5"))
modes = os.environ.get("TW_BENCH_MODES", "clear card burst").split()


def load():
    return os.getloadavg()[0]


def wait_new(folder, before, timeout=15.0):
    """When the first new, visible file came in `folder` (a picture is named only once whole)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(not n.startswith(".") and n not in before for n in os.listdir(folder)):
            return time.monotonic()
        time.sleep(0.0005)
    return None


def hot_key():
    subprocess.run(["xdotool", "key", "ctrl+shift+1"], check=True)


class Tarnwick:
    def __init__(self, work, cards):
        self.saved = os.path.join(work, "saved")
        os.makedirs(self.saved, exist_ok=True)
        config = os.path.join(os.environ["XDG_CONFIG_HOME"], "tarnwick")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "com.brassfinches.screenshot.plist"), "wb") as f:
            plistlib.dump({"saveEveryGrab": True, "saveFolder": self.saved, "fileNamePattern": "shot",
                           "saveFormat": "png", "showThumbnail": cards}, f)
        env = dict(os.environ)
        self.log = open(os.path.join(work, "tarnwick.log"), "w")
        if os.environ.get("TW_BENCH_LOG"):
            env["TW_LOG_STDERR"] = "1"
        self.process = subprocess.Popen([os.path.join(build, "src/main/tarnwick")], stdout=subprocess.DEVNULL,
                                        stderr=self.log, env=env)
        time.sleep(3)  # hot keys installed, caches warm

    def grab(self):
        """Milliseconds from the hot key to the saved file."""
        before = set(os.listdir(self.saved))
        t0 = time.monotonic()
        hot_key()
        t1 = wait_new(self.saved, before)
        if t1 is None:
            print("panels-grab: Tarnwick saved nothing")
            sys.exit(1)
        return (t1 - t0) * 1000

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def scrot(work, i):
    out = os.path.join(work, f"scrot-{i}.png")
    t0 = time.monotonic()
    subprocess.run(["scrot", "-o", out], check=True)
    return (time.monotonic() - t0) * 1000


def report(mode, pairs):
    ours = [p[0] for p in pairs]
    theirs = [p[1] for p in pairs]
    loads = [p[2] for p in pairs]
    mo, mt = statistics.median(ours), statistics.median(theirs)
    print(f"{mode}: tarnwick median {mo:.0f} ms ({' '.join(f'{v:.0f}' for v in ours)}), "
          f"scrot median {mt:.0f} ms ({' '.join(f'{v:.0f}' for v in theirs)}), ratio {mo / mt:.2f}, "
          f"load {min(loads):.1f}-{max(loads):.1f}")
    sys.stdout.flush()


def run_mode(mode, work):
    app = Tarnwick(work, cards=(mode == "card"))
    pairs = []
    try:
        if mode == "card":
            app.grab()  # the first grab pays its page faults and puts the first card up
            time.sleep(1.0)
            for i in range(runs):
                ours = app.grab()
                time.sleep(1.0)
                pairs.append((ours, scrot(work, i), load()))
                time.sleep(0.5)
        elif mode == "clear":
            app.grab()
            time.sleep(3.5)  # its banner goes
            for i in range(runs):
                ours = app.grab()
                time.sleep(3.5)
                pairs.append((ours, scrot(work, i), load()))
                time.sleep(0.5)
        else:  # burst: five grabs one after another, against five scrots
            app.grab()
            time.sleep(3.5)
            for i in range(runs):
                ours = [app.grab() for _ in range(5)]
                time.sleep(3.5)
                theirs = [scrot(work, f"{i}-{k}") for k in range(5)]
                pairs.append((sum(ours) / 5, sum(theirs) / 5, load()))
                time.sleep(0.5)
    finally:
        app.stop()
        if os.environ.get("TW_BENCH_LOG"):
            shutil.copy(os.path.join(work, "tarnwick.log"), os.environ["TW_BENCH_LOG"] + "-" + mode)
    report(mode, pairs)


if os.path.exists(fixture):
    # display sets the root background and then exits with 1 under Xvfb.
    subprocess.run(["display", "-window", "root", fixture])
else:
    print(f"panels-grab: no fixture at {fixture}; the screen is the empty desktop")
if not shutil.which("scrot"):
    print("panels-grab: scrot is not installed: no comparison")
    sys.exit(0)
for mode in modes:
    work = tempfile.mkdtemp(prefix="tw-panels-grab-")
    try:
        run_mode(mode, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
