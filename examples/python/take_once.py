#!/usr/bin/env python3
"""A minimal host in Python: records one take of a prompt with libauralis
through ctypes and prints its result and the path of its picture.

    python3 take_once.py "good morning" [DATA_FOLDER]

The exports take UTF-16 strings (code units, never wchar_t: that is 4 bytes
on Linux) in buffers of 260 units, NUL-terminated.
"""
import ctypes
import subprocess
import sys
import time

UNITS = 260
Buffer = ctypes.c_uint16 * UNITS


def to_buffer(text):
    units = text.encode("utf-16-le")
    codes = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    return Buffer(*codes[: UNITS - 1])


def from_buffer(buffer):
    codes = []
    for unit in buffer:
        if unit == 0:
            break
        codes.append(unit)
    return b"".join(c.to_bytes(2, "little") for c in codes).decode("utf-16-le", "replace")


def load_auralis(path="libauralis.so.1"):
    lib = ctypes.CDLL(path)
    text = ctypes.POINTER(ctypes.c_uint16)
    lib.asrInit.argtypes = [text]
    lib.asrRecord.argtypes = [text]
    lib.asrGetResult.argtypes = [text, ctypes.POINTER(ctypes.c_int16), ctypes.POINTER(ctypes.c_int32)]
    lib.asrGetWaveformImageFileName.argtypes = [text]
    for name in ("asrInit", "asrReset", "asrRecord", "asrStop", "asrGetResult",
                 "asrGetEndpointerState", "asrGetWaveformImageFileName"):
        getattr(lib, name).restype = ctypes.c_int32
    return lib


def poll(answer, limit_s, step_s=0.02):
    """Calls answer() until it returns 1: the library's notifications are
    handled inside its exports, so a host waits by polling."""
    deadline = time.monotonic() + limit_s
    while answer() != 1:
        if time.monotonic() > deadline:
            return False
        time.sleep(step_s)
    return True


def take_once(lib, data_folder, prompt):
    """One take; a dict with the result and the picture's path, or None."""
    if lib.asrInit(to_buffer(data_folder)) != 1:
        raise RuntimeError("asrInit failed (set AURALIS_LOG=1 to see why)")
    lib.asrRecord(to_buffer(prompt))
    poll(lib.asrGetEndpointerState, 10.0)
    lib.asrStop()
    text, score, match = Buffer(), ctypes.c_int16(), ctypes.c_int32()
    if not poll(lambda: lib.asrGetResult(text, ctypes.byref(score), ctypes.byref(match)), 15.0):
        return None
    picture = Buffer()
    have_picture = lib.asrGetWaveformImageFileName(picture) == 1
    return {"text": from_buffer(text), "score": score.value, "matched": match.value != 0,
            "picture": from_buffer(picture) if have_picture else None}


def main():
    prompt = sys.argv[1] if len(sys.argv) > 1 else "hello"
    data = sys.argv[2] if len(sys.argv) > 2 else subprocess.run(
        ["pkg-config", "--variable=datafolder", "auralis"], capture_output=True, text=True,
        check=True).stdout.strip()
    lib = load_auralis()
    result = take_once(lib, data, prompt)
    if result is None:
        print("no recognition result", file=sys.stderr)
        return 1
    for key in ("text", "matched", "score", "picture"):
        print(f"{key}: {result[key]}")
    lib.asrReset()  # deletes the working files, the picture among them
    return 0


if __name__ == "__main__":
    sys.exit(main())
