#!/usr/bin/env python3
"""trainer speak --json prints one JSON object: a prompt with quotes and a
backslash comes back as given, the timeline runs gap-free over the model's
play window, and the kept picture exists.
Usage: speak_json.py TRAINER OUTFOLDER"""
import json
import os
import subprocess
import sys

trainer, out = sys.argv[1], sys.argv[2]
prompt = 'say "water" \\ now'
run = subprocess.run([trainer, "speak", prompt, "--json", "--out", out],
                     capture_output=True, text=True, timeout=100)
assert run.returncode == 0, run.stderr
result = json.loads(run.stdout)
assert result["prompt"] == prompt, result["prompt"]
model = result["model"]
end = 0
for phone in model["timeline"]:
    assert phone["start_ms"] == end and phone["duration_ms"] > 0, phone
    assert phone["phoneme"], phone
    end += phone["duration_ms"]
assert model["timeline"] and end == model["duration_ms"], (end, model["duration_ms"])
assert os.path.isfile(model["picture"]), model["picture"]
print(f"{len(model['timeline'])} phonemes over {end} ms")
