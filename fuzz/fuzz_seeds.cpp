// SPDX-License-Identifier: MIT
#include "fuzz_seeds.h"

#include "corpus.h"

namespace {
// Encodes `text` as UTF-16 bytes in the chosen order, each unit split into its low and high byte.
// With `mark`, U+FEFF comes first (FF FE little-endian, FE FF big-endian); with `crlf`, each new
// line gets a carriage return before it. For example, u"A" little-endian without a mark gives 41
// 00.
std::string bytes(std::u16string const& text, bool little, bool mark, bool crlf) {
    std::string out;
    auto put = [&](char16_t u) {
        out += static_cast<char>(little ? u & 0xFF : u >> 8);
        out += static_cast<char>(little ? u >> 8 : u & 0xFF);
    };
    if (mark) put(0xFEFF);
    for (char16_t u : text) {
        if (u == u'\n' && crlf) put(u'\r');
        put(u);
    }
    return out;
}
} // namespace

// Three seeds per corpus dictionary: little-endian and big-endian, both with a mark and CRLF, then
// little-endian with neither.
std::vector<std::string> fuzz_seeds() {
    std::vector<std::string> seeds;
    for (CorpusDictionary const& d : corpus()) {
        seeds.push_back(bytes(d.text, true, true, true));
        seeds.push_back(bytes(d.text, false, true, true));
        seeds.push_back(bytes(d.text, true, false, false));
    }
    return seeds;
}
