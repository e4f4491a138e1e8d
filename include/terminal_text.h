// SPDX-License-Identifier: MIT
// The one rule for showing bytes that someone else chose (a headword, a
// book name, a file name) on a terminal: whatever could drive the terminal
// or mislead the reader is shown as \xHH, byte by byte. That is every C0
// and C1 control (new lines and tabs too: a name must stay on its line),
// DEL, each byte that is not part of valid UTF-8, and the characters that
// reorder text or break lines (bidirectional embeddings, overrides,
// isolates and marks, the line and paragraph separators).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal_text {

// The length of the valid UTF-8 character at the start of `s`, with its code
// point; 0 when the first bytes are not one (overlong forms, surrogates and
// values past U+10FFFF are not).
inline size_t decode_utf8(std::string_view s, uint32_t& c) {
    if (s.empty()) return 0;
    auto const b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char const lead = b(0);
    size_t n;
    uint32_t least;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, c = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, c = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, c = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i) & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

// Whether a terminal would obey `c` or reorder the text around it.
inline bool is_unsafe(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || // controls
           c == 0x061C || c == 0x200E || c == 0x200F ||        // marks
           (c >= 0x202A && c <= 0x202E) ||                     // embeddings, overrides
           (c >= 0x2066 && c <= 0x2069) ||                     // isolates
           c == 0x2028 || c == 0x2029;                         // line, paragraph separators
}

inline void append_hex(std::string& out, std::string_view bytes) {
    constexpr char hex[] = "0123456789abcdef";
    for (char const ch : bytes) {
        auto const v = static_cast<unsigned char>(ch);
        out += "\\x";
        out += hex[v >> 4];
        out += hex[v & 0xF];
    }
}

} // namespace terminal_text

// No limit on what printable shows.
inline constexpr size_t printable_whole = static_cast<size_t>(-1);

// Appends `text` to `out` safe to show (see above), a tab kept as it is when
// `keep_tabs` (inside a definition, where tabs lay text out). Bytes are
// judged whole characters at a time, so a caller that cuts text in pieces
// cuts between characters.
inline void append_printable(std::string& out, std::string_view text, bool keep_tabs = false) {
    size_t p = 0;
    while (p < text.size()) {
        uint32_t c = 0;
        size_t const n = terminal_text::decode_utf8(text.substr(p), c);
        if (n == 0) {
            terminal_text::append_hex(out, text.substr(p, 1));
            ++p;
            continue;
        }
        if (terminal_text::is_unsafe(c) && !(keep_tabs && c == '\t'))
            terminal_text::append_hex(out, text.substr(p, n));
        else
            out.append(text.substr(p, n));
        p += n;
    }
}

// `text` safe to show on a terminal (see above). At most its first `shown`
// bytes are shown, then "...": a message needs the start of a huge
// headword, never all of it.
inline std::string printable(std::string_view text, size_t shown = 200) {
    std::string out;
    size_t end = text.size() < shown ? text.size() : shown;
    // A character the limit cuts is shown whole.
    for (int i = 0;
         i < 3 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
        ++end;
    out.reserve(end);
    append_printable(out, text.substr(0, end));
    if (text.size() > shown) out += "...";
    return out;
}
