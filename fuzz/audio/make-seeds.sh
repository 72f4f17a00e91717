#!/bin/sh
# Small valid WAV and MP3 files to start the fuzzer from.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
sox -n -r 22050 -c 2 -b 16 -e signed-integer s16.wav synth 0.05 sine 440
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer u8.wav synth 0.05 sine 440
sox -n -r 16000 -c 1 -b 32 -e floating-point f32.wav synth 0.05 sine 440
sox -n -r 24000 -c 1 -b 16 -e signed-integer mono.wav synth 0.1 sine 440
lame --silent --add-id3v2 --tt seed mono.wav id3.mp3
lame --silent -m s s16.wav stereo.mp3
# The fuzzer reads the first byte as the content-type choice.
for f in *.wav *.mp3; do
  { printf '\000'; cat "$f"; } > "seed-$f"
  rm "$f"
done
