// SPDX-License-Identifier: MIT
// A conversion that fails or is stopped leaves the dictionary that was there
// byte for byte, and no temporary file; one that succeeds replaces it whole.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace {
namespace fs = std::filesystem;

// A source of `cards` cards whose text depends on `version`, so that two
// versions give different dictionaries of every file.
std::string versioned_source(char16_t version, size_t cards) {
    // Builds a header naming the version, then one card per index whose headword is the version
    // letter and two letters from the index: for version p, i = 27 gives "pbb". The two letters
    // repeat every 676 cards, so larger counts reuse headwords on several cards.
    std::u16string text = u"#NAME \"Version ";
    text += version;
    text += u"\"\n";
    for (size_t i = 0; i < cards; ++i) {
        text += version;
        text += static_cast<char16_t>(u'a' + i % 26);
        text += static_cast<char16_t>(u'a' + i / 26 % 26);
        text += u"\n\t[m1]";
        // The version letter goes into each definition as well as each headword, so every output
        // file differs between two versions.
        text += version;
        text += u" \u0434\u043E\u043C [t]\u2021\u0408[/t][/m1]\n";
    }
    return utf16_source(text);
}

// The four outputs, the date line of the information file masked.
using Dictionary4 = std::vector<std::string>;

// Reads the outputs in the order index, dictionary, word list, information file. An absent file
// becomes "(missing)", so absence compares like content and a run that makes nothing can be told
// from one that makes an empty file.
Dictionary4 read_dictionary(TempDir const& dir) {
    Dictionary4 d;
    for (char const* name : {"s.idx", "s.dict", "words", "s.ifo"})
        d.push_back(file_exists(dir.file(name)) ? read_file(dir.file(name)) : "(missing)");
    // Overwrites the 15 characters starting at "date=" with a fixed text of the same length, so
    // conversions run at different times still compare equal.
    size_t const date = d[3].find("date=");
    if (date != std::string::npos) d[3].replace(date, 15, "date=XXXX.XX.XX");
    return d;
}

// Collects every entry whose name starts with a dot. The tests expect this list to be empty after
// every run, successful or not, as proof that no temporary or lock file stays behind. Full paths
// are kept so that a failure message shows where.
std::vector<std::string> leftovers(TempDir const& dir) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(dir.path))
        if (e.path().filename().string().starts_with(".")) names.push_back(e.path().string());
    return names;
}

// A directory holding the dictionary of `version`, converted from s.dsl.
void convert(TempDir const& dir, std::string const& source) {
    write_file(dir.file("s.dsl"), source);
    ASSERT_EQ(run_converter({"s.dsl"}, dir.path).status, 0);
}

// The old source has 3000 cards and the new one 150000, so converting the new one takes long
// enough to be stopped at chosen moments. The reference dictionaries are made in two separate
// directories so that neither run sees the other's files.
struct Versions {
    std::string old_source = versioned_source(u'p', 3000);
    std::string new_source = versioned_source(u'q', 150000);
    Dictionary4 old_dictionary, new_dictionary;
    Versions() {
        TempDir a, b;
        convert(a, old_source);
        convert(b, new_source);
        old_dictionary = read_dictionary(a);
        new_dictionary = read_dictionary(b);
    }
};

// A function-local static, built on the first call and shared by every later test in the process,
// so the slow reference conversions happen once.
Versions const& versions() {
    static Versions const v;
    return v;
}

// Starts the converter on s.dsl in `cwd` without waiting for it. The caller must reap the child
// with wait_status. In the child, exit code 121 means chdir failed and 122 means execl returned.
pid_t start_converter(std::string const& cwd) {
    pid_t const pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(121);
        // Both output streams go to /dev/null, so that a run killed part-way leaves no output in
        // the test log.
        int const null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(DSL2LEXALOOM_BINARY, DSL2LEXALOOM_BINARY, "s.dsl", static_cast<char*>(nullptr));
        _exit(122);
    }
    return pid;
}

// Folds both ways a child can end into one int: an exit code stays as it is, and death by signal n
// becomes 1000 + n. For example, SIGTERM (15) handled and turned into exit 143 gives 143, while
// dying of it unhandled gives 1015.
int wait_status(pid_t pid) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

TEST(Replace, StoppedAtAnyMomentLeavesOneWholeDictionary) {
    Versions const& v = versions();
    // How long a whole conversion takes here, so that the moments chosen
    // spread over reading, sorting, writing and renaming.
    TempDir timing;
    // A full uninterrupted run of the new source is timed first, so that the kill moments can be
    // set as fractions of its length.
    write_file(timing.file("s.dsl"), v.new_source);
    auto const t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_status(start_converter(timing.path)), 0);
    auto const whole = std::chrono::steady_clock::now() - t0;
    // k runs from 0 to 16 inclusive, which gives 17 moments for each of three signals, 51 runs in
    // all.
    constexpr int moments = 16;
    int stopped = 0, finished = 0;
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        for (int k = 0; k <= moments; ++k) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " at " + std::to_string(k) + "/" +
                         std::to_string(moments));
            TempDir dir;
            convert(dir, v.old_source);
            write_file(dir.file("s.dsl"), v.new_source);
            pid_t const pid = start_converter(dir.path);
            // Sleeps k/16 of the measured time: with a 800 ms run, k = 4 waits 200 ms. k = 0
            // signals at once and k = 16 signals about when the run would end.
            std::this_thread::sleep_for(whole * k / moments);
            kill(pid, sig);
            int const status = wait_status(pid);
            Dictionary4 const now = read_dictionary(dir);
            // Status 0 means the run ended before the signal took effect, so the new dictionary
            // must be there whole.
            if (status == 0) {
                ++finished;
                EXPECT_EQ(now, v.new_dictionary);
            } else {
                ++stopped;
                // Before its handlers are set, the signal ends the process
                // itself, which the shell reports as 128 + n as well.
                EXPECT_TRUE(status == 128 + sig || status == 1000 + sig) << status;
                // A stopped run may have finished its commit before the signal arrived, so the new
                // dictionary is accepted as well as the old. Any mix of the two is not.
                EXPECT_TRUE(now == v.old_dictionary || now == v.new_dictionary);
            }
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        }
    }
    // If every run had finished, no moment would have fallen inside a conversion and the test
    // would prove nothing.
    EXPECT_GT(stopped, 0); // the moments did reach into the run
}

TEST(Replace, FullDiskLeavesTheEarlierDictionary) {
    Versions const& v = versions();
    // Writes fail with ENOSPC once so many bytes were written, at places all
    // over the four files.
    size_t total = 0;
    // Sums the sizes of the four new files. The masked date has the same length as the real one,
    // so the sum is the real total.
    for (std::string const& f : v.new_dictionary) total += f.size();
    // The limits place the failing write at the very start (0 and 100 bytes), at a fifth and at
    // half of the total, and within the last 2000 and the last 10 bytes.
    for (size_t limit : {size_t{0}, size_t{100}, total / 5, total / 2, total - 2000, total - 10}) {
        SCOPED_TRACE("room for " + std::to_string(limit) + " bytes");
        TempDir dir;
        convert(dir, v.old_source);
        write_file(dir.file("s.dsl"), v.new_source);
        RunResult const r = run_program(DSL2LEXALOOM_BINARY, {"s.dsl"}, dir.path,
                                        {"LD_PRELOAD=" LEXALOOM_SHRINK_SHIM,
                                         "LEXALOOM_SHIM_FULL_AFTER=" + std::to_string(limit),
                                         "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(r.status, 1);
        // The expected text is strerror(ENOSPC).
        EXPECT_TRUE(r.err.ends_with(": No space left on device\n")) << r.err;
        EXPECT_EQ(read_dictionary(dir), v.old_dictionary);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
}

TEST(Replace, SmallFileSystemLeavesTheEarlierDictionary) {
    Versions const& v = versions();
    TempDir dir;
    // The tmpfs has room for the source plus 512 KiB: enough for the source and the small earlier
    // dictionary, while the test expects the new dictionary not to fit.
    size_t const room = v.new_source.size() + 512 * 1024;
    std::string const mount =
        "mount -t tmpfs -o size=" + std::to_string(room) + " tmpfs " + dir.path + " 2>/dev/null";
    // Mounting needs privileges the test may not have, so it skips rather than fails.
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
    convert(dir, v.old_source);
    write_file(dir.file("s.dsl"), v.new_source);
    RunResult const r = run_converter({"s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(": No space left on device\n")) << r.err;
    EXPECT_EQ(read_dictionary(dir), v.old_dictionary);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    // Unmounts before `dir` goes out of scope, so the files are removed from the directory itself
    // and not from the tmpfs.
    EXPECT_EQ(std::system(("umount " + dir.path).c_str()), 0);
}

TEST(Replace, RacingConversionsEachLeaveAWholeWordList) {
    constexpr int racers = 4;
    std::vector<std::string> lists;
    TempDir shared;
    for (int i = 0; i < racers; ++i) {
        TempDir alone;
        // Versions k, l, m and n give four distinct 40000-card sources. The index and dictionary
        // names follow each source's base name, but all four write the file named words, and that
        // file is the one they race for.
        std::string const source = versioned_source(static_cast<char16_t>(u'k' + i), 40000);
        convert(alone, source);
        // The word list each source gives when converted alone, one of which the shared file must
        // equal at the end.
        lists.push_back(read_file(alone.file("words")));
        write_file(shared.file(std::to_string(i) + ".dsl"), source);
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < racers; ++i) {
        pid_t const pid = fork();
        if (pid == 0) {
            if (chdir(shared.path.c_str()) != 0) _exit(121);
            std::string const name = std::to_string(i) + ".dsl";
            int const null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execl(DSL2LEXALOOM_BINARY, DSL2LEXALOOM_BINARY, name.c_str(),
                  static_cast<char*>(nullptr));
            _exit(122);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) EXPECT_EQ(wait_status(pid), 0);
    std::string const words = read_file(shared.file("words"));
    // The final word list must equal one run's whole list, not a mix of several.
    EXPECT_NE(std::find(lists.begin(), lists.end(), words), lists.end());
    EXPECT_EQ(leftovers(shared), std::vector<std::string>{});
}

// Returns the permission, set-id and sticky bits, following links. It returns 0 when stat fails,
// so a missing file never matches an expected mode.
mode_t mode_of(std::string const& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Replace, ModesAndSymbolicLinks) {
    TempDir dir;
    std::string const source = versioned_source(u'm', 10);
    write_file(dir.file("s.dsl"), source);
    // New files: 0666 less the umask. Replaced files: their own bits.
    write_file(dir.file("s.idx"), "old");
    // s.idx already exists with mode 0604, which must survive the replacement.
    chmod(dir.file("s.idx").c_str(), 0604);
    fs::create_directory(dir.file("real"));
    write_file(dir.file("real/data"), "old");
    // The relative link s.dict points into real/, so the run must write through the link and keep
    // the link itself.
    fs::create_symlink("real/data", dir.file("s.dict"));
    RunResult const r =
        run_program("/bin/sh", {"-c", "umask 027 && exec " DSL2LEXALOOM_BINARY " s.dsl"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(dir.file("s.idx")), 0604u);
    EXPECT_EQ(mode_of(dir.file("s.ifo")), 0640u);
    EXPECT_EQ(mode_of(dir.file("words")), 0640u);
    EXPECT_TRUE(fs::is_symlink(dir.file("s.dict")));
    EXPECT_EQ(read_file(dir.file("s.dict")), read_file(dir.file("real/data")));
    EXPECT_NE(read_file(dir.file("real/data")), "old");
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    // real/ must still hold only data, so nothing was made beside the link's target.
    for (auto const& e : fs::directory_iterator(dir.file("real")))
        EXPECT_EQ(e.path().filename(), "data");
}

TEST(Replace, DevicesAreWrittenInPlaceAndLinkLoopsRefused) {
    TempDir dir;
    write_file(dir.file("s.dsl"), versioned_source(u'd', 10));
    // A private copy of /dev/null: the word list linked to it must go there,
    // never replace the device.
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    // Opening the node checks that the file system allows device nodes. A nodev mount would fail
    // the open.
    if (int const fd = open(dir.file("null").c_str(), O_WRONLY); fd >= 0)
        close(fd);
    else
        GTEST_SKIP() << "device nodes cannot be opened here (nodev)";
    fs::create_symlink("null", dir.file("words"));
    ASSERT_EQ(run_converter({"s.dsl"}, dir.path).status, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("null").c_str(), &st), 0);
    // The node must still be a character device after the run, written into, not replaced by a
    // regular file.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(fs::is_symlink(dir.file("words")));

    // s.ifo and loop point at each other, so resolving s.ifo fails with ELOOP.
    fs::remove(dir.file("s.ifo"));
    fs::create_symlink("loop", dir.file("s.ifo"));
    fs::create_symlink("s.ifo", dir.file("loop"));
    // The index from the first run is kept to show that a failure on s.ifo commits no other output
    // either.
    std::string const idx = read_file(dir.file("s.idx"));
    write_file(dir.file("s.dsl"), versioned_source(u'e', 10));
    RunResult const r = run_converter({"s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("cannot write s.ifo: Too many levels of symbolic links\n"))
        << r.err;
    EXPECT_EQ(read_file(dir.file("s.idx")), idx);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}
} // namespace

namespace {
// The converter under LD_PRELOAD of the test shim, with `settings` for it.
RunResult run_with_shim(std::string const& cwd, std::vector<std::string> settings,
                        std::string const& source = "s.dsl") {
    // `settings` is taken by value, so these appends never reach the caller's vector.
    settings.push_back("LD_PRELOAD=" LEXALOOM_SHRINK_SHIM);
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return run_program(DSL2LEXALOOM_BINARY, {source}, cwd, settings);
}

TEST(Replace, FailedRenameAtAnyStepPutsEveryEarlierFileBack) {
    Versions const& v = versions();
    Dictionary4 const nothing(4, "(missing)");
    // A commit renames four files, one per output. Steps 1 to 4 make each rename fail in turn, and
    // step 5 fails none.
    constexpr int renames_in_a_commit = 4;
    for (bool earlier : {true, false}) {
        for (int step = 1; step <= renames_in_a_commit + 1; ++step) {
            SCOPED_TRACE((earlier ? "replacing, rename " : "first conversion, rename ") +
                         std::to_string(step));
            TempDir dir;
            if (earlier) convert(dir, v.old_source);
            write_file(dir.file("s.dsl"), v.new_source);
            RunResult const r =
                run_with_shim(dir.path, {"LEXALOOM_SHIM_FAIL_RENAME=" + std::to_string(step)});
            if (step > renames_in_a_commit) {
                EXPECT_EQ(r.status, 0) << r.err; // every rename of the commit was covered
                EXPECT_EQ(read_dictionary(dir), v.new_dictionary);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(r.err.ends_with(": Input/output error\n")) << r.err;
                // A failing first conversion must leave no output at all. A failing replacement
                // must put every file already renamed back to the earlier one. The expected text
                // is strerror(EIO).
                EXPECT_EQ(read_dictionary(dir), earlier ? v.old_dictionary : nothing);
            }
            EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
        }
    }
}

TEST(Replace, FileSizeLimitFailsTheWrite) {
    Versions const& v = versions();
    TempDir dir;
    convert(dir, v.old_source);
    write_file(dir.file("s.dsl"), v.new_source);
    // 512-byte blocks: room for the source's own files, not for the new index.
    RunResult const r = run_program(
        "/bin/sh", {"-c", "ulimit -f 200 && exec " DSL2LEXALOOM_BINARY " s.dsl"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("dsl2lexaloom: cannot write s.idx: File too large\n")) << r.err;
    EXPECT_EQ(read_dictionary(dir), v.old_dictionary);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// x.dsl and x.dsl.dz write the same names: started together, the two runs
// commit one after the other, so the files are always one run's dictionary. Each
// rename is slowed down, so that the two commits overlap.
TEST(Replace, TwoRunsOfOneNameLeaveOneWholeDictionary) {
    std::string const a = versioned_source(u'a', 60000), b = versioned_source(u'b', 60000);
    Dictionary4 whole_a, whole_b;
    {
        TempDir d;
        convert(d, a);
        whole_a = read_dictionary(d);
        convert(d, b);
        whole_b = read_dictionary(d);
    }
    constexpr int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        write_file(dir.file("plain"), b);
        write_file(dir.file("s.dsl"), a);
        // s.dsl.dz holds b gzip-compressed, while s.dsl holds a, so the two runs write the same
        // output names from different sources.
        ASSERT_EQ(
            std::system(("gzip -c " + dir.file("plain") + " > " + dir.file("s.dsl.dz")).c_str()),
            0);
        // The plain copy is removed so that only the two sources stay in the directory.
        std::filesystem::remove(dir.file("plain"));
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = fork();
            if (pids[i] == 0) {
                if (chdir(dir.path.c_str()) != 0) _exit(121);
                int const null = open("/dev/null", O_WRONLY);
                dup2(null, STDERR_FILENO);
                setenv("LD_PRELOAD", LEXALOOM_SHRINK_SHIM, 1);
                setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
                setenv("LEXALOOM_SHIM_SLOW_RENAME", "60", 1);
                char const* name = i == 0 ? "s.dsl" : "s.dsl.dz";
                execl(DSL2LEXALOOM_BINARY, DSL2LEXALOOM_BINARY, name, static_cast<char*>(nullptr));
                _exit(122);
            }
        }
        for (pid_t pid : pids) EXPECT_EQ(wait_status(pid), 0);
        Dictionary4 const now = read_dictionary(dir);
        // Whichever run commits last wins, but the four files must all come from the same run.
        EXPECT_TRUE(now == whole_a || now == whole_b);
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
}

// Raises a protection of the kernel for the life of the object, where the
// test may; `raised` says whether it could.
struct KernelProtection {
    std::string file, before;
    bool raised = false;
    // The path is under /proc/sys/fs. An empty earlier value leaves the setting untouched, and the
    // destructor then does nothing either.
    explicit KernelProtection(std::string name) : file("/proc/sys/fs/" + std::move(name)) {
        before = read_file(file);
        if (before.empty()) return;
        std::ofstream out(file);
        out << "1\n";
        out.close();
        // `raised` is true only if the stream wrote without error and reading the file back gives
        // exactly "1\n".
        raised = out.good() && read_file(file) == "1\n";
    }
    // Writes back the value read at construction, so the setting is restored when the test ends.
    ~KernelProtection() {
        if (before.empty()) return;
        std::ofstream out(file);
        out << before;
    }
};

// Runs `command` through sh under setpriv with user and group 65534 and no supplementary groups,
// and returns true on exit status 0. The command is placed inside single quotes, so it must not
// contain one.
bool as_nobody(std::string const& command) {
    return std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command +
                        "' 2>/dev/null")
                           .c_str()) == 0;
}

// Another user's link or file in a sticky world-writable directory is
// refused as the kernel refuses a shell's "> NAME" there: nothing is
// created or replaced anywhere.
TEST(Replace, PlantedLinksAndFilesInStickyDirectoriesAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the victim is root's file";
    // Both objects live until the end of the test, so both settings stay raised for every case.
    KernelProtection const links("protected_symlinks"), files("protected_regular");
    if (!links.raised || !files.raised)
        GTEST_SKIP() << "cannot raise fs.protected_symlinks and fs.protected_regular here";
    struct Case {
        char const* name;
        bool link; // else a regular file of nobody's
    } const cases[] = {{"s.idx", true}, {"s.dict", true},  {"words", true},
                       {"s.ifo", true}, {"s.dict", false}, {"words", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.link ? " as a link" : " as a file"));
        TempDir shared, home;
        // Mode 01777 makes the shared directory sticky and writable by everyone.
        chmod(shared.path.c_str(), 01777);
        write_file(home.file("victim"), "root's own");
        write_file(shared.file("s.dsl"), versioned_source(u'v', 10));
        std::string const planted = shared.file(c.name);
        // The planted entry is either a link to root's victim or a regular file of nobody's with
        // mode 0666.
        ASSERT_TRUE(as_nobody(c.link ? "ln -s " + home.file("victim") + " " + planted
                                     : "echo nobody > " + planted + " && chmod 666 " + planted));
        RunResult const r = run_converter({"s.dsl"}, shared.path);
        EXPECT_EQ(r.status, 1);
        // Only the text from the last "dsl2lexaloom:" onward is compared, so any earlier lines do
        // not matter.
        EXPECT_EQ(r.err.substr(r.err.rfind("dsl2lexaloom:")),
                  "dsl2lexaloom: cannot write " + std::string(c.name) + ": Permission denied\n");
        EXPECT_EQ(read_file(home.file("victim")), "root's own");
        std::vector<std::string> names;
        for (auto const& e : fs::directory_iterator(shared.path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {c.name, "s.dsl"};
        std::sort(expected.begin(), expected.end());
        // The directory must hold only the planted name and the source, which shows that no other
        // output was made.
        EXPECT_EQ(names, expected);
        EXPECT_EQ(leftovers(home), std::vector<std::string>{});
    }
}

// Every output name fits the file system's 255 bytes: converted, however
// long the temporary names would be; one byte more and the longest output
// is refused by name before anything is written.
TEST(Replace, LongestNamesThatFit) {
    std::string const source = versioned_source(u'n', 20);
    TempDir reference;
    convert(reference, source);
    // base + ".dict" is 250 + 5 = 255 bytes, the longest output name that fits.
    std::string const base = std::string(250, 'n');
    TempDir dir;
    write_file(dir.file(base + ".dsl"), source);
    // The first run creates the files and the second replaces them, so both paths are checked at
    // the limit.
    for (int run = 0; run < 2; ++run) { // the second replaces the first
        RunResult const r = run_converter({base + ".dsl"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file(base + ".idx")), read_file(reference.file("s.idx")));
        EXPECT_EQ(read_file(dir.file(base + ".dict")), read_file(reference.file("s.dict")));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
    TempDir longer;
    // With one more byte, the source name is 251 + 4 = 255 bytes and can still be created, but
    // ".dict" makes 256.
    std::string const too_long = base + "n";
    write_file(longer.file(too_long + ".dsl"), source);
    RunResult const r = run_converter({too_long + ".dsl"}, longer.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.rfind("dsl2lexaloom:")),
              "dsl2lexaloom: cannot write " + too_long + ".dict: File name too long\n");
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(longer.path))
        names.push_back(e.path().filename().string());
    // Only the source remains: the refusal came before any output or temporary file was made.
    EXPECT_EQ(names, std::vector<std::string>{too_long + ".dsl"});
}

// Whoever may write the directory can swap names while the run works: the
// commit touches nothing but its own files, and makes nothing through a link
// that appeared meanwhile.
TEST(Replace, NamesSwappedBeforeTheCommit) {
    Versions const& v = versions();
    TempDir elsewhere;
    write_file(elsewhere.file("victim"), "someone's");
    // The victim's mode and content are checked afterwards, to show that nothing wrote into it or
    // changed its bits.
    chmod(elsewhere.file("victim").c_str(), 0600);
    {
        TempDir dir;
        convert(dir, v.old_source);
        write_file(dir.file("s.dsl"), v.new_source);
        RunResult const r = run_with_shim(
            dir.path, {"LEXALOOM_SHIM_AT_LOCK=temp_to_link=" + elsewhere.file("victim")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("cannot write s.idx: it changed during the conversion\n"))
            << r.err;
        EXPECT_EQ(mode_of(elsewhere.file("victim")), 0600u);
        EXPECT_EQ(read_file(elsewhere.file("victim")), "someone's");
        EXPECT_EQ(read_dictionary(dir), v.old_dictionary);
    }
    {
        // The second case starts with no earlier dictionary, so the shim's link must not lead the
        // run into creating "made" elsewhere.
        TempDir dir;
        write_file(dir.file("s.dsl"), v.new_source);
        RunResult const r =
            run_with_shim(dir.path, {"LEXALOOM_SHIM_AT_LOCK=link=s.idx=" + elsewhere.file("made")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with("cannot write s.idx: it changed during the conversion\n"))
            << r.err;
        EXPECT_FALSE(file_exists(elsewhere.file("made")));
        EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    }
}

// A link to a file that does not exist yet is written through, as a shell's
// "> words" would; a run that fails leaves nothing at its end.
TEST(Replace, LinkToAFileNotYetThere) {
    Versions const& v = versions();
    TempDir dir;
    fs::create_directory(dir.file("out"));
    fs::create_symlink("out/list", dir.file("words"));
    write_file(dir.file("s.dsl"), v.old_source);
    // With FULL_AFTER=0, the very first write fails, so this run never has a complete word list to
    // commit.
    RunResult const failed = run_with_shim(dir.path, {"LEXALOOM_SHIM_FULL_AFTER=0"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(file_exists(dir.file("out/list")));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
    ASSERT_EQ(run_converter({"s.dsl"}, dir.path).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.file("words")));
    // Index 2 is the word list in the order read_dictionary uses.
    EXPECT_EQ(read_file(dir.file("out/list")), v.old_dictionary[2]);
    // out/ must hold only the link's target, with no temporary file left beside it.
    for (auto const& e : fs::directory_iterator(dir.file("out")))
        EXPECT_EQ(e.path().filename(), "list");
}
} // namespace
