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
#include "headword_key.h"

// Negative when `a` sorts before `b`, positive when after, 0 when identical.
// Both are NUL-terminated, valid UTF-8.
int compare_headwords(char const* a, char const* b);

int compare_entries(Entry const& x, Entry const& y);

// The most entries sorted_order can number.
inline constexpr size_t max_sorted_entries = UINT32_MAX - 1;

// How the keys are ordered before the text decides among equal ones: a radix
// sort on their bytes, or the plain comparison sort it must agree with (for
// tests).
enum class KeySort { radix, comparison };

// The positions of `entries` in index order (compare_entries), entries with
// identical headwords in their relative order: the k-th entry of the index is
// entries[result[k]]. At most max_sorted_entries entries. Uses precomputed
// keys: the lower-case form as UTF-8 compares bytewise exactly as
// compare_headwords compares code points.
BigVector<uint32_t> sorted_order(std::span<Entry const> entries, KeySort method = KeySort::radix);

// The same for the entries of `list`, with the keys the reader made as it
// read them (made here when they are not all there); the keys are used up.
BigVector<uint32_t> sorted_order(EntryList& list, KeySort method = KeySort::radix);

// Sorts `entries` in place by the same order.
void sort_entries(std::span<Entry> entries);
