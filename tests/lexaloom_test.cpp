// SPDX-License-Identifier: MIT
// lexaloom end to end, on shelves converted in the test: where the shelf
// is found, short names, strategies, what a pipe gets, JSON, the
// interactive session on a pseudo-terminal, one word per line through a
// pipe, and the pager.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "test_support.h"

namespace {
namespace fs = std::filesystem;

// An environment that reaches nothing of the user running the tests: HOME
// and the XDG folders inside `dir`, no LEXALOOM_PATH, no pager, no colour
// preference.
std::vector<std::string> clean_env(TempDir const& dir, std::vector<std::string> more = {}) {
    std::vector<std::string> env = {"HOME=" + dir.file("home"),
                                    "LEXALOOM_PATH=",
                                    "XDG_DATA_HOME=",
                                    "XDG_CONFIG_HOME=",
                                    "XDG_STATE_HOME=",
                                    "XDG_CACHE_HOME=",
                                    "PAGER=",
                                    "NO_COLOR=",
                                    "TERM=xterm"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

RunResult lexaloom(TempDir const& dir, std::vector<std::string> const& args,
                   std::vector<std::string> const& env = {}) {
    return run_program(LEXALOOM_BINARY, args, dir.path, clean_env(dir, env));
}

// `cards` (source text after the header) converted to `name`.ifo (a path
// under `dir`, folders made) with the book name `book`.
void convert(TempDir const& dir, std::string const& name, std::u16string const& book,
             std::u16string const& cards) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name + ".dsl"), utf16_source(u"#NAME \"" + book + u"\"\n" + cards));
    ASSERT_EQ(run_converter({name + ".dsl"}, dir.path).status, 0);
    fs::remove(dir.file(name + ".dsl"));
}

std::u16string utf16_of_number(int n) {
    std::u16string digits;
    for (char const c : std::to_string(n)) digits += static_cast<char16_t>(c);
    return digits;
}

std::u16string const animals = u"house\n\t[b]house[/b] [i]n[/i]\n\t[trn]дом[/trn]\n"
                               u"hedgehog\n\t[trn]ёж[/trn]\nmouse\n\t[trn]мышь[/trn]\n";

TEST(Lexaloom, ShelfFromVariableXdgOrOverride) {
    TempDir dir;
    convert(dir, "one/a", u"Alpha", animals);
    convert(dir, "two/b", u"Beta", animals);
    convert(dir, "xdg/lexaloom/c", u"Gamma", animals);
    convert(dir, "home/.local/share/lexaloom/d", u"Delta", animals);
    auto listed = [&dir](std::vector<std::string> const& args, std::vector<std::string> env) {
        RunResult const r = lexaloom(dir, args, env);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string books;
        for (std::string_view rest = r.out; !rest.empty();) {
            size_t const end = rest.find('\n');
            books += std::string(rest.substr(0, rest.find('\t'))) + " ";
            rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
        }
        return books;
    };
    std::string const both = "LEXALOOM_PATH=" + dir.file("one") + ":" + dir.file("two");
    EXPECT_EQ(listed({"-D"}, {both, "XDG_DATA_HOME=" + dir.file("xdg")}), "a b ");
    EXPECT_EQ(listed({"-D"}, {"XDG_DATA_HOME=" + dir.file("xdg")}), "c ");
    EXPECT_EQ(listed({"-D"}, {}), "d ");
    EXPECT_EQ(listed({"-p", "two", "-D"}, {both}), "b ");
    EXPECT_EQ(listed({"--path=one", "-p", dir.file("two"), "-D"}, {both}), "a b ");
    RunResult const none = lexaloom(dir, {"house"}, {"LEXALOOM_PATH=" + dir.file("nowhere")});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no dictionary in"), std::string::npos) << none.err;
}

// Two copies of en-ru in different folders take their folder in front; the
// listing gives book name, entry count and path; -d takes either name in
// any case, and an unknown name is an error.
TEST(Lexaloom, ShortNamesAndChoosing) {
    TempDir dir;
    convert(dir, "s/old/en-ru", u"English-Russian", animals);
    convert(dir, "s/new/en-ru", u"English-Russian", u"house\n\tновый дом\n");
    convert(dir, "s/Other", u"Other Book", u"house\n\tother\n");
    RunResult const list = lexaloom(dir, {"-p", "s", "-D"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "new/en-ru\tEnglish-Russian\t1\ts/new/en-ru.ifo\n"
                        "old/en-ru\tEnglish-Russian\t3\ts/old/en-ru.ifo\n"
                        "Other\tOther Book\t1\ts/Other.ifo\n");
    RunResult const one = lexaloom(dir, {"-p", "s", "-d", "OLD/EN-RU", "house"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "house\n\thouse n\n\tдом\n");
    RunResult const two =
        lexaloom(dir, {"-p", "s", "-d", "other book", "--dict=new/en-ru", "house"});
    EXPECT_EQ(two.out, "==> English-Russian (new/en-ru) <==\nhouse\n\tновый дом\n"
                       "==> Other Book (Other) <==\nhouse\n\tother\n");
    RunResult const unknown = lexaloom(dir, {"-p", "s", "-d", "en-ru", "house"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no dictionary called \"en-ru\""), std::string::npos);
}

// The configuration's order and skip, and a format it sets.
TEST(Lexaloom, ConfigurationOrdersAndSkips) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", u"house\n\talpha\n");
    convert(dir, "s/b", u"Beta", u"house\n\tbeta\n");
    convert(dir, "s/c", u"Gamma", u"house\n\tgamma\n");
    write_file(dir.file("config"), "# what I read first\norder = gamma, B\nskip = alpha\n");
    fs::create_directories(dir.file("cfg/lexaloom"));
    fs::rename(dir.file("config"), dir.file("cfg/lexaloom/config"));
    RunResult const r = lexaloom(dir, {"-p", "s", "house"}, {"XDG_CONFIG_HOME=" + dir.file("cfg")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "==> Gamma (c) <==\nhouse\n\tgamma\n==> Beta (b) <==\nhouse\n\tbeta\n");
}

// In a pipe the answer is plain text, the markup rendered; --format=raw
// gives the stored bytes; answers from another case and misses say so.
TEST(Lexaloom, PipeGetsPlainText) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    RunResult const text = lexaloom(dir, {"-p", "s", "house"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find('['), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("дом"), std::string::npos);
    // The headword's placeholder is the headword in the text, "~" as stored.
    convert(dir, "t/a", u"Alpha", u"hedgehog\n\t[b]~[/b] and \\~\n");
    RunResult const tilde = lexaloom(dir, {"-p", "t", "hedgehog"});
    EXPECT_EQ(tilde.out, "hedgehog\n\thedgehog and ~\n");
    EXPECT_EQ(lexaloom(dir, {"-p", "t", "--format=raw", "hedgehog"}).out,
              "hedgehog\n\t[b]~[/b] and \\~\n");
    RunResult const raw = lexaloom(dir, {"-p", "s", "--format=raw", "house"});
    EXPECT_EQ(raw.out, "house\n\t[b]house[/b] [i]n[/i]\n\t[trn]дом[/trn]\n");
    RunResult const other = lexaloom(dir, {"-p", "s", "HedgeHog"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "no entry for HedgeHog; showing hedgehog (other case)\nhedgehog\n\tёж\n");
    RunResult const miss = lexaloom(dir, {"-p", "s", "mose"});
    EXPECT_EQ(miss.status, 1);
    EXPECT_EQ(miss.out, "no entry for \"mose\"; the nearest headwords:\n  mouse\n  house\n");
    RunResult const both = lexaloom(dir, {"-p", "s", "mouse", "mose"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(lexaloom(dir, {"-p", "s", "--format=html", "house"}).status, 2);
}

// An answer from a later tier says which, before the entries.
TEST(Lexaloom, TierNoted) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals + u"\u00eatre\n\tto be\n");
    RunResult const key = lexaloom(dir, {"-p", "s", "etre"});
    EXPECT_EQ(key.status, 0);
    EXPECT_EQ(key.out, "no entry for etre; showing \u00eatre (search key)\n\u00eatre\n\tto be\n");
    if (!file_exists("/usr/share/hunspell/en_US.dic"))
        GTEST_SKIP() << "no English Hunspell dictionary: word forms not tried";
    RunResult const form = lexaloom(dir, {"-p", "s", "houses"});
    EXPECT_EQ(form.status, 0);
    EXPECT_EQ(form.out.substr(0, form.out.find('\n')),
              "no entry for houses; showing house (word form)");
}

// The shelf's index is kept in the user's cache: a later run takes it as it
// is, and a dictionary replaced since gets its part made again.
TEST(Lexaloom, IndexKeptInTheCacheForLaterRuns) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    std::string const cache = dir.file("cache");
    ASSERT_EQ(lexaloom(dir, {"-p", "s", "house"}, {"XDG_CACHE_HOME=" + cache}).status, 0);
    auto const parts = [&] {
        std::vector<std::pair<std::string, struct stat>> found;
        std::error_code ec;
        for (auto const& f : fs::directory_iterator(cache + "/lexaloom/shelf", ec)) {
            struct stat st {};
            if (stat(f.path().c_str(), &st) == 0) found.emplace_back(f.path().string(), st);
        }
        return found;
    };
    auto const first = parts();
    ASSERT_EQ(first.size(), 1u) << "no part of the index in the cache";
    ASSERT_EQ(lexaloom(dir, {"-p", "s", "mouse"}, {"XDG_CACHE_HOME=" + cache}).status, 0);
    auto const second = parts();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].second.st_ino, first[0].second.st_ino) << "the part was made again";
    convert(dir, "s/a", u"Alpha", u"horse\n\tлошадь\n");
    RunResult const after = lexaloom(dir, {"-p", "s", "horse"}, {"XDG_CACHE_HOME=" + cache});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(lexaloom(dir, {"-p", "s", "house"}, {"XDG_CACHE_HOME=" + cache}).status, 1);
}

// Where the system starts no thread (a user at the limit of processes),
// the index is built and suggestions walk the dictionaries on one thread
// alone, instead of the program ending on the error.
TEST(Lexaloom, NoThreadToBeHadStillAnswers) {
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/prlimit"))
        GTEST_SKIP()
            << "needs root, setpriv and prlimit to run as a user at the limit of processes";
    TempDir dir;
    for (int i = 0; i < 24; ++i) convert(dir, "s/d" + std::to_string(i), u"Alpha", animals);
    fs::create_directories(dir.file("home"));
    for (auto const& f : fs::recursive_directory_iterator(dir.path))
        fs::permissions(f.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(dir.path, fs::perms::all, fs::perm_options::add);
    RunResult const r =
        run_program("/usr/bin/setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit",
                     "--nproc=1", LEXALOOM_BINARY, "-p", "s", "hosue"},
                    dir.path, clean_env(dir));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("house"), std::string::npos) << r.out << r.err;
}

// Dictionary bytes that could drive a terminal are shown escaped in every
// format but raw.
TEST(Lexaloom, HostileHeadwordEscaped) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", u"evil\x1b]0;owned\x07\n\tdef\n");
    RunResult const m = lexaloom(dir, {"-p", "s", "-m", "-s", "prefix", "evil"});
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out.find('\x1b'), std::string::npos) << m.out;
    EXPECT_NE(m.out.find("\\x1b"), std::string::npos) << m.out;
    RunResult const look = lexaloom(dir, {"-p", "s", "EVIL\x1b]0;owned\x07"});
    EXPECT_EQ(look.out.find('\x1b'), std::string::npos) << look.out;
}

// Each answer is one line holding a JSON array, which Python reads.
TEST(Lexaloom, JsonLines) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    convert(dir, "s/b", u"Beta", u"house\n\t\"quoted\"\\\\\n");
    RunResult const r = lexaloom(dir, {"-p", "s", "--json", "house", "nothing", "mouse"});
    EXPECT_EQ(r.status, 1);
    write_file(dir.file("out.json"), r.out);
    write_file(dir.file("check.py"), R"(import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
assert lines[-1] == '', lines
answers = [json.loads(l) for l in lines[:-1]]
assert [len(a) for a in answers] == [2, 0, 1], answers
assert answers[0][0] == {'dict': 'Alpha', 'word': 'house',
    'definition': '[b]house[/b] [i]n[/i]\n[trn]дом[/trn]\n'}, answers[0][0]
assert answers[0][1]['definition'] == '"quoted"\\\\\n', answers[0][1]
print('ok')
)");
    RunResult const py = run_program("/usr/bin/python3", {"check.py", "out.json"}, dir.path);
    EXPECT_EQ(py.out, "ok\n") << py.err << r.out;
}

TEST(Lexaloom, EachStrategyListed) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    convert(dir, "s/b", u"Beta", u"House\n\tb\nblouse\n\tb\n");
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    Case const cases[] = {
        {{"-m", "HOUSE"}, "a:  \"house\"\nb:  \"House\"\n", 0},
        {{"-s", "exact", "nothing"}, "", 1},
        {{"-m", "-s", "prefix", "h"}, "a:  \"hedgehog\"  \"house\"\nb:  \"House\"\n", 0},
        {{"-s", "suffix", "OUSE"}, "a:  \"house\"  \"mouse\"\nb:  \"blouse\"  \"House\"\n", 0},
        {{"-s", "substring", "dge"}, "a:  \"hedgehog\"\n", 0},
        {{"-s", "regex", "^[bm]"}, "a:  \"mouse\"\nb:  \"blouse\"\n", 0},
        {{"-s", "lev", "hous"}, "a:  \"house\"\nb:  \"House\"\n", 0},
        {{"-s", "prefix", "--bare", "h"}, "hedgehog\nhouse\nHouse\n", 0},
        {{"-s", "regex", "(unclosed"}, "", 2},
        {{"-s", "soundex", "house"}, "", 2},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"-p", "s"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        RunResult const r = lexaloom(dir, args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status) << r.err;
    }
    RunResult const strategies = lexaloom(dir, {"-S"});
    EXPECT_EQ(strategies.out.substr(0, 6), "exact\t");
    EXPECT_NE(strategies.out.find("\nlev\t"), std::string::npos);
}

// A program on the far side of two pipes: the test writes a word, waits for
// the whole answer (it ends with an empty line), and only then writes the
// next. An answer held in a buffer would hang here until the timeout. A
// word that cannot be looked up gets an empty line alone.
TEST(Lexaloom, PipeAnswersEachWordBeforeTheNext) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    std::vector<std::string> const env = clean_env(dir);
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
        for (std::string const& kv : env) putenv(const_cast<char*>(kv.c_str()));
        if (chdir(dir.path.c_str()) != 0) _exit(120);
        execl(LEXALOOM_BINARY, "lexaloom", "-p", "s", static_cast<char*>(nullptr));
        _exit(122);
    }
    close(to_child[0]);
    close(from_child[1]);
    auto ask = [&](std::string const& word) {
        std::string const line = word + "\n";
        EXPECT_EQ(write(to_child[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string answer;
        while (answer != "\n" && !answer.ends_with("\n\n")) {
            pollfd p{from_child[0], POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) break; // no answer in 10 s: held back
            char buffer[4096];
            ssize_t const n = read(from_child[0], buffer, sizeof buffer);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    };
    EXPECT_EQ(ask("house"), "house\n\thouse n\n\tдом\n\n");
    EXPECT_EQ(ask("zzzzzzz"), "no entry for \"zzzzzzz\"\n\n");
    EXPECT_EQ(ask("  mouse  "), "mouse\n\tмышь\n\n");
    EXPECT_EQ(ask("bad\xff"), "\n"); // an error still ends its answer
    EXPECT_EQ(ask("mouse"), "mouse\n\tмышь\n\n");
    close(to_child[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(from_child[0]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2); // one word was not UTF-8
}

// A run on a new pseudo-terminal of `rows` lines: `converse` gets the
// terminal's side to type and read; the output is everything it showed.
struct PtyRun {
    int master = -1;
    pid_t pid = -1;
    std::string shown;
    size_t read_to = 0; // where the next read_until starts looking
};

PtyRun start_on_pty(TempDir const& dir, std::vector<std::string> const& args,
                    std::vector<std::string> const& env, unsigned short rows) {
    PtyRun run;
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = 80;
    std::vector<std::string> const full_env = clean_env(dir, env);
    run.pid = forkpty(&run.master, nullptr, nullptr, &ws);
    if (run.pid == 0) {
        for (std::string const& kv : full_env) putenv(const_cast<char*>(kv.c_str()));
        if (chdir(dir.path.c_str()) != 0) _exit(120);
        std::vector<char*> argv = {const_cast<char*>("lexaloom")};
        for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LEXALOOM_BINARY, argv.data());
        _exit(122);
    }
    return run;
}

// Reads what the program shows until `until` has appeared after what earlier
// calls found (or, when empty, until it closes the terminal), for at most 10 s.
bool read_until(PtyRun& run, std::string const& until) {
    for (;;) {
        size_t const at = until.empty() ? std::string::npos : run.shown.find(until, run.read_to);
        if (at != std::string::npos) {
            run.read_to = at + until.size();
            return true;
        }
        pollfd p{run.master, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        char buffer[4096];
        ssize_t const n = read(run.master, buffer, sizeof buffer);
        if (n <= 0) return until.empty(); // EIO once the program has gone
        run.shown.append(buffer, static_cast<size_t>(n));
    }
}

// Waits, as a person would, until the prompt shown next has its line editor
// reading keys one by one (the terminal out of line mode): it draws the
// prompt a moment before, and a key typed in that moment goes through the
// terminal's own line handling.
bool at_prompt(PtyRun& run) {
    if (!read_until(run, "lexaloom> ")) return false;
    for (int wait = 0; wait < 1000; ++wait) {
        termios mode{};
        if (tcgetattr(run.master, &mode) != 0) return false;
        if ((mode.c_lflag & ICANON) == 0) return true;
        usleep(10000);
    }
    return false;
}

int finish(PtyRun& run) {
    // A program that does not end within the wait fails the test rather
    // than hanging the suite.
    if (!read_until(run, "")) kill(run.pid, SIGKILL);
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Two words typed at the prompt, both answered in colour, Ctrl-D ends the
// session, and the history file holds both words.
TEST(Lexaloom, InteractiveSessionOnATerminal) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    PtyRun run = start_on_pty(dir, {"-p", "s"}, {"XDG_STATE_HOME=" + dir.file("state")}, 40);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(at_prompt(run)) << run.shown;
    ASSERT_EQ(write(run.master, "house\r", 6), 6);
    EXPECT_TRUE(read_until(run, "\x1b[1mhouse\x1b[0m")) << run.shown; // in colour
    EXPECT_TRUE(read_until(run, "дом")) << run.shown;
    ASSERT_TRUE(at_prompt(run)) << run.shown;
    ASSERT_EQ(write(run.master, "mouse\r", 6), 6);
    EXPECT_TRUE(read_until(run, "мышь")) << run.shown;
    ASSERT_TRUE(at_prompt(run)) << run.shown;
    ASSERT_EQ(write(run.master, "\x04", 1), 1);
    EXPECT_EQ(finish(run), 0) << run.shown;
    std::string const history = read_file(dir.file("state/lexaloom/history"));
    EXPECT_NE(history.find("house"), std::string::npos) << history;
    EXPECT_NE(history.find("mouse"), std::string::npos) << history;
}

// The pager gets the answer only on a terminal and only when it is longer
// than the screen; --no-pager and a pipe never use it.
TEST(Lexaloom, PagerOnlyForLongAnswersOnATerminal) {
    TempDir dir;
    std::u16string long_card = u"long\n";
    for (int i = 0; i < 30; ++i) long_card += u"\tline x\n";
    convert(dir, "s/a", u"Alpha", long_card + u"short\n\tone line\n");
    std::string const paged = dir.file("paged");
    std::string const pager = "PAGER=cat > '" + paged + "'";
    PtyRun long_run = start_on_pty(dir, {"-p", "s", "long"}, {pager}, 20);
    EXPECT_EQ(finish(long_run), 0);
    ASSERT_TRUE(file_exists(paged)) << long_run.shown;
    std::string const got = read_file(paged);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 31) << got;
    EXPECT_EQ(long_run.shown.find("line"), std::string::npos) << long_run.shown;
    fs::remove(paged);

    PtyRun short_run = start_on_pty(dir, {"-p", "s", "short"}, {pager}, 20);
    EXPECT_EQ(finish(short_run), 0);
    EXPECT_FALSE(file_exists(paged));
    EXPECT_NE(short_run.shown.find("one line"), std::string::npos) << short_run.shown;

    PtyRun no_pager = start_on_pty(dir, {"-p", "s", "--no-pager", "long"}, {pager}, 20);
    EXPECT_EQ(finish(no_pager), 0);
    EXPECT_FALSE(file_exists(paged));
    EXPECT_NE(no_pager.shown.find("line"), std::string::npos);

    RunResult const piped = lexaloom(dir, {"-p", "s", "long"}, {pager});
    EXPECT_EQ(piped.status, 0);
    EXPECT_FALSE(file_exists(paged));
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 31);
}

// A pager the shell cannot find does not swallow the answer.
TEST(Lexaloom, MissingPagerStillShowsTheAnswer) {
    TempDir dir;
    std::u16string card = u"long\n";
    for (int i = 0; i < 30; ++i) card += u"\tline\n";
    convert(dir, "s/a", u"Alpha", card);
    PtyRun run = start_on_pty(dir, {"-p", "s", "long"}, {"PAGER=no-such-pager-here"}, 10);
    EXPECT_EQ(finish(run), 0);
    size_t lines = 0;
    for (size_t at = run.shown.find("line"); at != std::string::npos;
         at = run.shown.find("line", at + 1))
        ++lines;
    EXPECT_EQ(lines, 30u) << run.shown;
}

// Quiet on a closed pipe, like cat: no message, ended by SIGPIPE.
TEST(Lexaloom, ClosedPipeIsQuiet) {
    TempDir dir;
    std::u16string card = u"big\n";
    for (int i = 0; i < 20000; ++i) card += u"\tsome line of a long definition\n";
    convert(dir, "s/a", u"Alpha", card);
    write_file(dir.file("run.sh"), std::string("\"") + LEXALOOM_BINARY +
                                       "\" -p s big 2>err | head -c 10 >/dev/null\n"
                                       "echo \"${PIPESTATUS[0]}\"\n");
    RunResult const r = run_program("/bin/bash", {"run.sh"}, dir.path, clean_env(dir));
    EXPECT_EQ(r.out, "141\n"); // 128 + SIGPIPE
    EXPECT_EQ(read_file(dir.file("err")), "");
}

// Copies of one dictionary (same book name) give an identical entry once;
// an entry that differs, or the same under another book name, is shown.
TEST(Lexaloom, IdenticalCopiesOnce) {
    TempDir dir;
    convert(dir, "s/one/en", u"English", u"house\n\tdom\nmouse\n\tmysh\n");
    convert(dir, "s/two/en", u"English", u"house\n\tdom\nmouse\n\tmyshka\n");
    convert(dir, "s/other", u"Other", u"house\n\tdom\n");
    RunResult const r = lexaloom(dir, {"-p", "s", "house", "mouse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "==> English (one/en) <==\nhouse\n\tdom\n==> Other (other) <==\nhouse\n\tdom\n"
                     "==> English (one/en) <==\nmouse\n\tmysh\n"
                     "==> English (two/en) <==\nmouse\n\tmyshka\n");
}

// One copy of a dictionary writes `~` for the headword where another writes
// it out: the reader sees the same entry, shown once. An escaped tilde, or
// a different word, is not the headword.
TEST(Lexaloom, CopiesAlikeOnceTheTildeIsTheHeadword) {
    TempDir dir;
    convert(dir, "s/one/en", u"English", u"house\n\t[b]~[/b] dom\nmouse\n\t[b]\\~[/b] mysh\n");
    convert(dir, "s/two/en", u"English",
            u"house\n\t[b]house[/b] dom\nmouse\n\t[b]mouse[/b] mysh\n");
    RunResult const r = lexaloom(dir, {"-p", "s", "--format=raw", "house", "mouse"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "==> English (one/en) <==\nhouse\n\t[b]~[/b] dom\n"
                     "==> English (one/en) <==\nmouse\n\t[b]\\~[/b] mysh\n"
                     "==> English (two/en) <==\nmouse\n\t[b]mouse[/b] mysh\n");
}

// A pattern that matches too much lists the first 1000 headwords and says
// it stopped.
TEST(Lexaloom, MatchesBounded) {
    TempDir dir;
    std::u16string cards;
    for (int i = 0; i < 1200; ++i) {
        cards += u'w';
        cards += utf16_of_number(i);
        cards += u"\n\td\n";
    }
    convert(dir, "s/a", u"Alpha", cards);
    RunResult const r = lexaloom(dir, {"-p", "s", "-s", "regex", "^w", "--bare"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1000);
    EXPECT_NE(r.err.find("stopped at its limit"), std::string::npos) << r.err;
    RunResult const all = lexaloom(dir, {"-p", "s", "-s", "prefix", "w11", "--bare"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 111);
    EXPECT_EQ(all.err, "");
}

// NO_COLOR on a terminal: the same answer without escape sequences.
TEST(Lexaloom, NoColorOnATerminal) {
    TempDir dir;
    convert(dir, "s/a", u"Alpha", animals);
    PtyRun colour = start_on_pty(dir, {"-p", "s", "house"}, {}, 40);
    EXPECT_EQ(finish(colour), 0);
    EXPECT_NE(colour.shown.find("\x1b["), std::string::npos) << colour.shown;
    PtyRun plain = start_on_pty(dir, {"-p", "s", "house"}, {"NO_COLOR=1"}, 40);
    EXPECT_EQ(finish(plain), 0);
    EXPECT_EQ(plain.shown.find('\x1b'), std::string::npos) << plain.shown;
    EXPECT_NE(plain.shown.find("дом"), std::string::npos) << plain.shown;
}

TEST(Lexaloom, HelpVersionAndWrongOptions) {
    TempDir dir;
    RunResult const help = lexaloom(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, 7), "Usage: ");
    EXPECT_EQ(lexaloom(dir, {"-V"}).out.substr(0, 9), "lexaloom ");
    RunResult const wrong = lexaloom(dir, {"--frobnicate"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("frobnicate"), std::string::npos);
}
} // namespace
