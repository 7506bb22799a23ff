"""The program under a bench: started with its log on stderr in a file,
that log read back, and a wait for what it says."""
import os
import subprocess
import time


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
