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
import json, math, os, plistlib, random, shutil, signal, sqlite3, struct, subprocess, sys, tempfile, time, wave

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


def sound_server():
    """A private PulseAudio: a null output and a microphone that is the
    monitor of a second null output, into which a tone plays."""
    d = os.path.join(work, "pulse")
    os.makedirs(d)
    sock = os.path.join(d, "sock")
    env = dict(os.environ, HOME=d, XDG_RUNTIME_DIR=d, XDG_CONFIG_HOME=d)
    env.pop("DISPLAY", None)
    subprocess.Popen(["pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no",
                      "--high-priority=no", "--log-target=stderr",
                      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + sock,
                      "--load=module-null-sink sink_name=tw_null rate=48000",
                      "--load=module-null-sink sink_name=tw_micsink rate=48000",
                      "--load=module-remap-source master=tw_micsink.monitor source_name=tw_mic"],
                     env=env, stderr=open(os.path.join(d, "log"), "wb"))
    os.environ["PULSE_SERVER"] = "unix:" + sock
    for _ in range(200):
        if os.path.exists(sock) and subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    subprocess.run(["pactl", "set-default-sink", "tw_null"], capture_output=True)
    subprocess.run(["pactl", "set-default-source", "tw_mic"], capture_output=True)
    tone = os.path.join(d, "tone.wav")
    with wave.open(tone, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        one = b"".join(struct.pack("<hh", v, v) for v in
                       (int(12000 * math.sin(2 * math.pi * 660 * i / 48000)) for i in range(48000)))
        w.writeframes(one * 60)
    # Played over and over all through the run.
    subprocess.Popen(["sh", "-c", "while :; do paplay --device=tw_micsink '%s'; done" % tone])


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

    def count(self, text):
        return sum(text in l for l in self.lines())

    def wait_for(self, text, seconds=60, times=1):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.count(text) >= times:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True).stdout


def overlay_up():
    end = time.monotonic() + 5
    while time.monotonic() < end:
        for wid in xdotool("search", "--onlyvisible", "--classname", "^tarnwick$").split():
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if "Width: 1920" in info and "Height: 1080" in info:
                return True
        time.sleep(0.05)
    return False


def start_take():
    xdotool("key", "ctrl+alt+7")
    if not overlay_up():
        return False
    time.sleep(0.2)
    x0, y0, x1, y1 = 100, 100, 740, 460
    xdotool("mousemove", str(x0), str(y0), "mousedown", "1")
    for i in range(1, 9):
        xdotool("mousemove", str(x0 + (x1 - x0) * i // 8), str(y0 + (y1 - y0) * i // 8))
        time.sleep(0.03)
    xdotool("mouseup", "1")
    return True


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


def main():
    sound_server()
    tally = {"kept": 0, "told": 0, "lost": 0, "twice": 0, "unplayable": 0, "not started": 0}
    lines = []
    # Each round's settings are in place before the start that runs it.
    sound_of = lambda n: n % 2 == 1
    settings(sound_of(0))
    app = App()
    if not app.wait_for("tarnwick launched"):
        print("the program did not start")
        return 1
    for n in range(rounds):
        sound = sound_of(n)
        moment = moments[(n // 2) % len(moments)] if n < 2 * len(moments) else rng.choice(moments)
        rows_before, files_before = rows(), set(os.listdir(saved))
        banners_before = 0
        started = app.count("recording started")
        if not start_take() or not app.wait_for("recording started", 20, started + 1):
            tally["not started"] += 1
            app.kill()
            settings(sound)
            app = App()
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
        app = App()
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
    shutil.rmtree(work, ignore_errors=True)
    return 1 if tally["lost"] or tally["twice"] or tally["unplayable"] else 0


if __name__ == "__main__":
    sys.exit(main())
