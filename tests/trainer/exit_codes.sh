#!/bin/sh
# The trainer names what is wrong before it starts either library, and ends
# with the exit code of the kind of failure: one line per case below,
#   code | message pattern | arguments...
# Usage: exit_codes.sh TRAINER WORKFOLDER
trainer=$1
work=$2
mkdir -p "$work"
: >"$work/empty.wav"
echo "not a wave file" >"$work/text.wav"
# A float WAV, and a 16-bit one cut short inside its data chunk.
sox -n -r 16000 -b 32 -e floating-point "$work/float.wav" trim 0 0.5
sox -n -r 16000 -b 16 "$work/whole.wav" synth 0.5 sine 440
head -c 3000 "$work/whole.wav" >"$work/truncated.wav"

failures=0
check() {
  code=$1 pattern=$2
  shift 2
  output=$("$trainer" "$@" 2>&1 </dev/null)
  got=$?
  if [ "$got" -ne "$code" ] || ! printf '%s' "$output" | grep -q -- "$pattern"; then
    echo "FAIL: trainer $* -> $got (want $code, /$pattern/): $output"
    failures=$((failures + 1))
  fi
}

check 0 "usage: trainer" --help
check 2 "no command given"
check 2 "unknown command" dance
check 2 "unknown option" take hello --loud
check 2 "unknown difficulty \"3\"" take hello --difficulty 3
check 2 "unknown difficulty \"x\"" take hello --difficulty x
check 2 "empty or only white space" take "  	 "
check 2 "symbol outside the phone set" speak "/w ao t qq/"
check 2 "contradicts" take hello --mic --virtual
check 2 "contradicts" take hello --mic --take "$work/whole.wav"
check 2 "contradicts --json" speak hello --step --json
check 2 "one attempt" round apple water --take "$work/whole.wav"
check 2 "takes one prompt" speak apple water
check 2 "needs a value" take hello --out
check 3 "does not exist" take hello --take "$work/missing.wav"
check 3 "is a folder" take hello --take "$work"
check 3 "is empty" take hello --take "$work/empty.wav"
check 3 "not a WAV file" take hello --take "$work/text.wav"
check 3 "floating-point" take hello --take "$work/float.wav"
check 3 "truncated" take hello --take "$work/truncated.wav"
check 3 "data folder .* does not exist" round hello --virtual --data "$work/no-data"
check 3 "not a data folder" speak hello --data "$work"
check 3 '"code":3' take hello --json --take "$work/missing.wav"
# A take file that begins with sound is named before anything else goes wrong.
check 3 "starts with sound after 0 ms" take hello --take "$work/whole.wav" --out "$work/text.wav"
# A device but no display for the dialog.
(
  export AURALIS_VIRTUAL_MIC="$work/whole.wav"
  unset DISPLAY WAYLAND_DISPLAY
  check 7 "no display" setup
  # A display named that cannot be opened: the library's own reason.
  DISPLAY=:7913 check 7 "display cannot be opened" setup
  exit "$failures"
) || failures=$((failures + 1))
# No sound server and no virtual microphone: no capture device.
PULSE_SERVER=unix:$work/no-server
export PULSE_SERVER
unset AURALIS_VIRTUAL_MIC AURALIS_VIRTUAL_MICS
check 4 "no capture device" take hello --mic --out "$work/out"
[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
