// SPDX-License-Identifier: MIT
// The markup renderer on any bytes: it never crashes or loops, its output
// stays within a fixed factor of its input, color differs from text only by
// its escape sequences, text without markup comes out unchanged, pieces
// render as the whole, no terminal control and no invalid UTF-8 comes out,
// and the HTML holds only the renderer's own elements and attributes (no
// script, no event attribute), balanced.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "markup_render.h"
#include "terminal_text.h"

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

// No byte that can start markup, an escape, a control character or
// anything else the terminal rule shows as \xHH.
bool markup_free(std::string_view s) {
    for (char const c : s)
        if (c == '[' || c == '\\' || c == '<' || c == '{' || c == '~' || c == '@') return false;
    std::string shown;
    append_printable(shown, s, true);
    return shown == s;
}

// Whether the bytes a terminal gets are all printable (escape sequences of
// the renderer's own form aside), tabs and new lines.
void check_terminal_safe(std::string_view s) {
    std::string const plain = without_sequences(s);
    std::string_view rest = plain;
    while (!rest.empty()) {
        size_t const line = rest.find('\n');
        std::string_view const part = rest.substr(0, line);
        std::string shown;
        append_printable(shown, part, true);
        FUZZ_CHECK(shown == part);
        rest.remove_prefix(line == rest.npos ? rest.size() : line + 1);
    }
}

// The tags the HTML back end writes, and only these attributes.
void check_html(std::string_view html) {
    constexpr std::string_view elements[] = {"div",  "b", "i",  "u",   "sup",  "sub",
                                             "span", "a", "br", "img", "audio"};
    constexpr std::string_view attributes[] = {"class", "href",     "src",    "alt",
                                               "rel",   "controls", "preload"};
    std::vector<std::string> open;
    for (size_t at = html.find('<'); at != html.npos; at = html.find('<', at + 1)) {
        size_t const end = html.find('>', at);
        FUZZ_CHECK(end != html.npos);
        std::string_view tag = html.substr(at + 1, end - at - 1);
        bool const closing = tag.starts_with('/');
        if (closing) tag.remove_prefix(1);
        std::string_view const name = tag.substr(0, tag.find(' '));
        FUZZ_CHECK(std::find(std::begin(elements), std::end(elements), name) != std::end(elements));
        if (closing) {
            FUZZ_CHECK(!open.empty() && open.back() == name);
            open.pop_back();
            continue;
        }
        // Attributes: name="value" (no quote inside a value) or a bare name.
        std::string_view rest = tag.substr(name.size());
        while (!rest.empty()) {
            FUZZ_CHECK(rest[0] == ' ');
            rest.remove_prefix(1);
            size_t const stop = rest.find_first_of("= ");
            std::string_view const attribute = rest.substr(0, stop);
            FUZZ_CHECK(std::find(std::begin(attributes), std::end(attributes), attribute) !=
                       std::end(attributes));
            rest.remove_prefix(attribute.size());
            if (rest.starts_with("=\"")) {
                size_t const close = rest.find('"', 2);
                FUZZ_CHECK(close != rest.npos);
                rest.remove_prefix(close + 1);
            }
        }
        if (name != "br" && name != "img") open.push_back(std::string(name));
        at = end;
    }
    FUZZ_CHECK(open.empty());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view const in(reinterpret_cast<char const*>(data), size);
    std::string_view const headword = "hw";
    size_t const tildes = static_cast<size_t>(std::count(in.begin(), in.end(), '~'));
    size_t const bound = render_growth * size + render_slack + tildes * headword.size() * 4;
    std::string const text = render_markup(in, RenderStyle::text, headword);
    std::string const color = render_markup(in, RenderStyle::color, headword);
    std::string const html = render_markup(in, RenderStyle::html, headword);
    FUZZ_CHECK(text.size() <= bound);
    FUZZ_CHECK(color.size() <= bound);
    FUZZ_CHECK(html.size() <= bound);
    FUZZ_CHECK(without_sequences(color) == text);
    check_terminal_safe(text);
    check_terminal_safe(color);
    check_html(html);
    if (markup_free(in)) FUZZ_CHECK(text == in);
    // In pieces of a size the input chooses, the same as the whole.
    size_t const piece = size > 0 ? 1 + data[0] % 17 : 1;
    for (RenderStyle style : {RenderStyle::text, RenderStyle::html}) {
        MarkupRender r;
        render_begin(r, style, headword);
        std::string out;
        for (size_t at = 0; at < size; at += piece) render_piece(r, in.substr(at, piece), out);
        render_end(r, out);
        FUZZ_CHECK(out == (style == RenderStyle::text ? text : html));
    }
    std::string const plain = render_plain(in);
    FUZZ_CHECK(plain.size() <= 4 * size);
    return 0;
}
