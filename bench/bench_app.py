"""The program under a bench: started with its log on stderr in a file,
that log read back, and a wait for what it says."""
import os
import random
import re
import struct
import subprocess
import time
import zlib


class App:
    def __init__(self, program, work):
        self.log = os.path.join(work, "log")
        self.env = dict(os.environ, TW_LOG_STDERR="1")
        self.process = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=open(self.log, "w"), env=self.env)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()


def wait(cond, timeout, step=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return False


def rss(pid):
    """The process's resident memory in MB."""
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def page_png(path, w, h):
    """A long page of text as a scroll capture makes one: paper with lines
    of dark word-like runs between wide margins."""
    rng = random.Random(1)
    paper = bytes((250, 244, 226))
    lines = []
    for k in range(37 * 24):
        row = bytearray(paper * w)
        if 4 <= k % 24 < 19:
            x = w // 6
            while x < w - w // 6:
                word = rng.randint(10, 70)
                for i in range(x, min(x + word, w - w // 6)):
                    if rng.random() < 0.45:
                        ink = rng.randint(0, 89)
                        row[3 * i:3 * i + 3] = bytes((ink, ink, ink + 20))
                x += word + rng.randint(6, 14)
        lines.append(b"\x00" + bytes(row))
    z = zlib.compressobj(1)
    data = b"".join(z.compress(lines[(y // 24) % 37 * 24 + y % 24]) for y in range(h)) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))


def photo_png(path, w, h):
    """A picture that compresses as a photo does, hardly: each row a tone
    of its own with five bits of noise in every byte."""
    z = zlib.compressobj(1)
    parts = []
    for y in range(h):
        tone = (y * 256 // h) & 0xE0
        table = bytes((tone + (b & 31)) & 0xFF for b in range(256))
        parts.append(z.compress(b"\x00" + os.urandom(w * 3).translate(table)))
    data = b"".join(parts) + z.flush()
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", data) + chunk(b"IEND", b""))
