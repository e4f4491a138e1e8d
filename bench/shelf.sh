#!/usr/bin/env bash
# Figures of the shelf index, on two folders made once in WORK and reused:
#   wiki    the 70 dictionaries of ../shared/corpus/wiktionary-dict, converted
#           (CC BY-SA 3.0 / GFDL, see its README)
#   grown   wiki plus sources of bench/gen_dsl --real (the shape of real
#           two-way dictionaries), to about 150 dictionaries and 6 M entries
# For each folder: building the index from nothing, opening it when nothing
# changed, opening it after one dictionary was replaced, look-ups of words
# as stored and as people type them, suggestions for misspellings, a
# three-letter prefix over the whole shelf, resident memory (also with the
# pages kept under 48 MB, as a long-running program keeps them), and (as root,
# where the page cache can be dropped) the first look-up from a cold cache.
# Times are medians of RUNS runs (of RUNS per word for requests).
#
#   bench/shelf.sh [BUILD_DIR] [wiki|grown ...]
#   RUNS=5 WORK=/tmp/lexaloom-shelf bench/shelf.sh build/release grown
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(wiki grown)
export RUNS=${RUNS:-5}
work=${WORK:-/tmp/lexaloom-shelf}
corpus=${CORPUS:-$root/../shared/corpus/wiktionary-dict/dsl}
grown_dictionaries=${GROWN_DICTIONARIES:-82}
grown_entries=${GROWN_ENTRIES:-22000}
build=$(cd "$build" && pwd)
bench=$build/bench/shelf_bench
mkdir -p "$work"
cd "$work"

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

convert() { # SOURCE.dsl -> its dictionary beside it, the source removed
    (cd "$(dirname "$1")" && "$build/dsl2lexaloom" "$(basename "$1")" > /dev/null 2>&1)
    rm -f "$1" "$(dirname "$1")/words"
}

make_wiki() {
    [ -e wiki/.done ] && return 0
    [ -d "$corpus" ] || { echo "no corpus at $corpus"; return 1; }
    rm -rf wiki && mkdir wiki
    for dz in "$corpus"/*/*.dsl.dz; do
        name=$(basename "$(dirname "$dz")")-$(basename "$dz" .dsl.dz) # one-way and two-way share names
        gzip -dc "$dz" > "wiki/$name.dsl"
        convert "wiki/$name.dsl"
    done
    touch wiki/.done
}

make_grown() {
    [ -e grown/.done ] && return 0
    make_wiki
    rm -rf grown && mkdir grown
    cp -l wiki/*.idx wiki/*.dict wiki/*.ifo grown/
    for i in $(seq 1 "$grown_dictionaries"); do
        "$build/bench/gen_dsl" --real "$grown_entries" "$i" > "grown/generated-$i.dsl"
        convert "grown/generated-$i.dsl"
    done
    touch grown/.done
}

# The largest index of a folder: the dictionary replaced.
largest() { ls -S "$1"/*.idx | head -n 1; }

replace() { # IDX: the dictionary's files anew (new inodes), as a converter's commit leaves them
    local base=${1%.idx}
    for ext in idx dict ifo; do cp "$base.$ext" "$base.$ext.new" && mv "$base.$ext.new" "$base.$ext"; done
}

field() { awk -F'\t' -v f="$1" '{print $f}' | sed 's/ ms//; s/median //'; }

figures() {
    local folder=$1 cache=$work/cache-$1
    echo "== $folder"
    local out
    for _ in $(seq "$RUNS"); do "$bench" build "$cache" "$folder" | tee -a "build-$folder.log" | field 2; done |
        median | xargs printf 'build the index from nothing: %s ms (median)\n'
    tail -n 1 "build-$folder.log" | cut -f3-5
    for _ in $(seq "$RUNS"); do "$bench" open "$cache" "$folder" | field 2; done |
        median | xargs printf 'open, nothing changed: %s ms\n'
    local replaced
    replaced=$(largest "$folder")
    for _ in $(seq "$RUNS"); do replace "$replaced"; "$bench" open "$cache" "$folder" | field 2; done |
        median | xargs printf "open, one dictionary replaced ($(basename "$replaced" .idx), the largest): %s ms\n"
    "$bench" ask "$cache" "$folder" look-up house book water cat dog Haus être год kitap tree | tail -n 1 |
        sed 's/^/exact: /'
    "$bench" ask "$cache" "$folder" look-up Strasse etre corazon сграда еж Europa HOUSE Book tres |
        tail -n 1 | sed 's/^/folded: /'
    "$bench" ask "$cache" "$folder" suggest hosue wtaer bok tre catt dgo helo wrold freind teh \
        langauge beutiful recieve goverment tommorow whcih untill occured seperate definately |
        tail -n 1 | sed 's/^/suggestions (20 misspellings): /'
    "$bench" ask "$cache" "$folder" prefix hou bar кот ста | tail -n 1 | sed 's/^/three-letter prefix: /'
    # As a program that keeps its mapped pages under 48 MB (lexaloom-serve
    # does): the pages of its dictionaries given back when past that.
    KEEP_MB=48 "$bench" ask "$cache" "$folder" look-up house book water cat dog Haus être год kitap tree |
        tail -n 1 | sed 's/^/exact, pages kept under 48 MB: /'
    KEEP_MB=48 "$bench" ask "$cache" "$folder" suggest hosue wtaer bok tre catt dgo helo wrold freind teh \
        langauge beutiful recieve goverment tommorow whcih untill occured seperate definately |
        tail -n 1 | sed 's/^/suggestions, pages kept under 48 MB: /'
    if [ -w /proc/sys/vm/drop_caches ]; then
        for _ in $(seq "$RUNS"); do
            sync
            echo 3 > /proc/sys/vm/drop_caches
            "$bench" first "$cache" "$folder" house | field 2
        done | median | xargs printf 'first look-up after the page cache is dropped (open included): %s ms\n'
    else
        echo "first look-up from a cold cache: skipped (needs root to drop the page cache)"
    fi
}

for f in "${folders[@]}"; do
    case "$f" in
    wiki) make_wiki ;;
    grown) make_grown ;;
    *) echo "unknown folder $f"; exit 2 ;;
    esac
    figures "$f"
done
