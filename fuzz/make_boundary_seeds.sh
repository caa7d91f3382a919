#!/usr/bin/env bash
# Writes the boundary seeds of the text-reader and receive-path fuzzers into
# fuzz/corpus/: a CR, a CR LF and a byte 26 at 64 KiB - 1, 64 KiB and 1 MiB
# (the reader reads in 64 KiB chunks; the transcript indexes its bytes in
# 1 KiB pages), and for the receive path also at 2 MiB - 1 (the transcript
# keeps its bytes in 2 MiB chunks), each followed by one more line. The seeds are in the runs form of fuzz/runs.h, a few dozen bytes each.
# For the receive path the positions are the transcript's offsets (it starts
# with CR LF), and each run arrives as one receive event: the CR of a CR LF
# ends one event, its LF starts the next.
set -euo pipefail
corpus="$(cd "$(dirname "$0")" && pwd)/corpus"

byte() { printf "\\$(printf %03o "$1")"; }
# A run: the byte value $1 repeated $2 times (1 to 65536).
run() { byte "$1"; byte $((($2 - 1) & 255)); byte $((($2 - 1) >> 8)); }
# $1 bytes of x.
filler() {
  local left=$1
  while ((left > 0)); do
    local n=$((left > 65536 ? 65536 : left))
    run 120 "$n"
    left=$((left - n))
  done
}
ending() {
  case $1 in
    cr) run 13 1 ;;
    crlf) run 13 1; run 10 1 ;;
    eof) run 26 1 ;;
  esac
}

for target in text_reader receive_path; do
  shift_by=0 places="64k-minus-1:65535 64k:65536 1m:1048576"
  # The transcript's own chunk boundary for the receive path only: for the
  # reader it is one more 64 KiB boundary, at twice the cost per run.
  [ "$target" = receive_path ] && shift_by=2 places="$places 2m-minus-1:2097151"
  for at in $places; do
    name=${at%%:*} offset=${at##*:}
    for end in cr crlf eof; do
      { byte 254; filler $((offset - shift_by)); ending "$end"; run 121 3; run 13 1; run 10 1; } \
        > "$corpus/$target/boundary-$end-at-$name"
    done
  done
done
