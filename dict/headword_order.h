// SPDX-License-Identifier: MIT
// The order of headwords in the index: code point by code point on the
// lower-case forms (g_unichar_tolower), then on the exact code points.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry.h"

// Negative when `a` sorts before `b`, positive when after, 0 when identical.
// Both are NUL-terminated, valid UTF-8.
int compare_headwords(char const* a, char const* b);

int compare_entries(Entry const& x, Entry const& y);

// The lower-case form of one code point, as g_unichar_tolower gives it, with
// ASCII answered without a call.
char32_t headword_lower(char32_t c);

// The lower-case form of a headword, character by character as
// compare_headwords takes it. `headword` is valid UTF-8.
std::string headword_lower_form(std::string_view headword);

// The most entries sorted_order can number.
inline constexpr size_t max_sorted_entries = UINT32_MAX - 1;

// The positions of `entries` in index order (compare_entries), entries with
// identical headwords in their relative order: the k-th entry of the index is
// entries[result[k]]. At most max_sorted_entries entries. Uses precomputed
// keys: the lower-case form as UTF-8 compares bytewise exactly as
// compare_headwords compares code points.
BigVector<uint32_t> sorted_order(std::span<Entry const> entries);

// Sorts `entries` in place by the same order.
void sort_entries(std::span<Entry> entries);
