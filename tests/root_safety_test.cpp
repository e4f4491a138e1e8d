// SPDX-License-Identifier: MIT
// Root converting beside files of another user, who attacks while the run
// works: no window in which a file of the run's is more open than its final
// form, a commit that never waits on what the other user plants, a lock
// that is waited for within a bound and never skipped, nothing made by a
// failing run, and names shown safely.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "out_file.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

// A source of `cards` cards, different for each `version`.
std::string source_of(char16_t version, size_t cards) {
    std::u16string text = u"#NAME \"Version ";
    text += version;
    text += u"\"\n";
    for (size_t i = 0; i < cards; ++i) {
        text += version;
        for (size_t n = i; n; n /= 26) text += static_cast<char16_t>(u'a' + n % 26);
        text += u"\n\t[m1]";
        text += version;
        text += u" \u0434\u043E\u043C \u0434\u043E\u043C\u0430 [t]\u2021\u0408[/t][/m1]\n";
    }
    return utf16_source(text);
}

std::vector<std::string> const outputs = {"s.idx", "s.dict", "words", "s.ifo"};

std::vector<std::string> read_outputs(std::string const& dir) {
    std::vector<std::string> d;
    for (std::string const& name : outputs) {
        std::string const path = dir + "/" + name;
        d.push_back(file_exists(path) ? read_file(path) : "(missing)");
    }
    return d;
}

std::vector<std::string> hidden_names(std::string const& dir) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".")) names.push_back(e.path().string());
    return names;
}

pid_t start(std::string const& program, std::vector<std::string> const& args,
            std::string const& cwd, std::string const& err_file,
            std::vector<std::string> const& env = {}) {
    PreparedExec exec = prepare_exec(program, args, env);
    pid_t const pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(121);
        int const err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(122);
    }
    return pid;
}

int wait_status(pid_t pid) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

// The status of `pid` if it ends within `limit`; else it is killed and -1.
int wait_within(pid_t pid, std::chrono::milliseconds limit) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid)
            return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    wait_status(pid);
    return -1;
}

void chown_tree(std::string const& dir, uid_t uid) {
    ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
    for (auto const& e : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(lchown(e.path().c_str(), uid, uid), 0);
}

// The earlier x.dict is another user's and set-id, world-writable: while
// root's run works, no file of root's with a set-id bit or any permission
// for others ever appears beside it; the new file is that user's again,
// with the permission bits alone.
TEST(RootSafety, SetIdEarlierFileLendsNothingToTheTemporaryFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: root converts beside another user's files";
    TempDir dir;
    write_file(dir.file("s.dsl"), source_of(u'a', 20));
    ASSERT_EQ(run_converter({"s.dsl"}, dir.path).status, 0);
    chown_tree(dir.path, nobody);
    ASSERT_EQ(chmod(dir.file("s.dict").c_str(), 06777), 0);
    std::string const big = source_of(u'b', 900000);
    ASSERT_GE(big.size(), 50u << 20);
    write_file(dir.file("s.dsl"), big);

    std::atomic<bool> done = false;
    std::atomic<int> seen = 0, open_to_others = 0;
    std::string first_bad;
    std::thread poller([&] {
        while (!done) {
            for (auto const& e : fs::directory_iterator(dir.path)) {
                std::string const name = e.path().filename().string();
                if (!name.starts_with(".s.") && !name.starts_with(".words.")) continue;
                struct stat st;
                if (lstat(e.path().c_str(), &st) != 0) continue;
                ++seen;
                if (st.st_uid == 0 && (st.st_mode & 07077) && open_to_others++ == 0)
                    first_bad = name + " mode " + std::to_string(st.st_mode & 07777);
            }
        }
    });
    RunResult const r = run_converter({"s.dsl"}, dir.path);
    done = true;
    poller.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(seen, 0) << "the poller never saw a temporary file";
    EXPECT_EQ(open_to_others, 0) << first_bad;
    struct stat st;
    ASSERT_EQ(stat(dir.file("s.dict").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
}

// A FIFO put at an output name while the run works: the commit neither
// waits on it nor writes into it; the run ends at once, the earlier
// dictionary as it was.
TEST(RootSafety, FifoPlantedAtAnOutputNameDuringTheRun) {
    TempDir dir;
    write_file(dir.file("s.dsl"), source_of(u'a', 20));
    ASSERT_EQ(run_converter({"s.dsl"}, dir.path).status, 0);
    std::vector<std::string> const before = read_outputs(dir.path);
    write_file(dir.file("s.dsl"), source_of(u'b', 400000));
    pid_t const pid = start(DSL2LEXALOOM_BINARY, {"s.dsl"}, dir.path, dir.file("err"));
    while (hidden_names(dir.path).size() < outputs.size() && waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(rename(dir.file("s.ifo").c_str(), dir.file("kept.ifo").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("s.ifo").c_str(), 0666), 0);
    auto const planted = std::chrono::steady_clock::now();
    // Twice the time the rest of the run may take, then a reader releases
    // an old binary blocked on the FIFO, so that the test never hangs.
    int const status = wait_within(pid, 20s);
    auto const took = std::chrono::steady_clock::now() - planted;
    EXPECT_EQ(status, 1) << read_file(dir.file("err"));
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(read_file(dir.file("err")).ends_with("it changed during the conversion\n"))
        << read_file(dir.file("err"));
    ASSERT_EQ(rename(dir.file("kept.ifo").c_str(), dir.file("s.ifo").c_str()), 0);
    EXPECT_TRUE(read_outputs(dir.path) == before) << "the earlier dictionary changed";
    EXPECT_EQ(hidden_names(dir.path), std::vector<std::string>{});
}

std::vector<std::string> lines_with(std::string const& text, std::string const& part) {
    std::vector<std::string> found;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, end - at, part) != 0 &&
            text.substr(at, end - at).find(part) != std::string::npos)
            found.push_back(text.substr(at, end - at));
    return found;
}

// Another user holds the lock (the directory's own, or the lock file):
// the run says once that it waits, then gives up with status 1 past the
// bound, without touching the earlier dictionary.
TEST(RootSafety, LockHeldByAnotherUserIsWaitedForThenTheRunFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: another user holds the lock";
    struct Held {
        TempDir dir;
        pid_t holder = -1, run = -1;
        std::vector<std::string> before;
    } held[3];
    for (int i = 0; i < 3; ++i) {
        Held& h = held[i];
        write_file(h.dir.file("s.dsl"), source_of(u'a', 20));
        ASSERT_EQ(run_converter({"s.dsl"}, h.dir.path).status, 0);
        h.before = read_outputs(h.dir.path);
        write_file(h.dir.file("s.dsl"), source_of(u'b', 30));
        chmod(h.dir.path.c_str(), i == 0 ? 0755 : 01777);
        std::string const target = i == 0 ? h.dir.path : h.dir.file(commit_lock_name);
        h.holder = start("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", "flock", "-x", target,
                          "sleep", "60"},
                         "/", h.dir.file("holder.err"));
    }
    std::this_thread::sleep_for(500ms); // the holders have their locks
    for (Held& h : held)
        h.run = start(DSL2LEXALOOM_BINARY, {"s.dsl"}, h.dir.path, h.dir.file("err"));
    auto const t0 = std::chrono::steady_clock::now();
    char const* const cases[] = {"the directory locked", "the lock file locked",
                                 "a lock file of another user's"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i]);
        Held& h = held[i];
        int const status = wait_within(h.run, std::chrono::seconds(commit_lock_wait_s + 20));
        auto const took = std::chrono::steady_clock::now() - t0;
        kill(h.holder, SIGKILL);
        wait_status(h.holder);
        std::string const err = read_file(h.dir.file("err"));
        EXPECT_EQ(status, 1) << err;
        EXPECT_GE(took, std::chrono::seconds(commit_lock_wait_s - 1));
        EXPECT_EQ(lines_with(err, "waiting for another conversion writing in").size(), 1u) << err;
        EXPECT_NE(err.find("dsl2lexaloom: cannot write s.idx: another conversion held"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(read_outputs(h.dir.path) == h.before) << "the earlier dictionary changed";
        for (std::string const& name : hidden_names(h.dir.path))
            EXPECT_TRUE(name.ends_with(commit_lock_name)) << name; // the holder's own
    }
}

// A regular file that another user puts at a name that was free while the
// run works is not the run's to replace: the new file would take its owner
// and bits, so the run fails and leaves it alone.
TEST(RootSafety, FilePlantedAtAFreeNameIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: another user plants the file";
    TempDir dir;
    chmod(dir.path.c_str(), 01777);
    write_file(dir.file("s.dsl"), source_of(u'b', 400000));
    pid_t const pid = start(DSL2LEXALOOM_BINARY, {"s.dsl"}, dir.path, dir.file("err"));
    while (hidden_names(dir.path).size() < outputs.size() && waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo "
                           "planted > " +
                           dir.file("s.dict") + " && chmod 666 " + dir.file("s.dict") + "'")
                              .c_str()),
              0);
    int const status = wait_status(pid);
    std::string const err = read_file(dir.file("err"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_TRUE(err.ends_with("cannot write s.dict: it changed during the conversion\n")) << err;
    EXPECT_EQ(read_file(dir.file("s.dict")), "planted\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file("s.dict").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    for (char const* name : {"s.idx", "words", "s.ifo"}) EXPECT_FALSE(file_exists(dir.file(name)));
    EXPECT_EQ(hidden_names(dir.path), std::vector<std::string>{});
}

// In a directory its writers may not read (0333), two runs writing the same
// names still take turns: their renames slowed so that their commits would
// interleave, they always leave one run's whole dictionary.
TEST(RootSafety, UnreadableDirectoryIsLockedToo) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the runs are another user's";
    std::string const a = source_of(u'a', 60000), b = source_of(u'b', 60000);
    std::vector<std::string> whole_a, whole_b;
    {
        TempDir d;
        write_file(d.file("s.dsl"), a);
        ASSERT_EQ(run_converter({"s.dsl"}, d.path).status, 0);
        whole_a = read_outputs(d.path);
        write_file(d.file("s.dsl"), b);
        ASSERT_EQ(run_converter({"s.dsl"}, d.path).status, 0);
        whole_b = read_outputs(d.path);
    }
    // The converter and the shim where the other user can run them.
    TempDir bin;
    chmod(bin.path.c_str(), 0755);
    for (char const* f : {DSL2LEXALOOM_BINARY, LEXALOOM_SHRINK_SHIM}) {
        fs::copy_file(f, bin.file(fs::path(f).filename().string()));
        chmod(bin.file(fs::path(f).filename().string()).c_str(), 0755);
    }
    std::string const converter = bin.file("dsl2lexaloom");
    std::string const shim = bin.file(fs::path(LEXALOOM_SHRINK_SHIM).filename().string());
    constexpr int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        write_file(dir.file("s.dsl"), a);
        write_file(dir.file("plain"), b);
        ASSERT_EQ(
            std::system(("gzip -c " + dir.file("plain") + " > " + dir.file("s.dsl.dz")).c_str()),
            0);
        fs::remove(dir.file("plain"));
        chown_tree(dir.path, nobody);
        chmod(dir.path.c_str(), 0333);
        pid_t pids[2];
        for (int i = 0; i < 2; ++i)
            pids[i] = start("/usr/bin/setpriv",
                            {"--reuid=65534", "--regid=65534", "--clear-groups", converter,
                             i == 0 ? "s.dsl" : "s.dsl.dz"},
                            dir.path, "/dev/null",
                            {"LD_PRELOAD=" + shim, "ASAN_OPTIONS=verify_asan_link_order=0",
                             "LEXALOOM_SHIM_SLOW_RENAME=150"});
        for (pid_t pid : pids) EXPECT_EQ(wait_status(pid), 0);
        chmod(dir.path.c_str(), 0755);
        std::vector<std::string> const now = read_outputs(dir.path);
        EXPECT_TRUE(now == whole_a || now == whole_b);
        EXPECT_EQ(hidden_names(dir.path), std::vector<std::string>{});
    }
}

// A link that another user flips between a file that exists and one that
// does not: a run that fails never leaves the missing one made.
TEST(RootSafety, FailingRunsThroughAFlippingLinkMakeNothing) {
    TempDir dir;
    fs::create_directory(dir.file("out"));
    write_file(dir.file("out/there"), "earlier word list\n");
    write_file(dir.file("s.dsl"), source_of(u'a', 20));
    fs::create_symlink("out/there", dir.file("to_there"));
    fs::create_symlink("out/missing", dir.file("to_missing"));
    std::atomic<bool> done = false;
    std::thread flipper([&] {
        for (int i = 0; !done; ++i) {
            // Each link copied under a fresh name, then renamed over "words".
            std::string const next = dir.file("next");
            unlink(next.c_str());
            if (symlink(i % 2 ? "out/there" : "out/missing", next.c_str()) == 0)
                rename(next.c_str(), dir.file("words").c_str());
        }
    });
    constexpr int runs = 200;
    int made = 0, failed = 0;
    for (int i = 0; i < runs; ++i) {
        RunResult const r =
            run_program(DSL2LEXALOOM_BINARY, {"s.dsl"}, dir.path,
                        {"LD_PRELOAD=" LEXALOOM_SHRINK_SHIM,
                         "ASAN_OPTIONS=verify_asan_link_order=0", "LEXALOOM_SHIM_FULL_AFTER=0"});
        failed += r.status == 1;
        if (file_exists(dir.file("out/missing"))) {
            ++made;
            unlink(dir.file("out/missing").c_str());
        }
    }
    done = true;
    flipper.join();
    EXPECT_EQ(failed, runs);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(read_file(dir.file("out/there")), "earlier word list\n");
}

// The new files cannot be given the owner of the ones they replace (the
// other user's run may not give files away): the run fails and the earlier
// dictionary stays, rather than changing hands.
TEST(RootSafety, OwnerThatCannotBeKeptFailsTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the earlier files are root's";
    TempDir dir;
    write_file(dir.file("s.dsl"), source_of(u'a', 20));
    ASSERT_EQ(run_converter({"s.dsl"}, dir.path).status, 0);
    std::vector<std::string> const before = read_outputs(dir.path);
    for (std::string const& name : outputs) chmod(dir.file(name).c_str(), 0666);
    write_file(dir.file("s.dsl"), source_of(u'b', 30));
    ASSERT_EQ(chown(dir.path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(dir.file("s.dsl").c_str(), nobody, nobody), 0);
    RunResult const r = run_converter_as_nobody({"s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("dsl2lexaloom: cannot write s.idx: cannot give it the owner and "
                                "group of the file it replaces (Operation not permitted)\n"))
        << r.err;
    EXPECT_TRUE(read_outputs(dir.path) == before) << "the earlier dictionary changed";
    for (std::string const& name : outputs) {
        struct stat st;
        ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << name;
    }
    EXPECT_EQ(hidden_names(dir.path), std::vector<std::string>{});
}

// A file name holding terminal sequences is shown escaped in every message.
TEST(RootSafety, NamesInMessagesAreEscaped) {
    TempDir dir;
    std::string const base = "\x1b[31mred\x1b]0;title\x07";
    write_file(dir.file(base + ".dsl"), source_of(u'a', 5));
    fs::create_directory(dir.file(base + ".dict"));
    fs::create_directory(dir.file(base + "x.dsl"));
    struct Case {
        std::string source, expected;
    } const cases[] = {
        {base + ".dsl", "dsl2lexaloom: cannot write \\x1b[31mred\\x1b]0;title\\x07.dict: Is a "
                        "directory\n"},
        {base + "x.dsl", "dsl2lexaloom: cannot read \\x1b[31mred\\x1b]0;title\\x07x.dsl: Is a "
                         "directory\n"},
    };
    for (Case const& c : cases) {
        RunResult const r = run_converter({c.source}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(c.expected)) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    }
}
} // namespace
