// SPDX-License-Identifier: MIT
// Small but realistic dictionaries written for the tests: several scripts,
// escapes, transcriptions, card groups, blank lines and trailing spaces.
#pragma once

#include <string>
#include <vector>

struct CorpusDictionary {
    char const* name;
    std::u16string text; // "\n" line ends, no byte-order mark
};

std::vector<CorpusDictionary> const& corpus();
