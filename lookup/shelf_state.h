// SPDX-License-Identifier: MIT
// What an open shelf holds, for the files of the shelf index alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dict_open.h"
#include "dict_reader.h"
#include "search_key.h"
#include "shelf_index.h"
#include "shelf_part.h"
#include "word_forms.h"

struct ShelfDictionary {
    ShelfBook book;
    OpenDictionary open; // its files, of one generation; no table: the part serves instead
    PartSource source;
    std::unique_ptr<ShelfPart> part; // none while it is being built
    IndexView view() const { return open.view(); }
};

struct ShelfState {
    std::vector<std::string> paths;
    ShelfOptions options;
    std::string cache_dir; // empty when the cache is not used
    KeyFolder folder;
    std::vector<std::unique_ptr<ShelfDictionary>> dictionaries; // as shelf.books
    std::unique_ptr<WordForms> forms;                           // loaded when first needed
};

// Builds the dictionary's part from its index and keeps it in the cache.
[[nodiscard]] Status rebuild_part(ShelfState const& state, ShelfDictionary& d,
                                  PartScratch& scratch);

// The shelf's mapped pages given back when more than its options keep are
// resident (ShelfOptions::resident_pages_kept).
void bound_shelf_pages(ShelfState const& state);

// The path of the file a status about `d` concerns.
std::string path_of(ShelfDictionary const& d, Part part);
