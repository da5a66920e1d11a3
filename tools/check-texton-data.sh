#!/usr/bin/env bash
# Checks the texture data: makeTextons run twice must write identical files, and data/ must hold
# what it writes. Usage: tools/check-texton-data.sh [build-folder]   (default: build)
#
# On the system that made data/ the files are identical to the byte. Elsewhere other builds of
# libm, of the image decoders (libjpeg, libpng) or of OpenCV's k-means (its vectorised distance
# sums, its random generator) can move the last digits of a filter coefficient or tip k-means into
# a slightly different partition, so a difference is accepted within a tolerance: 1e-6 on every
# filter coefficient (they are at most about 0.09) and 1e-3 on every texton component (the
# textons are up to about 0.35 long). Beyond that the data were made from other inputs or another
# k-means, and data/ must be regenerated and committed again.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build}"
gen="$build/bin/makeTextons"
[ -x "$gen" ] || { echo "no $gen: build the project first"; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/first" "$tmp/second"
"$gen" "$tmp/first" 2>/dev/null
"$gen" "$tmp/second" 2>/dev/null

status=0
for f in texture_filterbank_13.txt texture_filterbank_19.txt textons.txt; do
    if ! cmp -s "$tmp/first/$f" "$tmp/second/$f"; then
        echo "$f: two runs of makeTextons differ"
        status=1
    fi
done

for f in texture_filterbank_13.txt texture_filterbank_19.txt textons.txt; do
    if cmp -s "$tmp/first/$f" "$top/data/$f"; then
        echo "$f: identical to data/$f"
        continue
    fi
    tol=1e-6
    [ "$f" = textons.txt ] && tol=1e-3
    # largest difference between corresponding numbers, and whether the counts agree
    report="$(paste -d ' ' <(tr -s ' \t' '\n' < "$tmp/first/$f" | grep -v '^$') \
                           <(tr -s ' \t' '\n' < "$top/data/$f" | grep -v '^$') |
        awk -v tol="$tol" '
            NF != 2 { bad = 1 }
            { d = $1 - $2; if (d < 0) d = -d; if (d > max) max = d }
            END { printf "%s %g", (bad || max > tol) ? "FAIL" : "ok", max }')"
    echo "$f: differs from data/$f, largest difference ${report#* } (tolerance $tol): ${report%% *}"
    [ "${report%% *}" = ok ] || status=1
done
exit $status
