// SPDX-License-Identifier: MIT
// Search keys: a headword as people type it. Two headwords with the same
// key are the same word written with more or fewer of the things a
// keyboard makes hard to type:
//
// - case: each character's lower-case form (g_unichar_tolower), as the
//   index's own order has it, so that two headwords equal in another case
//   always share a key;
// - compatibility forms and ligatures: the compatibility decomposition
//   (fullwidth letters, "ﬁ", "ĳ", "ſ", superscripts become what they stand
//   for);
// - accents and other marks: the marks the decomposition leaves are
//   dropped where they are accents or pointing that writers leave out
//   (the combining diacritics of Latin, Greek and Cyrillic, Cyrillic
//   titlos, Hebrew points, Arabic harakat): "être" is "etre", "сгра́да" is
//   "сграда", "ёж" is "еж". Marks that make another letter of a syllable
//   (Indic vowel signs, Thai, Japanese voicing) stay, as do й, ў and ї,
//   letters of their own on every keyboard that has them;
// - letters with no decomposition that are typed as others: ß as "ss",
//   æ as "ae", œ as "oe", ø as "o", ł as "l", đ as "d", ħ as "h", dotless
//   ı as "i", final ς as "σ";
// - DSL optional parts: a headword "colo(u)r" has the keys "colour" and
//   "color", "Europa (kevandir)" the keys "europa kevandir" and "europa";
//   unsorted parts in braces "{…}" are left out of both;
// - spaces: runs of white space are one space, none at either end.
//
// A word typed by the user is folded the same way (its optional parts kept),
// so looking a word up is comparing keys byte for byte. Invalid UTF-8 is
// kept byte for byte, so it still finds itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The folded form of every character of the Basic Multilingual Plane,
// made once and then only read, so that folding a headword costs a table
// look-up per character. Others are folded as they come.
struct KeyFolder {
    std::vector<uint32_t> start; // per code point: where its fold starts in `folds`, then its end
    std::string folds;
};

KeyFolder make_key_folder();

// The folded form of one code point, as the table holds it.
std::string fold_code_point(char32_t c);

// Keys are kept to their first longest_key bytes, so that a hostile
// headword of many megabytes costs no more than a long word; a key cut there
// is cut in both the index and the word looked up, and the whole keys are
// compared where that matters (longer than any suggestion can be).
inline constexpr size_t longest_key = 512;

struct SearchKeys {
    std::string kept;    // optional parts kept (their parentheses left out)
    std::string dropped; // optional parts left out; empty when there are none
};

// The keys of a headword (or of a word typed), into `out`, which is reused;
// each at most `cap` bytes, the headword folded only as far as they need.
void make_search_keys(KeyFolder const& folder, std::string_view headword, SearchKeys& out,
                      size_t cap = longest_key);

// The key a typed word is looked up by: its optional parts kept, at most
// `cap` bytes.
std::string search_key(KeyFolder const& folder, std::string_view word, size_t cap = SIZE_MAX);
