// SPDX-License-Identifier: MIT
// Helpers shared by the tests: sources built in code, runs of the real
// binary in a temporary directory, and readable byte comparisons.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "source_values.h"

enum class Order { le, be };
enum class LineEnd { crlf, lf };

struct Encoding {
    Order order = Order::le;
    bool mark = true;
    LineEnd line_end = LineEnd::crlf;
};

// `text` as source bytes: each "\n" becomes the chosen line end, each unit is
// written in the chosen byte order, after a byte-order mark if asked.
std::string utf16_source(std::u16string_view text, Encoding enc = {});

// Units as bytes, exactly as given (no mark, no line-end rewriting).
std::string units_bytes(std::u16string_view units, Order order);

std::string utf8_of(std::u16string_view text);

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

std::string read_file(std::string const& path);
void write_file(std::string const& path, std::string_view bytes);
bool file_exists(std::string const& path);

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 1000 + signal number
};

// What a forked child needs to run `program`, made before the fork: a test
// with threads may fork while another thread holds the allocator's lock,
// so the child must not allocate. The environment is the process's with
// `env_extra` ("NAME=value") in place of the variables it names.
struct PreparedExec {
    std::vector<std::string> strings;
    std::vector<char*> argv, envp;
};
PreparedExec prepare_exec(std::string const& program, std::vector<std::string> const& args,
                          std::vector<std::string> const& env_extra = {});

// Runs the converter (or `program`) with `args` in the directory `cwd`.
RunResult run_program(std::string const& program, std::vector<std::string> const& args,
                      std::string const& cwd, std::vector<std::string> const& env_extra = {});
RunResult run_converter(std::vector<std::string> const& args, std::string const& cwd);

// Runs the converter as the unprivileged user nobody (for permission
// failures, which root does not see), from a copy that nobody can reach.
RunResult run_converter_as_nobody(std::vector<std::string> const& args, std::string const& cwd);

// One index record: the headword, a zero byte, offset and size big-endian.
std::string index_record(std::string const& headword, uint32_t offset, uint32_t size);

// Compares bytes and, on a difference, reports its offset and a hex window.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

// Runs `body` with the trace pointed at a buffer and returns what it wrote.
std::string capture_trace(std::function<void()> const& body);

struct ParsedEntry {
    std::string headword;
    std::string definition;
    bool operator==(ParsedEntry const&) const = default;
};
std::ostream& operator<<(std::ostream& os, ParsedEntry const& e);

struct Parsed {
    std::vector<ParsedEntry> entries;
    std::string trace;
    SourceValues values;
};

// A source converted in memory, as the converter writes the index and data.
struct Converted {
    std::string idx, dict;
};
Converted convert_in_memory(std::string_view source);

// Reads a whole source in memory from a fresh run state, in source order.
Parsed parse_source(std::string_view bytes);

// The trace without the address line of each header value, which differs from
// run to run.
std::string without_addresses(std::string const& trace);
