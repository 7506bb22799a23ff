#!/usr/bin/env python3
"""Copy Screen's hot key to the grab's card, to the clipboard taken and to
the saved file (with "Save every grab" on and the text index off), for two
builds of the program in pairs: the same session, the same desktop (the 4K
fixture scaled to the screen), starts of the one and of the other taking
turns, each with a settings and data folder of its own. The clock is
card_time_probe (from outside the program, through XTEST). Reported: the
medians of each build, and the median of the pairs' ratios (new / old).
Run it through bench/card-time (it starts a session for each screen size)."""
import os, plistlib, shutil, signal, statistics, subprocess, sys, tempfile, time

old, new, probe = sys.argv[1], sys.argv[2], sys.argv[3]
rounds = int(os.environ.get("TW_BENCH_ROUNDS", "4"))
presses = int(os.environ.get("TW_BENCH_PRESSES", "5"))
here = os.path.dirname(os.path.abspath(__file__))
fixture = os.path.join(os.environ.get("TW_FIXTURES", os.path.join(here, "..", "..", "shared", "fixtures")),
                       "desktop-4k.png")
size = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
size = next(l.split()[1] for l in size.splitlines() if "dimensions:" in l)
if os.path.exists(fixture):
    # display sets the root background and then exits.
    subprocess.run(["display", "-window", "root", "-resize", size + "!", fixture], stderr=subprocess.DEVNULL)
else:
    print(f"card-time: no fixture at {fixture}; the screen is the empty desktop")

work = tempfile.mkdtemp(prefix="tw-card-time-")


def run(program, name):
    """One start of `program`: `presses` + 1 grabs (the first pays its page
    faults and is left out); each press's card, clipboard and save in ms."""
    home = os.path.join(work, name)
    saved = os.path.join(home, "saved")
    config = os.path.join(home, "config", "tarnwick")
    os.makedirs(saved, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "com.brassfinches.screenshot.plist"), "wb") as f:
        plistlib.dump({"saveEveryGrab": True, "saveFolder": saved, "fileNamePattern": "shot", "saveFormat": "png",
                       "indexGrabText": False}, f)
    env = dict(os.environ, TW_LOG_STDERR="1", XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    log = os.path.join(home, "log")
    app = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=open(log, "w"), env=env)
    try:
        end = time.monotonic() + 30
        while time.monotonic() < end and "tarnwick launched" not in open(log, errors="replace").read():
            time.sleep(0.05)
        time.sleep(2)  # the start's own work done
        out = subprocess.run([probe, str(app.pid), str(presses + 1), "2500", saved], capture_output=True, text=True,
                             timeout=600).stdout
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(20)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
    rows = [tuple(float(v) for v in line.split()) for line in out.splitlines() if line.strip()]
    return rows[1:]


results = {"old": [], "new": []}
for r in range(rounds):
    order = [("old", old), ("new", new)] if r % 2 == 0 else [("new", new), ("old", old)]
    for name, program in order:
        results[name].append(run(program, name))


def med(values):
    values = [v for v in values if v >= 0]
    return statistics.median(values) if values else float("nan")


print(f"screen {size}: {rounds} rounds of {presses} Copy Screen grabs each, builds taking turns")
for i, what in enumerate(["card", "clipboard", "saved file"]):
    o = [row[i] for rnd in results["old"] for row in rnd]
    n = [row[i] for rnd in results["new"] for row in rnd]
    # Pairs: the k-th press of a round of each build.
    ratios = [b[i] / a[i] for ro, rn in zip(results["old"], results["new"]) for a, b in zip(ro, rn)
              if a[i] > 0 and b[i] > 0]
    missed = sum(1 for v in n if v < 0), sum(1 for v in o if v < 0)
    print(f"  {what:10s}  old median {med(o):7.1f} ms  new median {med(n):7.1f} ms  "
          f"pairs new/old median {med(ratios):.2f} (min {min(ratios, default=float('nan')):.2f}, "
          f"max {max(ratios, default=float('nan')):.2f})  missed new {missed[0]} old {missed[1]}")
    print(f"              old: {' '.join(f'{v:.0f}' for v in o)}")
    print(f"              new: {' '.join(f'{v:.0f}' for v in n)}")
print(f"  load average: {os.getloadavg()[0]:.1f}")
shutil.rmtree(work, ignore_errors=True)
