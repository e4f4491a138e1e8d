// SPDX-License-Identifier: MIT
#include "search_key.h"

#include <glib.h>

namespace {
constexpr char32_t plane_end = 0x10000;     // the table covers the Basic Multilingual Plane
constexpr size_t widest_decomposition = 18; // G_UNICHAR_MAX_DECOMPOSITION_LENGTH

// Marks that are accents or pointing a writer may leave out; see the header.
bool is_dropped_mark(char32_t c) {
    if (g_unichar_type(c) != G_UNICODE_NON_SPACING_MARK &&
        g_unichar_type(c) != G_UNICODE_ENCLOSING_MARK)
        return false;
    struct Range {
        char32_t first, last;
    };
    constexpr Range ranges[] = {
        {0x0300, 0x036F}, // combining diacritical marks
        {0x0483, 0x0489}, // Cyrillic titlo and the like
        {0x0591, 0x05C7}, // Hebrew points and accents
        {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED}, // Arabic
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}, // supplements
    };
    for (Range const& r : ranges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// Letters typed as others, with no decomposition to say so.
char const* typed_as(char32_t c) {
    switch (c) {
    case 0x00DF:
        return "ss"; // ß
    case 0x00E6:
        return "ae"; // æ
    case 0x0153:
        return "oe"; // œ
    case 0x00F8:
        return "o"; // ø
    case 0x0142:
        return "l"; // ł
    case 0x0111:
        return "d"; // đ
    case 0x0127:
        return "h"; // ħ
    case 0x0131:
        return "i"; // dotless ı
    case 0x03C2:
        return "σ"; // final sigma
    default:
        return nullptr;
    }
}

// Letters whose mark makes a letter of its own: й, ў, ї.
bool keeps_its_mark(char32_t c) {
    return c == 0x0439 || c == 0x045E || c == 0x0457;
}

bool is_hangul_syllable(char32_t c) {
    return c >= 0xAC00 && c <= 0xD7A3; // decomposes into jamo, no marks to drop
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[8];
    int const n = g_unichar_to_utf8(static_cast<gunichar>(c), bytes);
    out.append(bytes, static_cast<size_t>(n));
}

void append_lower_typed(std::string& out, char32_t c) {
    char32_t const lower = g_unichar_tolower(c);
    if (char const* t = typed_as(lower))
        out += t;
    else
        append_utf8(out, lower);
}

bool is_space(char32_t c) {
    return c == ' ' || c == '\t' || (c >= 0x80 && g_unichar_isspace(c));
}

// Where the optional part or unsorted part opened at `open` closes, or npos.
size_t closing(std::string_view text, size_t open) {
    char const close = text[open] == '(' ? ')' : '}';
    return text.find(close, open + 1);
}

struct Folding {
    KeyFolder const* folder;
    std::string* out;
    size_t cap;
    bool space_pending = false;
};

void put_space(Folding& f) {
    if (!f.out->empty()) f.space_pending = true;
}

void put_fold(Folding& f, std::string_view fold) {
    for (char const ch : fold) {
        if (ch == ' ') {
            put_space(f);
            continue;
        }
        if (f.space_pending) *f.out += ' ';
        f.space_pending = false;
        *f.out += ch;
    }
}

void put_code_point(Folding& f, char32_t c) {
    if (c < 0x80) {
        if (c == ' ' || c == '\t') return put_space(f);
        char const lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return put_fold(f, std::string_view(&lower, 1));
    }
    if (c < plane_end) {
        KeyFolder const& k = *f.folder;
        return put_fold(f,
                        std::string_view(k.folds).substr(k.start[c], k.start[c + 1] - k.start[c]));
    }
    put_fold(f, fold_code_point(c));
}

// Folds `text` into f.out, leaving out the braced parts and, when `drop`,
// the parenthesised ones (their parentheses always).
void fold_text(Folding& f, std::string_view text, bool drop) {
    size_t i = 0;
    while (i < text.size() && f.out->size() < f.cap) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte == '(' || byte == '{') {
            size_t const end = closing(text, i);
            if (end != text.npos) {
                // A part left out adds nothing: the spaces around it are the text's.
                if (byte == '(' && !drop) fold_text(f, text.substr(i + 1, end - i - 1), drop);
                i = end + 1;
                continue;
            }
        }
        if (byte < 0x80) {
            put_code_point(f, byte);
            ++i;
            continue;
        }
        gunichar const c =
            g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            if (f.space_pending) *f.out += ' ';
            f.space_pending = false;
            *f.out += text[i++]; // not UTF-8: kept as it is
            continue;
        }
        put_code_point(f, c);
        i += static_cast<size_t>(g_utf8_skip[byte]);
    }
}

// Most headwords are plain ASCII words with single spaces: their key is
// their lower-case form, made without the general path.
bool fold_plain_ascii(std::string_view text, std::string& out) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    out.resize(text.size());
    char previous = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80 || c == '(' || c == '{' || c == '\t' ||
            (c == ' ' && previous == ' ')) {
            out.clear();
            return false;
        }
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        previous = c;
    }
    return true;
}

bool has_optional_part(std::string_view text) {
    for (size_t open = text.find('('); open != text.npos; open = text.find('(', open + 1))
        if (closing(text, open) != text.npos) return true;
    return false;
}
} // namespace

std::string fold_code_point(char32_t c) {
    std::string out;
    if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) return out;
    char32_t const lower = g_unichar_tolower(c);
    if (keeps_its_mark(lower) || is_hangul_syllable(lower)) {
        append_utf8(out, lower);
        return out;
    }
    gunichar parts[widest_decomposition];
    gsize const n = g_unichar_fully_decompose(lower, TRUE, parts, widest_decomposition);
    for (gsize i = 0; i < n; ++i) {
        if (is_dropped_mark(parts[i])) continue;
        if (is_space(parts[i])) {
            out += ' ';
            continue;
        }
        append_lower_typed(out, parts[i]);
    }
    return out;
}

KeyFolder make_key_folder() {
    KeyFolder k;
    k.start.resize(plane_end + 1);
    for (char32_t c = 0; c < plane_end; ++c) {
        k.start[c] = static_cast<uint32_t>(k.folds.size());
        if (c >= 0x80) k.folds += fold_code_point(c);
    }
    k.start[plane_end] = static_cast<uint32_t>(k.folds.size());
    return k;
}

void make_search_keys(KeyFolder const& folder, std::string_view headword, SearchKeys& out,
                      size_t cap) {
    out.dropped.clear();
    if (headword.size() <= cap && fold_plain_ascii(headword, out.kept)) return;
    out.kept.clear();
    Folding kept{&folder, &out.kept, cap};
    fold_text(kept, headword, false);
    if (out.kept.size() > cap) out.kept.resize(cap);
    if (!has_optional_part(headword)) return;
    Folding dropped{&folder, &out.dropped, cap};
    fold_text(dropped, headword, true);
    if (out.dropped.size() > cap) out.dropped.resize(cap);
    if (out.dropped == out.kept) out.dropped.clear();
}

std::string search_key(KeyFolder const& folder, std::string_view word, size_t cap) {
    SearchKeys keys;
    make_search_keys(folder, word, keys, cap);
    return std::move(keys.kept);
}
