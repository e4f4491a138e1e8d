// Writes a realistic DSL source of N cards to standard output: UTF-16LE with
// a byte-order mark and CR LF line ends, markup as real dictionaries use it
// ([m1], [trn], [ex], [p], [b], [lang]), Cyrillic translations,
// transcriptions with the font's glyphs and long vowels, some escaped
// headwords, some cards with two headwords, some blank lines.
//
//   gen_dsl ENTRIES [SEED]     (ENTRIES counts headwords, as the converter does)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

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
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_dsl ENTRIES [SEED]\n");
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
