#!/usr/bin/env bash
# Prints, for generated sources of several sizes: the converter's wall time,
# the wall time of `iconv -f UTF-16 -t UTF-8` on the same source (strictly
# less work), their ratio, the converter's peak resident memory divided by
# the source size, and entries per second. Each figure is the median of RUNS
# runs. Every conversion starts without earlier output files, as a first
# conversion does (on ext4, replacing a truncated file also waits for the old
# one's blocks to be released).
#
#   bench/run.sh [BUILD_DIR] [ENTRIES...]
#   RUNS=5 WORK=/tmp/lexaloom-bench bench/run.sh build/release 250000 1000000 4000000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(250000 1000000 4000000)
runs=${RUNS:-5}
work=${WORK:-/tmp/lexaloom-bench}
mkdir -p "$work"
build=$(cd "$build" && pwd)
cd "$work"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
now() { date +%s.%N; }

printf '%-10s %10s %10s %10s %8s %12s %12s\n' entries source_MB conv_s iconv_s ratio peak/source entries/s
for n in "${sizes[@]}"; do
    src=$work/b$n.dsl
    [ -s "$src" ] || "$build/bench/gen_dsl" "$n" > "$src"
    bytes=$(stat -c %s "$src")
    conv=() iconv_t=() rss=()
    for ((r = 0; r < runs; r++)); do
        rm -f "$work/b$n.idx" "$work/b$n.dict" "$work/b$n.ifo" "$work/words"
        sync
        t0=$(now)
        /usr/bin/time -f '%M' -o "$work/rss" "$build/dsl2lexaloom" "$src" 2> "$work/trace" > /dev/null
        t1=$(now)
        conv+=("$(echo "$t1 - $t0" | bc -l)")
        rss+=("$(cat "$work/rss")")
        t0=$(now)
        iconv -f UTF-16 -t UTF-8 "$src" > /dev/null
        t1=$(now)
        iconv_t+=("$(echo "$t1 - $t0" | bc -l)")
    done
    words=$(sed -n 's/^number of words: //p' "$work/trace")
    c=$(printf '%s\n' "${conv[@]}" | median)
    i=$(printf '%s\n' "${iconv_t[@]}" | median)
    m=$(printf '%s\n' "${rss[@]}" | median)
    printf '%-10s %10.1f %10.3f %10.3f %8.2f %12.2f %12.0f\n' "$words" "$(echo "$bytes / 1048576" | bc -l)" \
        "$c" "$i" "$(echo "$c / $i" | bc -l)" "$(echo "$m * 1024 / $bytes" | bc -l)" "$(echo "$words / $c" | bc -l)"
    if [ "$n" = 1000000 ]; then
        # The first version's output of this source, kept to prove that no
        # optimisation changed a byte.
        if (cd "$work" && sha256sum --quiet -c "$root/bench/first-version-1M.sha256"); then
            echo "           (1M output byte-identical to the first version's)"
        else
            echo "           1M OUTPUT DIFFERS FROM THE FIRST VERSION'S" >&2
            exit 1
        fi
    fi
done
