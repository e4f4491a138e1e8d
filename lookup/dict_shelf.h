// SPDX-License-Identifier: MIT
// A folder of dictionaries: every information file under a directory,
// subdirectories included, in the order of their book names.
#pragma once

#include <string>
#include <vector>

struct ShelfEntry {
    std::string path;      // of the information file
    std::string book;      // its bookname, or the file's name when it has none
    std::string wordcount; // as the information file says
};

struct ShelfProblem {
    std::string path; // the file or directory concerned
    std::string message;
};

struct Shelf {
    std::vector<ShelfEntry> entries; // by book name, then path
    std::vector<ShelfProblem> problems;
};

// Every regular file ending in ".ifo" under `dir` (links to directories are
// not followed, so no loop is possible; directories that may not be read
// are passed over), with its information file read;
// those that cannot be read are in `problems`, as are directories that
// cannot be opened. A `dir` that is not a directory is taken as the one
// information file.
Shelf read_shelf(std::string const& dir);

// Keeps only the entries whose book name is one of `books`.
void keep_books(Shelf& shelf, std::vector<std::string> const& books);
