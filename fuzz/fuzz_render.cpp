// SPDX-License-Identifier: MIT
// The markup renderer on any bytes: it never crashes or loops, its output
// stays within a fixed factor of its input, color differs from text only by
// its escape sequences, and text without markup comes out unchanged.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "markup_render.h"

namespace {
// `s` without the SGR sequences the renderer writes (ESC [ ... m).
std::string without_sequences(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\x1b') {
            out += s[i];
            continue;
        }
        size_t const end = s.find('m', i);
        FUZZ_CHECK(end != s.npos && s.substr(i, 2) == "\x1b[");
        i = end;
    }
    return out;
}

// No byte that can start markup, an escape or a control character.
bool markup_free(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto const b = static_cast<unsigned char>(s[i]);
        if (b == '[' || b == '\\' || b == '<' || b == 0x7F) return false;
        if (b < 0x20 && b != '\t' && b != '\n') return false;
        if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view const in(reinterpret_cast<char const*>(data), size);
    std::string const text = render_markup(in, RenderStyle::text);
    std::string const color = render_markup(in, RenderStyle::color);
    FUZZ_CHECK(text.size() <= render_growth * size + render_slack);
    FUZZ_CHECK(color.size() <= render_growth * size + render_slack);
    FUZZ_CHECK(without_sequences(color) == text);
    if (markup_free(in)) FUZZ_CHECK(text == in);
    std::string const plain = render_plain(in);
    FUZZ_CHECK(plain.size() <= 4 * size);
    return 0;
}
