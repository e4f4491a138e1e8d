#!/usr/bin/env bash
# lexaloom-serve under load, on loopback only, bounded in time (about two
# minutes), over the 70 Wiktionary dictionaries of ../shared/corpus
# (CC BY-SA 3.0 / GFDL, see their README) converted once into WORK/shelf.
# wrk runs beside the server on the same machine. It prints:
#   lookups   /api/lookup of 400 words drawn from the dictionaries, 64
#             connections, once with every request answered anew and once as
#             the server runs by default (answers of repeated requests kept)
#   prefixes  /api/prefix of their first two to four letters, limit 10 (as the
#             page asks while one types), 64 connections, the same two ways
#   memory    the server's resident memory after the runs, and its peak
#   idle      1,000 DICT connections held open while lookups run over HTTP
#             and over DICT; how many are still answered afterwards
#   slow      200 clients each sending one byte a second, while lookups run
# Requests per second and the 99th percentile latency as wrk measures them.
#
#   bench/serve.sh [BUILD_DIR]
#   SECONDS_EACH=10 WORK=/tmp/lexaloom-serve-bench bench/serve.sh build/release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
work=${WORK:-$root/build/bench-serve}
each=${SECONDS_EACH:-10}
corpus=${CORPUS:-$root/../shared/corpus/wiktionary-dict}
python=$(command -v /usr/bin/python3 || command -v python3)
for tool in wrk "$python"; do
    command -v "$tool" >/dev/null || { echo "bench/serve.sh needs $tool"; exit 1; }
done
mkdir -p "$work/shelf"

# The shelf, converted once.
if [ "$(find -L "$work/shelf" -name '*.ifo' | wc -l)" -lt 70 ]; then
    echo "converting the dictionaries of $corpus"
    find "$corpus" -name '*.dsl.dz' | while read -r source; do
        dir="$work/shelf/$(basename "$(dirname "$source")")"
        mkdir -p "$dir"
        cp "$source" "$dir/"
        (cd "$dir" && "$build/dsl2lexaloom" "$(basename "$source")" >/dev/null 2>&1)
        rm -f "$dir/$(basename "$source")" "$dir/words"
    done
fi
echo "shelf: $(find -L "$work/shelf" -name '*.ifo' | wc -l) dictionaries," \
     "$(du -shL "$work/shelf" | cut -f1)"

# Words to ask for: every 97th headword of one English dictionary.
"$python" - "$work" <<'PY'
import glob, os, sys, urllib.parse
work = sys.argv[1]
idx = sorted(glob.glob(os.path.join(work, "shelf", "*", "en-de-enwiktionary.idx")))[0]
data = open(idx, "rb").read()
words, pos = [], 0
while pos < len(data):
    end = data.index(b"\0", pos)
    words.append(data[pos:end].decode("utf-8", "replace"))
    pos = end + 9
words = [w for w in words[::97] if w.isalpha() and w.isascii()][:400]
def lua(name, paths):
    with open(os.path.join(work, name), "w") as f:
        f.write("local paths = {" + ",".join('"%s"' % p for p in paths) + "}\n")
        f.write("local i = 0\nrequest = function()\n  i = i % #paths + 1\n"
                "  return wrk.format(\"GET\", paths[i])\nend\n")
lua("lookup.lua", ["/api/lookup?q=" + urllib.parse.quote(w) for w in words])
lua("prefix.lua", ["/api/prefix?limit=10&q=" + urllib.parse.quote(w[:2 + i % 3])
                   for i, w in enumerate(words)])
PY

log=$work/server.log
server=
trap 'kill -TERM $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
start_server() { # OPTION...
    rm -f "$work/server.out"
    # The shelf's index is kept with the bench's files: the first start
    # builds it (a few minutes on this machine), the next ones load it.
    XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" "$build/lexaloom-serve" --listen 127.0.0.1:0 --dict-listen 127.0.0.1:0 --max-connections 4000 \
        --max-per-address 3000 --idle-timeout 600 "$@" "$work/shelf" >"$work/server.out" 2>"$log" &
    server=$!
    for _ in $(seq 6000); do
        grep -q "DICT on" "$work/server.out" 2>/dev/null && break
        sleep 0.1
    done
    http_port=$(sed -n 's|.*HTTP on http://127.0.0.1:\([0-9]*\)/|\1|p' "$work/server.out")
    dict_port=$(sed -n 's|.*DICT on 127.0.0.1:\([0-9]*\)|\1|p' "$work/server.out")
    [ -n "$http_port" ] && [ -n "$dict_port" ] || { cat "$log"; exit 1; }
    base=http://127.0.0.1:$http_port
}

# wrk's requests per second and 99th percentile, on one line.
load() { # NAME SCRIPT
    local out
    out=$(wrk -t2 -c64 -d"${each}s" --latency -s "$work/$2" "$base" 2>&1)
    printf '%-9s %8s requests/s   p50 %8s   p99 %8s   %s\n' "$1" \
        "$(echo "$out" | awk '/Requests\/sec/ {print $2}')" \
        "$(echo "$out" | awk '$1 == "50%" {print $2}')" \
        "$(echo "$out" | awk '$1 == "99%" {print $2}')" \
        "$(echo "$out" | grep -E 'Non-2xx|Socket errors' | tr '\n' ' ' || true)"
}

# Without the cache of answers: every request looked up anew.
start_server --cache-mb 0
wrk -t1 -c4 -d2s -s "$work/lookup.lua" "$base" >/dev/null # the pages the words need
echo "every request answered anew (--cache-mb 0):"
load lookups lookup.lua
load prefixes prefix.lua
kill -TERM $server
wait $server
# As it runs by default: answers of requests that come again kept.
start_server
echo "as by default, once each request has come once (answers kept, 16 MB):"
wrk -t2 -c16 -d4s -s "$work/lookup.lua" "$base" >/dev/null
wrk -t2 -c16 -d4s -s "$work/prefix.lua" "$base" >/dev/null
load lookups lookup.lua
load prefixes prefix.lua
echo "memory    $(awk '/VmRSS/ {print $2 / 1024 " MB resident"}' /proc/$server/status)," \
     "peak $(awk '/VmHWM/ {print $2 / 1024 " MB"}' /proc/$server/status)"

# 1,000 idle DICT connections, held while lookups run; then each must still
# answer STATUS.
"$python" - "$dict_port" "$work" "$each" <<'PY' &
import socket, sys, time
port, work, each = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
held = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.recv(200)
    held.append(s)
open(work + "/idle.ready", "w").close()
time.sleep(each + 3)
alive = 0
for s in held:
    try:
        s.sendall(b"STATUS\r\n")
        if s.recv(200).startswith(b"210 "):
            alive += 1
    except OSError:
        pass
print("idle      1000 DICT connections held; %d still answered after the load" % alive)
PY
idle=$!
rm -f "$work/idle.ready"
while [ ! -e "$work/idle.ready" ]; do sleep 0.1; done
load "+idle" lookup.lua
if command -v dict >/dev/null; then
    dict -h 127.0.0.1 -p "$dict_port" house >/dev/null && echo "          dict client answered while they were held"
fi
wait $idle

# 200 clients sending one byte a second, each starting anew when cut off.
"$python" - "$http_port" "$each" <<'PY' &
import socket, threading, time, sys
port, each = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /api/lookup?q=house HTTP/1.1\r\nHost: x\r\n\r\n"
end = time.monotonic() + each + 4
def drip():
    while time.monotonic() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            for b in request:
                if time.monotonic() >= end:
                    break
                s.send(bytes([b]))
                time.sleep(1)
        except OSError:
            pass
        finally:
            s.close()
threads = [threading.Thread(target=drip, daemon=True) for _ in range(200)]
for t in threads:
    t.start()
for t in threads:
    t.join()
PY
slow=$!
sleep 2
load "+slow" lookup.lua
wait $slow
echo "memory    peak $(awk '/VmHWM/ {print $2 / 1024 " MB"}' /proc/$server/status) after everything"
