#!/usr/bin/env python3
"""Takes with both sounds through the real program, as a user makes them:
Record Area, a 400 x 300 drag, a few seconds, Record Area again. A private
sound server's null output (the computer's sound) hears a steady 440 Hz tone
and its microphone 880 Hz. For each take: how long its picture and its sound
last, the quarter seconds from its first picture to its last that lack
either tone, and Stop to card (the take's receipt: from the press that
stopped it to its file saved and on the clipboard, the card shown next).
With --busy N, N processes keep a core busy each all through. Reports each
take and the totals; exits 1 when a take lacked a tone anywhere. Run it
through bench/take-sound-run (it starts the session).

Measured on the shared 8-core machine (load 13-27), 5 takes a run, before
the sources were opened ahead of the first picture and Stop waited for late
sound -> after: takes of 4 s, 0 of 5 whole (the first 0.5-1.5 s without
either tone) -> 5 of 5; beside 8 busy processes 1 of 5 (up to 1.75 s
missing) -> 5 of 5; takes of 10 s, 1 of 5 (heads of 0.25-0.75 s missing)
-> 4 of 5 and 5 of 5 (one quarter second without 440 Hz in the middle of
one take), beside 8 busy processes 5 of 5. Stop to card, medians: 135 ms
-> 94 ms (4 s), 136 -> 77 ms (4 s, busy), 142 -> 140 and 158 ms (10 s),
183 ms (10 s, busy)."""
import json, math, os, plistlib, shutil, sqlite3, subprocess, sys, tempfile, time
from array import array

from take_runs import App, end_all, sound_server, start_take, xdotool

build = sys.argv[1] if len(sys.argv) > 1 else "build"
takes_wanted = int(sys.argv[2]) if len(sys.argv) > 2 else 5
busy = int(sys.argv[3]) if len(sys.argv) > 3 else 0
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 4.0

data = os.path.join(os.environ["XDG_DATA_HOME"], "Tarnwick")
work = tempfile.mkdtemp(prefix="tw-take-sound-run-")
saved = os.path.join(work, "saved")
os.makedirs(saved)
config_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "tarnwick")
os.makedirs(config_dir, exist_ok=True)
config = os.path.join(config_dir, "com.brassfinches.screenshot.plist")
HEARD = 0.15  # a tone at half of full scale heard in less than about a third of a quarter second falls below


def settings():
    with open(config, "wb") as f:
        plistlib.dump({"saveFolder": saved, "fileNamePattern": "take", "recordingShowsPointer": False,
                       "recordingComputerAudio": True, "recordingMicrophone": "tw_mic"}, f)


def rows():
    db = os.path.join(data, "history.sqlite")
    if not os.path.exists(db):
        return 0
    con = sqlite3.connect(db)
    try:
        return con.execute("SELECT count(*) FROM captures WHERE kind = 'recording'").fetchone()[0]
    finally:
        con.close()


def last_receipt():
    try:
        with open(config, "rb") as f:
            return json.loads(plistlib.load(f).get("journey.recording", "[]"))[-1]
    except Exception:
        return {}


def picture_end(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time,duration_time", "-of", "csv=p=0", movie], capture_output=True, text=True).stdout
    end = 0.0
    for line in out.split():
        f = line.split(",")
        if len(f) >= 2:
            end = max(end, float(f[0]) + float(f[1]))
    return end


def mono_sound(movie):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "f32le",
                          "-"], capture_output=True).stdout
    a = array("f")
    a.frombytes(raw[:len(raw) - len(raw) % 4])
    return a


def level(s, hz, start, end):
    first, last = int(start * 48000), min(len(s), int(end * 48000))
    if last <= first:
        return 0.0
    # Goertzel: the tone's amplitude over the stretch.
    k = 2 * math.cos(2 * math.pi * hz / 48000)
    s1 = s2 = 0.0
    for i in range(first, last):
        s0 = s[i] + k * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / (last - first)


def slices(sound, to):
    missing = {440: [], 880: []}
    at = 0.0
    while at < to - 1e-6:
        start = min(at, to - 0.25)
        for hz in missing:
            if level(sound, hz, start, start + 0.25) < HEARD:
                missing[hz].append(round(start, 2))
        at += 0.25
    return missing


def main():
    children = []
    try:
        # The computer plays 440 Hz, the microphone hears 880 Hz, all through.
        children += sound_server(os.path.join(work, "pulse"), [(440, "tw_null"), (880, "tw_micsink")])
        for _ in range(busy):
            children.append(subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True))
        settings()
        app = App(build, os.path.join(work, "app.log"))
        if not app.wait_for("tarnwick launched"):
            print("the program did not start")
            return 1
        whole, stops = 0, []
        movie = os.path.join(saved, "take.mp4")
        for n in range(takes_wanted):
            before, started = rows(), app.count("recording started")
            if not start_take(100, 100, 500, 400) or not app.wait_for("recording started", 20, started + 1):
                print("take %d: did not start" % (n + 1), flush=True)
                continue
            time.sleep(seconds)
            xdotool("key", "ctrl+alt+7")
            end = time.monotonic() + 60
            while time.monotonic() < end and not (os.path.exists(movie) and rows() > before):
                time.sleep(0.05)
            if not os.path.exists(movie):
                print("take %d: not saved" % (n + 1), flush=True)
                continue
            receipt = last_receipt()
            picture = picture_end(movie)
            sound = mono_sound(movie)
            missing = slices(sound, picture)
            ok = not missing[440] and not missing[880]
            whole += ok
            if "saveMs" in receipt:
                stops.append(receipt["saveMs"])
            print("take %d: picture %.2f s, sound %.2f s, stop to card %s ms, without 440 Hz %s, without 880 Hz %s" %
                  (n + 1, picture, len(sound) / 48000, receipt.get("saveMs", "?"), missing[440] or "none",
                   missing[880] or "none"), flush=True)
            os.remove(movie)
        app.stop()
        stops.sort()
        load = os.getloadavg()[0]
        print("takes whole %d of %d; stop to card median %s ms (%s); busy %d, load %.1f" %
              (whole, takes_wanted, stops[len(stops) // 2] if stops else "?", " ".join(map(str, stops)), busy, load))
        return 0 if whole == takes_wanted else 1
    finally:
        end_all(children)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
