#!/usr/bin/env bash
# Pixels that differ between two folders of scripts/look-shots.mjs, per screenshot (an AE count:
# a pixel counts when any channel differs at all), and the largest difference of a channel.
#   scripts/look-diff.sh <before> <after>
set -euo pipefail
for a in "$1"/*.png; do
  b="$2/$(basename "$a")"
  [[ -f $b ]] || continue
  python3 - "$a" "$b" <<'PY'
import subprocess, sys, os
def ppm(path):
    data = subprocess.run(['convert', path, 'ppm:-'], check=True, capture_output=True).stdout
    parts, at = [], 0
    while len(parts) < 4:
        while data[at:at+1].isspace(): at += 1
        start = at
        while not data[at:at+1].isspace(): at += 1
        parts.append(data[start:at])
    return int(parts[1]), int(parts[2]), data[at+1:]
wa, ha, pa = ppm(sys.argv[1]); wb, hb, pb = ppm(sys.argv[2])
if (wa, ha) != (wb, hb):
    print(f'{os.path.basename(sys.argv[1])[:-4]:28} sizes differ'); sys.exit()
n = worst = 0
for i in range(0, len(pa), 3):
    d = max(abs(pa[i] - pb[i]), abs(pa[i+1] - pb[i+1]), abs(pa[i+2] - pb[i+2]))
    if d: n += 1; worst = max(worst, d)
print(f'{os.path.basename(sys.argv[1])[:-4]:28} {n:8} px differ (AE), at most {worst} levels')
PY
done
