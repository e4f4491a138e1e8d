#!/usr/bin/env bash
# Times the converter on sources shaped like real dictionaries and prints, for
# each source: the converter's wall time, the wall time of
# `iconv -f UTF-16 -t UTF-8` on the same file (strictly less work: it neither
# parses, sorts nor writes files), their ratio, the converter's peak resident
# memory over the source size, and entries per second. Times are medians of
# RUNS runs, converter and iconv alternating; "worst" is the largest ratio of
# one converter run to the iconv run beside it. "user" is the ratio of the
# median user CPU times, converter over iconv: steadier than wall time on a
# noisy machine, as it leaves out the kernel's share and the waits. Beside
# the wall time: "sys_s", the converter's median system time, and "minflt",
# its median minor page faults, for on a virtual machine the system time
# follows the fresh memory a run touches. The load average is printed before
# and after, as other work on the machine moves every figure. Afterwards it
# checks that the outputs are byte for byte those of the converter before its
# speed work (bench/expected/*.sha256).
#
# The sources, made once in WORK and reused:
#   en-ru      the real en-ru Wiktionary dictionary of ../shared/corpus
#              (CC BY-SA 3.0 / GFDL, see its README), unpacked to UTF-16LE
#              with a byte-order mark and CR LF; skipped when absent
#   real750k   bench/gen_dsl --real: the shape of real two-way dictionaries
#   real3m     the same at 3 million entries (4 x real750k)
#   b1000000   bench/gen_dsl: long Cyrillic cards, almost no repeated headword
#
#   bench/run.sh [BUILD_DIR] [SOURCE...]
#   RUNS=5 WORK=/tmp/lexaloom-bench bench/run.sh build/release en-ru real3m
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
sources=("$@")
[ ${#sources[@]} -gt 0 ] || sources=(en-ru real750k real3m b1000000)
runs=${RUNS:-5}
work=${WORK:-/tmp/lexaloom-bench}
corpus=${CORPUS:-$root/../shared/corpus/en-ru-enwiktionary.dsl.dz}
mkdir -p "$work"
build=$(cd "$build" && pwd)
cd "$work"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
largest() { sort -g | tail -n 1; }
now() { date +%s.%N; }
# Runs a command, its output thrown away and its standard error into
# ERROR_FILE; appends its user CPU seconds (to the millisecond, which
# /usr/bin/time does not give) to USER_FILE.
user_time() { # USER_FILE ERROR_FILE COMMAND...
    local file=$1 error=$2
    shift 2
    local TIMEFORMAT=%3U
    { time "$@" > /dev/null 2> "$error"; } 2>> "$file"
}

make_source() { # NAME -> WORK/NAME.dsl; false when it cannot be made here
    local name=$1 src=$work/$1.dsl
    [ -s "$src" ] && return 0
    case "$name" in
    en-ru)
        [ -r "$corpus" ] || return 1
        { printf '\377\376'
          gzip -dc "$corpus" | iconv -f UTF-16LE -t UTF-8 | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE
        } > "$src.tmp" && mv "$src.tmp" "$src" ;;
    real750k) "$build/bench/gen_dsl" --real 750000 > "$src" ;;
    real3m) "$build/bench/gen_dsl" --real 3000000 > "$src" ;;
    b1000000) "$build/bench/gen_dsl" 1000000 > "$src" ;;
    *) echo "unknown source $name" >&2; return 1 ;;
    esac
}

declare -A seconds
failed=0
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %9s %10s %8s %7s %8s %8s %7s %7s %6s %11s %11s\n' source entries source_MB conv_s sys_s minflt \
    iconv_s ratio worst user peak/source entries/s
for name in "${sources[@]}"; do
    if ! make_source "$name"; then
        echo "$name: skipped ($corpus not found)"
        continue
    fi
    src=$work/$name.dsl
    bytes=$(stat -c %s "$src")
    conv=() iconv_t=() rss=() pair=() sys=() minflt=()
    rm -f "$work/conv_user" "$work/iconv_user"
    for ((r = 0; r < runs; r++)); do
        # Each conversion starts without earlier outputs, as a first one does.
        rm -f "$work/$name.idx" "$work/$name.dict" "$work/$name.ifo" "$work/words"
        sync
        t0=$(now)
        user_time "$work/conv_user" "$work/trace" \
            /usr/bin/time -f '%M %R %S' -o "$work/rss" "$build/dsl2lexaloom" "$src"
        t1=$(now)
        c=$(echo "$t1 - $t0" | bc -l)
        t0=$(now)
        user_time "$work/iconv_user" /dev/null iconv -f UTF-16 -t UTF-8 "$src"
        t1=$(now)
        i=$(echo "$t1 - $t0" | bc -l)
        read -r peak faults system < "$work/rss"
        conv+=("$c") iconv_t+=("$i") rss+=("$peak") sys+=("$system") minflt+=("$faults")
        pair+=("$(echo "$c / $i" | bc -l)")
    done
    words=$(sed -n 's/^number of words: //p' "$work/trace")
    c=$(printf '%s\n' "${conv[@]}" | median)
    i=$(printf '%s\n' "${iconv_t[@]}" | median)
    m=$(printf '%s\n' "${rss[@]}" | median)
    s=$(printf '%s\n' "${sys[@]}" | median)
    f=$(printf '%s\n' "${minflt[@]}" | median)
    w=$(printf '%s\n' "${pair[@]}" | largest)
    cu=$(median < "$work/conv_user")
    iu=$(median < "$work/iconv_user")
    seconds[$name]=$c
    printf '%-10s %9s %10.1f %8.3f %7.2f %8.0f %8.3f %7.2f %7.2f %6.2f %11.2f %11.0f\n' "$name" "$words" \
        "$(echo "$bytes / 1048576" | bc -l)" "$c" "$s" "$f" "$i" "$(echo "$c / $i" | bc -l)" "$w" \
        "$(echo "$cu / $iu" | bc -l)" \
        "$(echo "$m * 1024 / $bytes" | bc -l)" "$(echo "$words / $c" | bc -l)"
    expected=$root/bench/expected/$name.sha256
    if [ -f "$expected" ]; then
        if sha256sum --quiet -c "$expected"; then
            echo "           outputs byte-identical to the expected ones"
        else
            echo "           $name: OUTPUTS DIFFER FROM bench/expected/$name.sha256" >&2
            failed=1
        fi
    fi
done
if [ -n "${seconds[real750k]:-}" ] && [ -n "${seconds[real3m]:-}" ]; then
    printf '4 x the entries (real750k -> real3m): %.2f x the time\n' \
        "$(echo "${seconds[real3m]} / ${seconds[real750k]}" | bc -l)"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $failed
