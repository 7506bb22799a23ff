#!/usr/bin/env python3
"""A kill run: bursts of Copy Screen (its hot key, pressed 1 to 4 times a
few dozen ms apart), the program killed with SIGKILL during each burst,
then started again; "Save every grab" on in every other round. In three
rounds of four the kill comes right after the clipboard offers one of the
burst's grabs (another program's request for its formats is answered; a
few ms later at most), in the fourth at a random moment of the burst.
After each start it counts what the grabs left: History rows, copies in
`images`, saved files, and what a paste (xclip, polling all through the
burst) had. Nothing is lost when every grab the clipboard offered (its log
line "clipboard: wrote png", or its formats answered) and every picture a paste had has its row,
copy and saved file; nothing is twice when rows, copies and saved files are
one each per grab. Reports the totals; exits 1 when anything was lost or
doubled. Run it through bench/grab-kill-run (it starts the session)."""
import hashlib, os, plistlib, random, shutil, signal, sqlite3, subprocess, sys, tempfile, threading, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 40
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 68
rng = random.Random(seed)

data = os.path.join(os.environ["XDG_DATA_HOME"], "Tarnwick")
images = os.path.join(data, "images")
records = os.path.join(data, "PendingGrabs")
work = tempfile.mkdtemp(prefix="tw-kill-run-")
saved = os.path.join(work, "saved")
os.makedirs(saved)
config = os.path.join(os.environ["XDG_CONFIG_HOME"], "tarnwick")
os.makedirs(config, exist_ok=True)


def settings(save):
    with open(os.path.join(config, "com.brassfinches.screenshot.plist"), "wb") as f:
        plistlib.dump({"saveEveryGrab": save, "saveFolder": saved, "fileNamePattern": "shot",
                       "saveFormat": "png", "showThumbnail": False}, f)


def files(folder, temporaries=False):
    if not os.path.isdir(folder):
        return set()
    names = set(os.listdir(folder))
    if not temporaries:
        names = {n for n in names if not (n.startswith(".tarnwick-") and n.endswith(".part"))}
    return names


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def rows():
    db = os.path.join(data, "history.sqlite")
    if not os.path.exists(db):
        return []
    con = sqlite3.connect(db)
    try:
        return [r[0] for r in con.execute("SELECT image_path FROM captures ORDER BY id")]
    finally:
        con.close()


class App:
    def __init__(self):
        self.log = open(os.path.join(work, "app.log"), "a+b")
        self.start = self.log.seek(0, os.SEEK_END)
        self.proc = subprocess.Popen([os.path.join(build, "src/main/tarnwick")], stdout=subprocess.DEVNULL,
                                     stderr=self.log)

    def lines(self):
        with open(self.log.name, "rb") as f:
            f.seek(self.start)
            return f.read().decode("utf-8", "replace").splitlines()

    def wait_launched(self):
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if any("tarnwick launched" in l for l in self.lines()):
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def paster(stop, had):
    """Pastes the clipboard's PNG over and over, as another program would."""
    while not stop.is_set():
        try:
            r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                               timeout=2)
        except subprocess.TimeoutExpired:
            continue  # its owner was killed while it answered
        if r.returncode == 0 and r.stdout.startswith(b"\x89PNG"):
            had.add(hashlib.sha256(r.stdout).hexdigest())
        else:
            time.sleep(0.01)


def clip(target):
    try:
        r = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"], capture_output=True, timeout=5)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 else None


def watcher(stop, offers, initial, taken, answered):
    """Counts the grabs the clipboard offers: a new owner (its time stamp)
    whose formats, asked for as a paste asks first, include a PNG. `taken`
    gets the owners seen, offered or not (one a later grab replaced within
    a few ms may be missed)."""
    seen = {initial}
    while not stop.is_set():
        stamp = clip("TIMESTAMP")
        if stamp is None or stamp in seen:
            time.sleep(0.002)
            continue
        taken.add(stamp)
        targets = clip("TARGETS")
        if targets is not None and b"image/png" in targets:
            seen.add(stamp)
            answered.add(stamp)
            offers.release()


totals = dict(rounds=0, presses=0, kills_at_offer=0, kills_at_random=0, taken=0, offered=0, pasted=0, rows=0, copies=0, saved=0, kept_unoffered=0,
              lost=0, twice=0, temporaries_left=0)
problems = []
app = None
for r in range(rounds):
    save = r % 2 == 0
    # The settings are read as the program starts: set them while none runs.
    if app:
        app.kill()
    settings(save)
    app = App()
    if not app.wait_launched():
        problems.append(f"round {r}: the program did not start")
        break
    time.sleep(0.3)
    before_rows = rows()
    before_copies = files(images)
    before_saved = files(saved)
    had, stop, offers, taken, answered = set(), threading.Event(), threading.Semaphore(0), set(), set()
    t = threading.Thread(target=paster, args=(stop, had))
    w = threading.Thread(target=watcher, args=(stop, offers, clip("TIMESTAMP"), taken, answered))
    t.start()
    w.start()
    presses = rng.randint(1, 4)
    at_offer = r % 4 != 3
    # The offer of which grab of the burst the kill follows, or when.
    nth = rng.randint(1, presses)
    delay = rng.uniform(0, 0.005)
    kill_at = time.monotonic() + rng.uniform(0.05, 0.25 * presses + 0.6)

    gaps = [rng.uniform(0.02, 0.25) for _ in range(presses)]

    def burst():
        for gap in gaps:
            subprocess.run(["xdotool", "key", "ctrl+shift+1"])
            time.sleep(gap)

    b = threading.Thread(target=burst)
    b.start()
    if at_offer:
        # A press that comes while a grab is still being made may make
        # none: then the kill follows the burst's last offer.
        seen = 0
        while seen < nth and offers.acquire(timeout=10 if seen == 0 else 3):
            seen += 1
        if seen == 0:
            problems.append(f"round {r}: none of {presses} grabs was offered")
        nth = seen
        time.sleep(delay)
    else:
        while time.monotonic() < kill_at:
            time.sleep(0.005)
    app.kill()
    totals["kills_at_offer" if at_offer else "kills_at_random"] += 1
    totals["presses"] += presses
    b.join()
    stop.set()
    t.join()
    w.join()
    # Offered: told in the log, or seen answered (the kill may come before
    # the log line).
    offered = max(sum(1 for l in app.lines() if "clipboard: wrote png" in l), len(answered))

    app = App()
    if not app.wait_launched():
        problems.append(f"round {r}: the program did not start after the kill")
        break
    end = time.monotonic() + 30
    while files(records, True) and time.monotonic() < end:
        time.sleep(0.05)
    time.sleep(0.5)
    new_rows = rows()[len(before_rows):]
    new_copies = files(images) - before_copies
    new_saved = files(saved) - before_saved
    left = [n for d in (images, saved, records) for n in files(d, True) if n.startswith(".tarnwick-")]
    copy_digests = [digest(p) for p in new_rows if p and os.path.exists(p)]
    saved_digests = sorted(digest(os.path.join(saved, n)) for n in new_saved)

    n = len(new_rows)
    # Grabs lost: offered (or pasted) and not in the History.
    lost = max(offered - n, len([h for h in had if h not in copy_digests]), 0)
    twice = 0
    if len(new_copies) != n or len(set(new_rows)) != n or len(copy_digests) != n:
        twice += abs(len(new_copies) - n) + (n - len(set(new_rows)))
        problems.append(f"round {r}: {n} rows, {len(new_copies)} copies, {len(copy_digests)} readable")
    if save and saved_digests != sorted(copy_digests):
        problems.append(f"round {r}: saved files {len(new_saved)} do not match the {n} copies")
        twice += max(0, len(new_saved) - n)
        lost += max(0, n - len(new_saved))
    if not save and new_saved:
        problems.append(f"round {r}: {len(new_saved)} files saved with saving off")
    if files(records, True):
        problems.append(f"round {r}: records left: {sorted(files(records, True))}")
    if lost or twice:
        problems.append(f"round {r}: offered {offered}, pasted {len(had)}, rows {n}: lost {lost}, twice {twice}")
    totals["rounds"] += 1
    totals["taken"] += len(taken)
    totals["offered"] += offered
    totals["pasted"] += len(had)
    totals["rows"] += n
    totals["copies"] += len(new_copies)
    totals["saved"] += len(new_saved)
    totals["kept_unoffered"] += max(0, n - offered)
    totals["lost"] += lost
    totals["twice"] += twice
    totals["temporaries_left"] += len(left)
    print(f"round {r:2}: saving {'on ' if save else 'off'} presses {presses} "
          f"kill {'after offer ' + str(nth) if at_offer else 'at random'} taken {len(taken)} offered {offered} pasted {len(had)} "
          f"rows {n} copies {len(new_copies)} saved {len(new_saved)} temporaries left {len(left)}", flush=True)

app.kill()
shutil.rmtree(work, ignore_errors=True)
print("grab-kill-run:", " ".join(f"{k}={v}" for k, v in totals.items()))
for p in problems:
    print("  " + p)
sys.exit(1 if problems or totals["lost"] or totals["twice"] else 0)
