"""What the take runs of bench/ share: the real program started with its log
read, a take begun as a user begins one (the record hot key, the overlay, a
drag), and a private sound server whose outputs hear tones. Imported by
take-kill-run.py and take-sound-run.py; run inside a private session."""
import math, os, signal, struct, subprocess, time, wave


class App:
    """The program, its log appended to `log_path`."""

    def __init__(self, build, log_path):
        self.log = open(log_path, "a+b")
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

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.kill()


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


def start_take(x0, y0, x1, y1):
    """Record Area, then a drag over the area once the overlay is up."""
    xdotool("key", "ctrl+alt+7")
    if not overlay_up():
        return False
    time.sleep(0.2)
    xdotool("mousemove", str(x0), str(y0), "mousedown", "1")
    for i in range(1, 9):
        xdotool("mousemove", str(x0 + (x1 - x0) * i // 8), str(y0 + (y1 - y0) * i // 8))
        time.sleep(0.03)
    xdotool("mouseup", "1")
    return True


def sound_server(folder, tones, amplitude=0.5):
    """A private PulseAudio in `folder`: a null output, the computer's
    sound, and a microphone that is the monitor of a second null output
    ("tw_micsink"). Each (hz, output) of `tones` plays over and over all
    through. Its processes are returned, for the caller to end."""
    os.makedirs(folder)
    sock = os.path.join(folder, "sock")
    env = dict(os.environ, HOME=folder, XDG_RUNTIME_DIR=folder, XDG_CONFIG_HOME=folder)
    env.pop("DISPLAY", None)
    started = [subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1", "--realtime=no",
         "--high-priority=no", "--log-target=stderr",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + sock,
         "--load=module-null-sink sink_name=tw_null rate=48000",
         "--load=module-null-sink sink_name=tw_micsink rate=48000",
         "--load=module-remap-source master=tw_micsink.monitor source_name=tw_mic"],
        env=env, stderr=open(os.path.join(folder, "log"), "wb"))]
    os.environ["PULSE_SERVER"] = "unix:" + sock
    for _ in range(200):
        if os.path.exists(sock) and subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    subprocess.run(["pactl", "set-default-sink", "tw_null"], capture_output=True)
    subprocess.run(["pactl", "set-default-source", "tw_mic"], capture_output=True)
    for hz, output in tones:
        tone = os.path.join(folder, "tone-%d.wav" % hz)
        with wave.open(tone, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            one = b"".join(struct.pack("<hh", v, v) for v in
                           (int(amplitude * 32767 * math.sin(2 * math.pi * hz * i / 48000)) for i in range(48000)))
            w.writeframes(one * 60)
        started.append(subprocess.Popen(["sh", "-c", "while :; do paplay --device=%s '%s'; done" % (output, tone)],
                                        start_new_session=True))
    return started


def end_all(processes):
    """Ends what sound_server (or a caller) started, each with its group."""
    for p in processes:
        try:
            os.killpg(p.pid, signal.SIGKILL) if os.getpgid(p.pid) == p.pid else p.kill()
        except (ProcessLookupError, PermissionError):
            pass
