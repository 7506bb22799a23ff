#!/usr/bin/env python3
"""A kill run of takes: a take of an area started with its hot key and a
drag, the program killed with SIGKILL at a moment of it (as it starts, in
its first second, later, or a moment after Stop), then started again;
sound on (the computer's and a microphone that hears a tone, from a private
sound server) in every other round. After each start it waits until the
takes folder is empty and counts what the take left: a saved movie with
its History row that plays through (ffprobe decodes it without a word),
one mixed sound track when sound was on; or one banner that says it could
not be kept. Nothing is lost when each take is one or the other; nothing is
twice when each take has at most one row and one saved file. Reports the
totals; exits 1 when anything was lost or doubled. Run it through
bench/take-kill-run (it starts the session)."""
import json, os, plistlib, random, shutil, sqlite3, subprocess, sys, tempfile, time

from take_runs import App, end_all, sound_server, start_take, xdotool

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 24
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 78
rng = random.Random(seed)

data = os.path.join(os.environ["XDG_DATA_HOME"], "Tarnwick")
takes = os.path.join(os.environ["XDG_CACHE_HOME"], "tarnwick", "takes")
work = tempfile.mkdtemp(prefix="tw-take-kill-run-")
saved = os.path.join(work, "saved")
os.makedirs(saved)
config = os.path.join(os.environ["XDG_CONFIG_HOME"], "tarnwick")
os.makedirs(config, exist_ok=True)

# Moments of the kill after the take said it started (seconds); "stop"
# kills a moment after Stop.
moments = [0, 0.1, 0.3, 0.6, 1.0, 1.5, 3.0, "stop"]


def settings(sound):
    values = {"saveFolder": saved, "fileNamePattern": "take", "recordingShowsPointer": False,
              "recordingComputerAudio": sound}
    if sound:
        values["recordingMicrophone"] = "tw_mic"  # present but empty is the default microphone
    with open(os.path.join(config, "com.brassfinches.screenshot.plist"), "wb") as f:
        plistlib.dump(values, f)


def rows():
    db = os.path.join(data, "history.sqlite")
    if not os.path.exists(db):
        return []
    con = sqlite3.connect(db)
    try:
        return [r[0] for r in con.execute("SELECT file_path FROM captures WHERE kind = 'recording' ORDER BY id")]
    finally:
        con.close()


def pending():
    return [n for n in os.listdir(takes)] if os.path.isdir(takes) else []


def plays(path, sound):
    """Whether ffprobe reads it through without a word, with its tracks."""
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-print_format", "json", "-show_streams", path],
                       capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        return False, r.stderr.strip()[:200]
    streams = json.loads(r.stdout).get("streams", [])
    video = [s for s in streams if s.get("codec_type") == "video"]
    audio = [s for s in streams if s.get("codec_type") == "audio"]
    if len(video) != 1 or int(video[0].get("nb_read_frames", "0")) < 1:
        return False, "no picture"
    if len(audio) != (1 if sound else 0):
        return False, "%d sound tracks" % len(audio)
    return True, ""


def take():
    return start_take(100, 100, 740, 460)


def main():
    # The microphone hears a tone all through; the computer plays nothing.
    server = sound_server(os.path.join(work, "pulse"), [(660, "tw_micsink")], 12000 / 32767)
    tally = {"kept": 0, "told": 0, "lost": 0, "twice": 0, "unplayable": 0, "not started": 0}
    lines = []
    # Each round's settings are in place before the start that runs it.
    sound_of = lambda n: n % 2 == 1
    settings(sound_of(0))
    app = App(build, os.path.join(work, "app.log"))
    if not app.wait_for("tarnwick launched"):
        print("the program did not start")
        return 1
    for n in range(rounds):
        sound = sound_of(n)
        moment = moments[(n // 2) % len(moments)] if n < 2 * len(moments) else rng.choice(moments)
        rows_before, files_before = rows(), set(os.listdir(saved))
        banners_before = 0
        started = app.count("recording started")
        if not take() or not app.wait_for("recording started", 20, started + 1):
            tally["not started"] += 1
            app.kill()
            settings(sound)
            app = App(build, os.path.join(work, "app.log"))
            app.wait_for("tarnwick launched")
            time.sleep(1)
            continue
        if moment == "stop":
            time.sleep(rng.uniform(1.0, 3.0))
            xdotool("key", "ctrl+alt+7")
            time.sleep(rng.uniform(0, 0.4))
        else:
            time.sleep(moment)
        app.kill()
        settings(sound_of(n + 1))
        app = App(build, os.path.join(work, "app.log"))
        if not app.wait_for("tarnwick launched"):
            print("the program did not start again")
            return 1
        # Recovery settles: the takes folder empty, and a row or a banner.
        end = time.monotonic() + 120
        while time.monotonic() < end:
            told = app.count("banner shown: Take")
            if not pending() and (len(rows()) > len(rows_before) or told > banners_before):
                break
            time.sleep(0.1)
        time.sleep(1.5)  # anything more would show now
        new_rows = rows()[len(rows_before):]
        new_files = set(os.listdir(saved)) - files_before
        told = app.count("banner shown: Take")
        what = ""
        if len(new_rows) > 1 or len(new_files) > 1 or told > 1 or (new_rows and told):
            tally["twice"] += 1
            what = "twice: rows %d files %d banners %d" % (len(new_rows), len(new_files), told)
        elif new_rows and new_files:
            ok, why = plays(new_rows[0], sound)
            if ok and new_rows[0] == os.path.join(saved, next(iter(new_files))):
                tally["kept"] += 1
                what = "kept"
            else:
                tally["unplayable"] += 1
                what = "unplayable: " + why
        elif told == 1 and not new_rows:
            tally["told"] += 1
            what = "told: " + next(l for l in app.lines() if "banner shown: Take" in l).split("banner shown: ")[-1]
        else:
            tally["lost"] += 1
            what = "lost: rows %d files %d banners %d pending %s" % (len(new_rows), len(new_files), told, pending())
        lines.append("round %2d sound %-5s kill %-4s %s" % (n, sound, moment, what))
        print(lines[-1], flush=True)
    app.kill()
    print("takes: %d; kept %d, told %d, lost %d, twice %d, unplayable %d, not started %d" %
          (rounds, tally["kept"], tally["told"], tally["lost"], tally["twice"], tally["unplayable"], tally["not started"]))
    end_all(server)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if tally["lost"] or tally["twice"] or tally["unplayable"] else 0


if __name__ == "__main__":
    sys.exit(main())
