// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "dict_format.h"
#include "dict_writer.h"
#include "dsl_entries.h"
#include "dsl_trace.h"
#include "headword_order.h"

// Helpers that the tests share. They build UTF-16 source bytes with a chosen mark, byte order and
// line ends, and they make and remove scratch directories and read and write files. They can run a
// program in a child process, with its standard output and error captured into files of a scratch
// directory. parse_source and convert_in_memory run the parser and the dictionary writer without
// touching disk; the parse trace is captured through an in-memory stream that dsl_set_trace_stream
// points at for the length of the call. same_bytes and without_addresses keep byte and trace
// comparisons readable and stable.
std::string units_bytes(std::u16string_view units, Order order) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        char const lo = static_cast<char>(u & 0xFF);
        char const hi = static_cast<char>(u >> 8);
        if (order == Order::le) {
            bytes += lo;
            bytes += hi;
        } else {
            bytes += hi;
            bytes += lo;
        }
    }
    return bytes;
}

std::string utf16_source(std::u16string_view text, Encoding enc) {
    std::u16string units;
    // The mark is added as a unit before encoding, so it comes out as FF FE or FE FF depending on
    // the byte order.
    if (enc.mark) units += u'\uFEFF';
    for (char16_t u : text) {
        // Only a newline gains a preceding carriage return, so with crlf "a\n" becomes a, \r, \n.
        // A \r already in the text is left as it is.
        if (u == u'\n' && enc.line_end == LineEnd::crlf) units += u'\r';
        units += u;
    }
    return units_bytes(units, enc.order);
}

std::string utf8_of(std::u16string_view text) {
    glong written = 0;
    // On malformed input, such as an unpaired surrogate, the result is null, and the function
    // returns an empty string.
    gchar* s = g_utf16_to_utf8(reinterpret_cast<gunichar2 const*>(text.data()),
                               static_cast<glong>(text.size()), nullptr, &written, nullptr);
    std::string result = s ? std::string(s, static_cast<size_t>(written)) : std::string();
    g_free(s);
    return result;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lexaloom-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the pattern's own buffer and creates the directory with mode
    // 0700.
    char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    path = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
}

std::string read_file(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(std::string const& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(std::string const& path) {
    std::error_code ec;
    // symlink_status is used so that a link whose target is missing still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

PreparedExec prepare_exec(std::string const& program, std::vector<std::string> const& args,
                          std::vector<std::string> const& env_extra) {
    PreparedExec e;
    auto const named = [&](std::string_view entry) {
        // The name keeps its '=', so "AB=" does not match an extra "ABC=1".
        std::string_view const name = entry.substr(0, entry.find('=') + 1);
        for (std::string const& extra : env_extra)
            if (extra.starts_with(name)) return true;
        return false;
    };
    e.strings.push_back(program);
    e.strings.insert(e.strings.end(), args.begin(), args.end());
    size_t const arguments = e.strings.size();
    for (char** v = environ; *v; ++v)
        if (!named(*v)) e.strings.emplace_back(*v);
    // A variable named twice takes its last value, as putenv would give it.
    for (size_t i = 0; i < env_extra.size(); ++i) {
        std::string_view const name =
            std::string_view(env_extra[i]).substr(0, env_extra[i].find('=') + 1);
        bool later = false;
        for (size_t j = i + 1; j < env_extra.size(); ++j)
            later = later || env_extra[j].starts_with(name);
        if (!later) e.strings.push_back(env_extra[i]);
    }
    // The first `arguments` strings go to argv and the rest to envp; both hold pointers into
    // e.strings.
    for (size_t i = 0; i < e.strings.size(); ++i)
        (i < arguments ? e.argv : e.envp).push_back(e.strings[i].data());
    e.argv.push_back(nullptr);
    e.envp.push_back(nullptr);
    return e;
}

RunResult run_program(std::string const& program, std::vector<std::string> const& args,
                      std::string const& cwd, std::vector<std::string> const& env_extra) {
    TempDir capture;
    std::string const out_path = capture.file("stdout");
    std::string const err_path = capture.file("stderr");
    // The argument and environment arrays are built before fork, so the child only calls chdir,
    // open, dup2, execve and _exit.
    PreparedExec exec = prepare_exec(program, args, env_extra);
    pid_t const pid = fork();
    if (pid == 0) {
        // Exit codes 120, 121 and 122 mark which step of the child's setup failed.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        int const out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Never the suite's own input, which may be a pipe left open.
        int const in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(121);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(122);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    // A death by signal maps above every exit status; for example SIGSEGV (11) gives 1011.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return r;
}

RunResult run_converter(std::vector<std::string> const& args, std::string const& cwd) {
    return run_program(DSL2LEXALOOM_BINARY, args, cwd);
}

RunResult run_converter_as_nobody(std::vector<std::string> const& args, std::string const& cwd) {
    // The copy is made once per test process. Both the copy and its directory are opened to mode
    // 0755 so that user 65534 can reach and run it.
    static TempDir const bin;
    static std::string const copy = [] {
        std::string const path = bin.file("dsl2lexaloom");
        std::filesystem::copy_file(DSL2LEXALOOM_BINARY, path);
        chmod(bin.path.c_str(), 0755);
        chmod(path.c_str(), 0755);
        return path;
    }();
    // setpriv switches to user and group 65534 and clears the supplementary groups before running
    // the copy.
    std::vector<std::string> full = {"--reuid=65534", "--regid=65534", "--clear-groups", copy};
    full.insert(full.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", full, cwd);
}

std::string index_record(std::string const& headword, uint32_t offset, uint32_t size) {
    char tail[record_tail_size];
    // The tail holds the offset, then the size, both big-endian, right after the headword's
    // terminating NUL.
    put_be32(tail, offset);
    put_be32(tail + 4, size);
    return headword + '\0' + std::string(tail, sizeof tail);
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    auto window = [at](std::string_view s) {
        std::string hex;
        // Each window shows up to 8 bytes before the difference and 16 bytes from it, with the
        // differing byte bracketed; at 3 the window starts at byte 0.
        size_t const from = at > 8 ? at - 8 : 0;
        for (size_t i = from; i < s.size() && i < at + 16; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
            hex += (i == at ? "[" : " ") + std::string(b) + (i == at ? "]" : "");
        }
        return hex;
    };
    return ::testing::AssertionFailure()
           << "first difference at byte " << at << " (sizes " << actual.size() << " and "
           << expected.size() << ")\n  actual:  " << window(actual)
           << "\n  expected:" << window(expected);
}

std::string capture_trace(std::function<void()> const& body) {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    dsl_set_trace_stream(stream);
    body();
    // The trace stream is unset before it is closed, so the parser is never left holding a closed
    // stream.
    dsl_set_trace_stream(nullptr);
    std::fclose(stream);
    // open_memstream sets data and size to their final values only once the stream is flushed or
    // closed.
    std::string text(data, size);
    std::free(data);
    return text;
}

std::ostream& operator<<(std::ostream& os, ParsedEntry const& e) {
    return os << "{" << ::testing::PrintToString(e.headword) << ", "
              << ::testing::PrintToString(e.definition) << "}";
}

Parsed parse_source(std::string_view bytes) {
    EntryList list;
    Parsed parsed;
    parsed.trace = capture_trace([&] {
        parsed.values =
            dsl_parse({reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()}, list);
    });
    for (Entry const& e : list.entries)
        parsed.entries.push_back({std::string(e.headword), std::string(e.definition)});
    return parsed;
}

std::string without_addresses(std::string const& trace) {
    // Each line made of two hex numbers becomes a placeholder, and $1 keeps the newline that
    // preceded it.
    static std::regex const address_line("(^|\n)[0-9a-f]+ [0-9a-f]+\n");
    return std::regex_replace(trace, address_line, "$1<addresses>\n");
}

Converted convert_in_memory(std::string_view source) {
    Parsed const parsed = parse_source(source);
    EntryList list;
    for (ParsedEntry const& e : parsed.entries)
        list.entries.push_back(
            {text_copy(list.text, e.headword), text_copy(list.text, e.definition)});
    BigVector<uint32_t> const order = sorted_order(list.entries);
    Converted c;
    std::string words;
    OutFile index, data, word_list;
    out_open_memory(index, "idx", &c.idx);
    out_open_memory(data, "dict", &c.dict);
    // The word list is written only to a local string and is discarded when the function returns.
    out_open_memory(word_list, "words", &words);
    write_dictionary_records(list.entries, order, index, data, word_list);
    return c;
}
