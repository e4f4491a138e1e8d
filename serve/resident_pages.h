// SPDX-License-Identifier: MIT
// The server's resident memory kept bounded whatever is asked: the pages of
// the dictionaries' mapped files (and of the shelf index's parts) that
// answers read stay in the page cache when given back, so a later read costs
// a minor fault, but they no longer count as this process's memory.
#pragma once

#include <cstddef>
#include <string>

// Gives back the pages of every read-only mapping of a dictionary file
// (.ifo, .idx, .dict) and of every file under `cache_dir` (none when empty).
// The program's own code and libraries are left alone.
void release_dictionary_pages(std::string const& cache_dir);

// The same mappings marked as read here and there (MADV_RANDOM): a lookup
// reads a few records and postings, and the pages read ahead or mapped
// around each would count as resident for nothing.
void read_dictionaries_at_random(std::string const& cache_dir);

// Resident pages of mapped files kept at most, before they are given back.
inline constexpr size_t resident_file_pages_kept = size_t{48} << 20;

// Gives the pages back (release_dictionary_pages) when more than
// resident_file_pages_kept are resident: after each answer that read the
// shelf, as one answer may map many (a fault maps a whole large folio of
// the page cache, up to 2 MB).
void bound_resident_pages(std::string const& cache_dir);
