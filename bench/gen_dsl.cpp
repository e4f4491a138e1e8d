// SPDX-License-Identifier: MIT
// Writes a realistic DSL source of N cards to standard output: UTF-16LE with
// a byte-order mark and CR LF line ends, markup as real dictionaries use it
// ([m1], [trn], [ex], [p], [b], [lang]), Cyrillic translations,
// transcriptions with the font's glyphs and long vowels, some escaped
// headwords, some cards with two headwords, some blank lines.
//
//   gen_dsl ENTRIES [SEED]        (ENTRIES counts headwords, as the converter does)
//   gen_dsl --real ENTRIES [SEED] the shape of real two-way dictionaries, merged
//
// --real: a collection of volumes of about 45,000 entries each, as merging the
// two-way dictionaries of one project gives. Each volume pairs English with
// another language, one way or the other, and lists its headwords in order.
// A card is one headword (several cards in a row for its senses) followed by
// its translations as further headword lines, each foreign word with its
// transliteration, so that groups hold 2 to 6 lines, sometimes with a blank
// line among them; the body is two short lines of markup. Translations are
// drawn from word pools with a skewed distribution, so common words come back
// all over the collection, and the English words share roots and prefixes and
// come in case variants. Scripts: Latin (some with diacritics), Cyrillic,
// Greek, Arabic and CJK, some of it beyond the BMP.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {
std::mt19937_64 rng;

size_t pick(size_t n) {
    return static_cast<size_t>(rng() % n);
}

std::u16string const latin = u"abcdefghijklmnopqrstuvwxyzeeaaiioo";
std::u16string const cyrillic = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюяаеиоо";
// Transcription glyphs; the first five are long vowels.
std::u16string const glyphs =
    u"\u0402\u0403\u201A\u0453\u201E\u2026\u2020\u2021\u20AC\u2030\u0409\u040A\u040F"
    u"\u0452\u0408\u00A4\u0490\u00A6\u00A7\u00A9\u0404\u00AB\u00AC\u00AD\u00AE\u0407\u00B0"
    u"\u00B1\u0406\u0456\u0491";

std::u16string word(std::u16string const& letters, size_t min, size_t spread) {
    std::u16string w;
    for (size_t n = min + pick(spread); n > 0; --n) w += letters[pick(letters.size())];
    return w;
}

std::u16string phrase(std::u16string const& letters, size_t words) {
    std::u16string p;
    for (size_t i = 0; i < words; ++i) {
        if (i) p += u' ';
        p += word(letters, 2, 8);
    }
    return p;
}

std::u16string headword() {
    std::u16string h = word(latin, 3, 9);
    switch (pick(20)) {
    case 0:
        h[0] = static_cast<char16_t>(h[0] - 32);
        break; // capitalised
    case 1:
        h.insert(0, u"\\(to\\) ");
        break; // escaped
    case 2:
        h += u' ';
        h += word(latin, 2, 6);
        break; // two words
    case 3:
        h += u"\\{\\}";
        break; // escaped braces
    default:
        break;
    }
    return h;
}

// Writes one card; returns its number of headwords.
uint64_t card(std::u16string& out, uint64_t serial, uint64_t room) {
    out += headword() + u"\r\n";
    uint64_t headwords = 1;
    if (pick(8) == 0 && room > 1) { // a second headword for the card
        out += headword() + u"\r\n";
        ++headwords;
    }
    out += u"\t[m1][t]" + word(glyphs, 3, 6) + u"[/t] [p]" + (pick(2) ? u"n" : u"v") +
           u"[/p][/m1]\r\n";
    size_t const senses = 1 + pick(2);
    for (size_t s = 1; s <= senses; ++s) {
        out += u"\t[m1][b]" + std::u16string(1, static_cast<char16_t>(u'0' + s)) + u".[/b] [trn]" +
               phrase(cyrillic, 1 + pick(3)) + u"[/trn], [trn]" + phrase(cyrillic, 1 + pick(2)) +
               u"[/trn][/m1]\r\n";
        out += u"\t[m2][ex][lang id=1033]" + phrase(latin, 2 + pick(3)) + u"[/lang] \u2014 " +
               phrase(cyrillic, 2 + pick(3)) + u"[/ex][/m2]\r\n";
    }
    if (serial % 7 == 0) out += u"\r\n";
    return headwords;
}

void put(std::u16string const& s) {
    std::fwrite(s.data(), 2, s.size(), stdout); // the machine is little-endian
}

// ---- --real -------------------------------------------------------------

char16_t const* const consonants[] = {u"b",  u"c",  u"d",  u"f",  u"g",  u"h",  u"k",  u"l",
                                      u"m",  u"n",  u"p",  u"r",  u"s",  u"t",  u"v",  u"w",
                                      u"st", u"tr", u"ch", u"sh", u"th", u"pl", u"gr", u"br"};
char16_t const* const vowels[] = {u"a", u"e", u"i", u"o", u"u", u"ea", u"ou", u"io", u"ee"};
char16_t const* const suffixes[] = {u"",     u"s",  u"ing",  u"ed",  u"er", u"ment",
                                    u"ness", u"ly", u"able", u"ion", u"al", u"ist"};
char16_t const* const prefixes[] = {u"", u"", u"", u"", u"un", u"re", u"pre", u"over", u"anti"};

// Case-insensitive for ASCII, as dictionaries list their headwords.
bool dictionary_order(std::u16string const& a, std::u16string const& b) {
    auto const lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

std::u16string syllables(size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) {
        s += consonants[pick(std::size(consonants))];
        s += vowels[pick(std::size(vowels))];
    }
    if (pick(2)) s += consonants[pick(std::size(consonants))];
    return s;
}

// English headwords: roots with their derived forms side by side, some
// capitalised or in capitals, some phrases.
std::vector<std::u16string> english_pool(size_t n) {
    std::vector<std::u16string> pool;
    while (pool.size() < n) {
        std::u16string const root = syllables(1 + pick(3));
        std::u16string const prefix = prefixes[pick(std::size(prefixes))];
        size_t const forms = 1 + pick(5);
        for (size_t f = 0; f < forms; ++f) {
            std::u16string w = prefix + root + suffixes[pick(std::size(suffixes))];
            switch (pick(48)) {
            case 0:
            case 1:
            case 2:
                w[0] = static_cast<char16_t>(w[0] - 32);
                break; // a name
            case 3:
                for (char16_t& c : w) c = static_cast<char16_t>(c - 32);
                break;
            case 4:
            case 5:
            case 6:
                w.append(u" ").append(syllables(1 + pick(2)));
                break;
            case 7:
            case 8:
                w.assign(root).append(u"'s ").append(syllables(1 + pick(2)));
                break;
            case 9:
                w.append(u" \\(").append(syllables(1)).append(u"\\)");
                break;
            default:
                break;
            }
            pool.push_back(w);
            if (pick(10) == 0) { // the same word as a name too
                std::u16string v = w;
                v[0] = static_cast<char16_t>(v[0] >= u'a' ? v[0] - 32 : v[0]);
                pool.push_back(v);
            }
        }
    }
    std::sort(pool.begin(), pool.end(), dictionary_order);
    return pool;
}

struct Script {
    char16_t const* name;
    char16_t first, count; // a block of letters
    bool wide;             // CJK: some characters beyond the BMP
};

Script const scripts[] = {
    {u"Russian", 0x0430, 32, false}, {u"Greek", 0x03B1, 25, false},
    {u"Arabic", 0x0627, 26, false},  {u"Chinese", 0x4E00, 2000, true},
    {u"German", 0, 0, false},        {u"Ukrainian", 0x0430, 32, false},
};

std::u16string foreign_word(Script const& s) {
    std::u16string w;
    if (s.count == 0) { // Latin with diacritics
        w = syllables(1 + pick(3));
        if (pick(3) == 0) w[pick(w.size())] = u"\u00E4\u00F6\u00FC\u00DF\u00E9"[pick(5)];
        if (pick(4) == 0) w[0] = static_cast<char16_t>(w[0] - 32);
        return w;
    }
    size_t const n = s.wide ? 1 + pick(3) : 3 + pick(8);
    for (size_t i = 0; i < n; ++i) {
        if (s.wide && pick(12) == 0) { // U+20000 and up
            char32_t const c = 0x20000 + static_cast<char32_t>(pick(4000));
            w += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            w += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            w += static_cast<char16_t>(s.first + pick(s.count));
        }
    }
    if (!s.wide && pick(12) == 0 && s.first == 0x0430) w[0] = static_cast<char16_t>(w[0] - 32);
    if (!s.wide && pick(6) == 0) w += u" " + foreign_word(s);
    return w;
}

std::u16string transliteration(std::u16string const& w) {
    std::u16string t;
    for (char16_t c : w) {
        if (c == u' ') {
            t += u' ';
            continue;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) continue;
        t += static_cast<char16_t>(u'a' + c % 26);
        if (c % 7 == 0) t += u"\u00E1"[0];
    }
    return t;
}

// Word index in [0, n) with a skewed distribution: one word in twenty is
// common, and comes back as often as the most common words of real
// translations do.
size_t skewed(size_t n) {
    size_t const common = std::max<size_t>(1, n / 20);
    return pick(10) < 3 ? pick(common) * 20 % n : pick(n);
}

std::u16string const parts[] = {u"n", u"v", u"adj", u"adv", u"prop", u"interj"};
std::u16string const genders[] = {u"m", u"f", u"n", u"pf", u"impf"};

void real_card(std::u16string& out, std::u16string const& hw, bool from_english,
               std::vector<std::u16string> const& pool, Script const& other, uint64_t& written,
               uint64_t limit) {
    out += hw + u"\r\n";
    ++written;
    size_t const translations = pick(3) == 0 ? 1 : 1 + pick(3);
    std::u16string shown;
    for (size_t t = 0; t < translations && written < limit; ++t) {
        std::u16string const& tr = pool[skewed(pool.size())];
        if (!shown.empty()) shown += u", ";
        shown += tr + u" [p]<" + genders[pick(std::size(genders))] + u">[/p]";
        out += tr + u"\r\n";
        ++written;
        if (from_english && other.count != 0 && written < limit && pick(3) != 0) {
            std::u16string const latin_form = transliteration(tr);
            shown += u" [c gray]/" + latin_form + u"/[/c]";
            out += latin_form + u"\r\n";
            ++written;
        }
        if (pick(10) == 0) out += u"\r\n";
    }
    out += u"\t[b][c darkblue]" + hw + u"[/c][/b] [p]<" + parts[pick(std::size(parts))] +
           u">[/p] " + (pick(2) ? u"[c gray]/" + syllables(2) + u"/[/c] " : u"") + u"(" +
           syllables(1) + u" " + syllables(2) + (pick(2) ? u" " + syllables(1) : u"") + u")\r\n";
    out += u"\t[m1]" + shown + u"[/m]\r\n\r\n";
    (void)from_english;
}

void write_real_shaped(uint64_t entries, uint64_t seed) {
    rng.seed(seed);
    constexpr uint64_t volume_entries = 45000;
    size_t const pool_size = static_cast<size_t>(std::max<uint64_t>(2000, entries / 5));
    std::vector<std::u16string> const english = english_pool(pool_size);
    std::vector<std::vector<std::u16string>> foreign;
    for (Script const& s : scripts) {
        std::vector<std::u16string> pool;
        for (size_t i = 0; i < pool_size / 2; ++i) pool.push_back(foreign_word(s));
        std::sort(pool.begin(), pool.end(), dictionary_order);
        foreign.push_back(std::move(pool));
    }
    std::u16string out = u"\uFEFF#NAME \"Real-shaped collection\"\r\n"
                         u"#INDEX_LANGUAGE \"English\"\r\n#CONTENTS_LANGUAGE \"Russian\"\r\n\r\n";
    uint64_t written = 0;
    for (size_t volume = 0; written < entries; ++volume) {
        size_t const lang = volume % std::size(scripts);
        bool const from_english = volume / std::size(scripts) % 2 == 0;
        auto const& heads = from_english ? english : foreign[lang];
        auto const& targets = from_english ? foreign[lang] : english;
        uint64_t const limit = std::min(entries, written + volume_entries);
        // Each volume lists a sample of its headwords in order, one to
        // three cards (senses) for each.
        size_t const stride = std::max<size_t>(1, heads.size() * 3 / volume_entries);
        for (size_t h = pick(stride); written < limit; h += 1 + pick(stride)) {
            std::u16string const& hw = heads[h % heads.size()];
            size_t const senses = pick(3) == 0 ? 2 + pick(2) : 1;
            for (size_t s = 0; s < senses && written < limit; ++s)
                real_card(out, hw, from_english, targets, scripts[lang], written, limit);
            if (out.size() > (1u << 20)) {
                put(out);
                out.clear();
            }
        }
    }
    put(out);
}
} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--real") {
        uint64_t const entries = std::strtoull(argv[2], nullptr, 10);
        write_real_shaped(entries, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261208);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_dsl [--real] ENTRIES [SEED]\n");
        return 2;
    }
    uint64_t const entries = std::strtoull(argv[1], nullptr, 10);
    rng.seed(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261208);
    std::u16string out = u"\uFEFF#NAME \"Benchmark English-Russian\"\r\n"
                         u"#INDEX_LANGUAGE \"English\"\r\n#CONTENTS_LANGUAGE \"Russian\"\r\n\r\n";
    for (uint64_t written = 0, serial = 0; written < entries; ++serial) {
        written += card(out, serial, entries - written);
        if (out.size() > (1u << 20)) {
            put(out);
            out.clear();
        }
    }
    put(out);
    return 0;
}
