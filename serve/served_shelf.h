// SPDX-License-Identifier: MIT
// The dictionaries a server answers from: each opened once through lookup/
// (one generation of its three files, their information checked, the table
// of record positions built), then kept until one of its files is replaced,
// removed or shrinks.
//
// open_dictionary reads one generation only: a replacement that falls
// between two of its opens is refused, and the opening is tried again later
// while the earlier generation goes on answering. The earlier descriptors
// stay valid after a replacement, as the converter exchanges names and
// never rewrites a file in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "dict_open.h"
#include "status.h"

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(FileStamp const&) const = default;
};

struct ServedDictionary {
    std::string ifo_path;
    std::string short_name; // the file's name (with folders where two collide), a DICT word
    std::string book;       // as the information file says, or the file's name
    OpenDictionary open;
    FileStamp stamps[3]; // of the files opened, by file_slot
    std::string folder;  // where its media may be
    IndexView view() const { return open.view(); }
    RecordTable const& table() const { return open.table; }
};

struct ServedShelf {
    std::string dir;
    std::vector<std::shared_ptr<ServedDictionary>> dicts; // by book name, then path
    std::vector<std::string> problems;                    // of the last scan, one line each
    uint64_t generation = 0;                              // counts the scans that changed it
};

// Opens the dictionary whose information file is `ifo_path`, from one
// generation of its three files.
[[nodiscard]] Status open_served(std::string const& ifo_path, ServedDictionary& d);

// Whether a name of `d` leads to another file than the one opened, or to
// none, or the file opened is now shorter than its mapping.
bool served_changed(ServedDictionary const& d);

// The shelf read again from its folder: dictionaries unchanged are kept as
// they are, changed ones opened anew (the earlier one kept when the new one
// cannot be opened yet and its own files are still whole), new ones added,
// gone ones dropped. True when anything changed on the disk, even a
// replacement that could not be opened yet.
bool shelf_rescan(ServedShelf& shelf);

// A short name (shelf_config.h's rule) as a DICT database name: spaces,
// quotes, backslashes and controls as '_', which a command line could not
// carry; never empty.
std::string dict_word_name(std::string_view name);

// The dictionary named `short_name` (in any ASCII case), or null.
ServedDictionary const* find_served(ServedShelf const& shelf, std::string_view short_name);
