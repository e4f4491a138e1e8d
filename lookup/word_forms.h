// SPDX-License-Identifier: MIT
// Word forms: the dictionary forms of an inflected word ("houses" ->
// "house", "собаки" -> "собака"), as Hunspell's stemmer gives them for
// every Hunspell dictionary installed (Debian's hunspell-* packages put
// them in /usr/share/hunspell, one .aff and one .dic per language, with
// links for regional names of the same files, which are loaded once).
//
// Loading a large dictionary takes a tenth of a second or more and tens of
// megabytes, so a dictionary is loaded only when a word needs it: the first
// word written in a script its letters are in (the letters its affix file
// lists to try when suggesting); and the shelf asks only about words it
// found no other way. A dictionary whose affix file lists no letters is
// asked about every word.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct WordFormsDictionary; // one Hunspell instance, see word_forms.cpp

struct WordForms {
    std::vector<std::string> names; // of the dictionaries found ("en_US", ...)
    std::vector<std::unique_ptr<WordFormsDictionary>> dictionaries;
    WordForms();
    WordForms(WordForms&&) noexcept;
    WordForms& operator=(WordForms&&) noexcept;
    ~WordForms();
};

// Finds every dictionary (.dic with its .aff) in `dir`, reading only the
// start of each affix file; none when there are none or `dir` cannot be
// read, which is no failure: there are then no word forms to offer.
WordForms open_word_forms(std::string const& dir);

// The stems of `word` (valid UTF-8) in every dictionary that may know it
// (loaded now if it was not), each once, in the order of the dictionaries,
// without `word` itself. Words Hunspell cannot take (too long, or not in a
// dictionary's encoding) have none.
std::vector<std::string> word_stems(WordForms& forms, std::string_view word);

// How many of the dictionaries are loaded.
size_t word_forms_loaded(WordForms const& forms);
