// SPDX-License-Identifier: MIT
#include "markup_render.h"

#include "terminal_text.h"

namespace {
// The back end is chosen again from the style on each call. Text and color share the terminal
// events and differ only by TerminalRender::color, which render_begin sets.
MarkupEvents const& events_of(MarkupRender const& r) {
    return r.style == RenderStyle::html ? html_events() : terminal_events();
}

// Points the chosen back end at the caller's `out` before every feed, so each piece may be written
// into a different string.
void* state_of(MarkupRender& r, std::string& out) {
    if (r.style == RenderStyle::html) {
        r.html.out = &out;
        return &r.html;
    }
    r.terminal.out = &out;
    return &r.terminal;
}
} // namespace

void render_begin(MarkupRender& r, RenderStyle style, std::string_view headword,
                  HtmlLinks const& links) {
    r.style = style;
    markup_begin(r.parser, headword);
    // Both back ends are reset whatever the style, so a reused MarkupRender keeps no open spans,
    // shown style or pending line start from an earlier definition.
    r.terminal = {};
    r.terminal.color = style == RenderStyle::color;
    r.html = {};
    r.html.links = links;
}

void render_piece(MarkupRender& r, std::string_view piece, std::string& out) {
    markup_feed(r.parser, piece, events_of(r), state_of(r, out));
}

void render_end(MarkupRender& r, std::string& out) {
    markup_end(r.parser, events_of(r), state_of(r, out));
    if (r.style == RenderStyle::html)
        html_finish(r.html);
    else
        terminal_finish(r.terminal);
}

std::string render_markup(std::string_view definition, RenderStyle style,
                          std::string_view headword) {
    MarkupRender r;
    render_begin(r, style, headword);
    std::string out;
    // A quarter over the input is only a guess: hidden comments make the output shorter, and
    // escapes and headwords make it longer.
    out.reserve(definition.size() + definition.size() / 4);
    render_piece(r, definition, out);
    render_end(r, out);
    return out;
}

std::string render_plain(std::string_view text) {
    return printable(text, printable_whole);
}
