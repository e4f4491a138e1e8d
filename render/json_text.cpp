// SPDX-License-Identifier: MIT
#include "json_text.h"

#include "terminal_text.h"

namespace {
// Written once for each byte that does not start valid UTF-8.
constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

void append_u(std::string& out, uint32_t c) {
    constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

void append_char(std::string& out, std::string_view bytes, uint32_t c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    if (terminal_text::is_unsafe(c))
        append_u(out, c);
    else
        out.append(bytes);
}

// Whether `rest` could be the start of a valid character cut short.
bool cut_character(std::string_view rest) {
    // The expected length comes from the lead byte: F0–F4 give 4, E0–EF give 3, C2–DF give 2.
    // Other lead bytes cannot begin a character. The input is a cut start only if fewer bytes
    // remain than that length and all of them are continuation bytes, as with E2 82 from E2 82 AC.
    auto const lead = static_cast<unsigned char>(rest[0]);
    size_t const n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || lead > 0xF4 || rest.size() >= n) return false;
    for (size_t i = 1; i < rest.size(); ++i)
        if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return false;
    return true;
}

// The characters of `bytes`, all but a cut one at its end when `more` may follow.
size_t append_chars(std::string& out, std::string_view bytes, bool more) {
    // Returns where it stopped: the end of bytes, unless a cut character is held back for the
    // caller to carry.
    size_t p = 0;
    while (p < bytes.size()) {
        uint32_t c = 0;
        size_t const n = terminal_text::decode_utf8(bytes.substr(p), c);
        if (n == 0) {
            // With more to come, an undecodable tail of under 4 bytes may only be cut, so it is
            // kept for the next piece instead of becoming U+FFFD.
            if (more && bytes.size() - p < 4 && cut_character(bytes.substr(p))) return p;
            out += replacement;
            ++p;
            continue;
        }
        append_char(out, bytes.substr(p, n), c);
        p += n;
    }
    return p;
}
} // namespace

void json_begin(JsonText& j, std::string& out) {
    j.carry.clear();
    out += '"';
}

void json_piece(JsonText& j, std::string_view bytes, std::string& out) {
    // The carry is joined with the new piece, so a character split across pieces decodes whole.
    if (j.carry.empty()) {
        j.carry = bytes.substr(append_chars(out, bytes, true));
        return;
    }
    std::string joined = std::move(j.carry);
    joined.append(bytes);
    j.carry = joined.substr(append_chars(out, joined, true));
}

void json_end(JsonText& j, std::string& out) {
    // Nothing more follows, so any carried bytes are invalid and each becomes U+FFFD.
    append_chars(out, j.carry, false);
    j.carry.clear();
    out += '"';
}

void append_json_string(std::string& out, std::string_view bytes) {
    JsonText j;
    json_begin(j, out);
    json_piece(j, bytes, out);
    json_end(j, out);
}
