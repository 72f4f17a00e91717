#!/bin/sh
# Remakes the fuzzer's seeds: small WAV files of each sample format and MP3 files with
# and without an ID3 tag, each behind the byte the fuzzer reads as the content-type
# choice (0: no content type). Needs sox and lame.
set -eu
out=$(cd "$(dirname "$0")" && pwd)/corpus/fuzz_audio
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -n -r 8000 -c 2 -b 16 -e signed-integer s16.wav synth 0.01 sine 440
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer u8.wav synth 0.01 sine 440
sox -n -r 8000 -c 1 -b 32 -e floating-point f32.wav synth 0.01 sine 440
sox -n -r 8000 -c 1 -b 16 -e signed-integer mono.wav synth 0.1 sine 440
lame --silent --add-id3v2 --tt seed mono.wav id3.mp3
lame --silent -b 8 mono.wav bare.mp3
rm mono.wav
mkdir -p "$out"
for f in *.wav *.mp3; do
  { printf '\000'; cat "$f"; } > "$out/$f"
done
