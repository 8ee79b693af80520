#!/usr/bin/env python3
"""trainer take from a real microphone: a pipe source of the test's sound
server (scripts/with-pulse), made the default source and fed a spoken word in
real time, then silence. With standard output not a terminal the take shows
one plain line per refresh, at least 10 a second, with the level the source
really has (loud while the word plays, at the floor before it) and the
endpointer's state, which turns to the end of the utterance by itself; the
word is then recognised.
Usage: microphone_take.py TRAINER OUTFOLDER"""
import os
import re
import subprocess
import sys
import threading
import time
import wave

trainer, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
env = dict(os.environ, AURALIS_VIRTUAL_MIC="", AURALIS_VIRTUAL_MICS="")

# The word, spoken by the trainer's second voice after a lead-in of silence.
made = subprocess.run([trainer, "take", "water", "--virtual", "--json", "--out", out],
                      capture_output=True, text=True, timeout=100, env=env)
assert made.returncode == 0, made.stderr
with wave.open(os.path.join(out, "water-take.wav")) as wav:
    rate, frames = wav.getframerate(), wav.readframes(wav.getnframes())
    assert wav.getnchannels() == 1 and wav.getsampwidth() == 2

name = f"trainer_test_mic_{os.getpid()}"
fifo = os.path.join(out, name + ".fifo")
if os.path.exists(fifo):
    os.remove(fifo)
module = subprocess.run(["pactl", "load-module", "module-pipe-source", f"source_name={name}",
                         f"file={fifo}", "format=s16le", f"rate={rate}", "channels=1"],
                        capture_output=True, text=True, check=True).stdout.strip()
feeding = True
speaking = threading.Event()


def feed():
    """Silence until the take has started, then the word once, then silence
    again, 20 ms at a time in real time."""
    chunk = rate // 50 * 2
    fd = os.open(fifo, os.O_WRONLY)
    at, due = 0, time.monotonic()
    while feeding:
        piece = frames[at:at + chunk] if speaking.is_set() and at < len(frames) else b""
        os.write(fd, piece + bytes(chunk - len(piece)))
        at += chunk if speaking.is_set() else 0
        due += 0.02
        time.sleep(max(0.0, due - time.monotonic()))
    os.close(fd)


try:
    subprocess.run(["pactl", "set-default-source", name], check=True)
    writer = threading.Thread(target=feed)
    writer.start()
    run = subprocess.Popen([trainer, "take", "water", "--mic", "--out", out],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                           stdin=subprocess.DEVNULL)
    shown = []
    for line in run.stdout:
        shown.append(line)
        if "endpointer:" in line:
            speaking.set()
    errors = run.stderr.read()
    returncode = run.wait(timeout=100)
finally:
    feeding = False
    writer.join()
    subprocess.run(["pactl", "unload-module", module])  # removes the pipe too

shown = "".join(shown)
print(shown)
assert returncode == 0, errors
lines = re.findall(r"^ +(\d+\.\d) s  level +(-?\d+) dB \[#*\s*\]  endpointer: listening$",
                   shown, re.M)
end = re.search(r"^ +(\d+\.\d) s  endpointer: end of the utterance$", shown, re.M)
assert lines and end, "no live lines or no end of the utterance"
seconds = float(end.group(1))
assert len(lines) >= 10 * seconds * 0.8, f"{len(lines)} lines over {seconds} s"
levels = [int(db) for _, db in lines]
assert max(levels) > -30, f"the word never showed: {levels}"
assert min(levels) <= -60, f"the silence never showed: {levels}"
assert 'recognised "water", match yes' in shown, shown
