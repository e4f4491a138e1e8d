#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Figures of lexaloom on a shelf of real dictionaries: one lookup, an
# interactive session of 100 words piped into one process (time per word,
# each word sent only once the answer before it is whole), and a regular
# expression over the whole shelf. Times are wall clock, medians of RUNS
# runs (a lookup, the expression) or of the 100 words; "user" is CPU time,
# steadier on a machine shared with other work. The shelf's index is built
# (and kept in a cache under WORK) before anything is timed.
#
#   bench/lexaloom_figures.py LEXALOOM SHELF [WORDS]
#   e.g. with the 70 dictionaries of ../shared/corpus/wiktionary-dict
#   converted by build/release/dsl2lexaloom into SHELF (keeping the oneway/
#   and twoway/ folders). WORDS: a file of words, one per line (default:
#   every 400th word of the English Hunspell dictionary, 100 of them).
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "5"))


def environment(shelf, work):
    env = dict(os.environ)
    env.update({"LEXALOOM_PATH": shelf, "HOME": work, "XDG_CACHE_HOME": work + "/cache",
                "XDG_CONFIG_HOME": work + "/config", "XDG_STATE_HOME": work + "/state",
                "PAGER": "", "NO_COLOR": ""})
    return env


def timed(argv, env, stdin=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(argv, env=env, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime, after.ru_maxrss, done.stdout


def median_of(argv, env):
    runs = [timed(argv, env) for _ in range(RUNS)]
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
            max(r[2] for r in runs), runs[-1][3])


def default_words():
    with open("/usr/share/hunspell/en_US.dic", encoding="utf-8", errors="replace") as f:
        stems = [l.split("/")[0].strip() for l in f.readlines()[1:]]
    stems = [w for w in stems if w.isalpha() and w.islower()]
    return stems[399::400][:100]


def session(lexaloom, env, words):
    child = subprocess.Popen([lexaloom], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def ask(word):
        start = time.monotonic()
        child.stdin.write(word.encode() + b"\n")
        child.stdin.flush()
        answer = b""
        while not answer.endswith(b"\n\n"):
            more = child.stdout.read1(1 << 16)
            if not more:
                break
            answer += more
        return time.monotonic() - start, answer.startswith(b'no entry for "')

    opening = ask("house")[0]
    asked = [ask(w) for w in words]
    child.stdin.close()
    child.wait()
    return opening, asked


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__ or "usage: lexaloom_figures.py LEXALOOM SHELF [WORDS]")
    lexaloom, shelf = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    words = (open(sys.argv[3], encoding="utf-8").read().split() if len(sys.argv) > 3
             else default_words())
    work = tempfile.mkdtemp(prefix="lexaloom-figures-")
    env = environment(shelf, work)
    books = subprocess.run([lexaloom, "-D"], env=env, stdout=subprocess.PIPE).stdout.decode()
    entries = sum(int(l.split("\t")[2]) for l in books.splitlines())
    print(f"shelf: {len(books.splitlines())} dictionaries, {entries} entries")
    wall, user, rss, _ = timed([lexaloom, "house"], env)
    print(f"index built at the first lookup: {wall:.2f} s wall, {user:.2f} s user, {rss // 1024} MB")
    wall, user, rss, out = median_of([lexaloom, "house"], env)
    print(f"lookup of 'house' ({out.count(b'==> ')} dictionaries answer): "
          f"{wall * 1000:.0f} ms wall, {user * 1000:.0f} ms user, {rss // 1024} MB")
    opening, asked = session(lexaloom, env, words)
    times = sorted(t for t, _ in asked)
    found = [t for t, miss in asked if not miss]
    missed = [t for t, miss in asked if miss]
    print(f"session of {len(asked)} words piped in: first word {opening * 1000:.0f} ms; then per word "
          f"median {statistics.median(times) * 1000:.1f} ms, mean {statistics.mean(times) * 1000:.1f} ms, "
          f"90th percentile {times[int(len(times) * 0.9) - 1] * 1000:.0f} ms, total {sum(times):.2f} s")
    if found:
        print(f"  {len(found)} answered: median {statistics.median(found) * 1000:.1f} ms")
    if missed:
        print(f"  {len(missed)} not found (tiers, then suggestions): "
              f"median {statistics.median(missed) * 1000:.1f} ms")
    pattern = "^hous(e|es|ing)$"
    wall, user, rss, out = median_of([lexaloom, "-s", "regex", pattern], env)
    print(f"regex {pattern} over the shelf ({len(out.splitlines())} dictionaries match): "
          f"{wall:.2f} s wall, {user:.2f} s user, {rss // 1024} MB")


if __name__ == "__main__":
    main()
