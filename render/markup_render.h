// SPDX-License-Identifier: MIT
// DSL card markup rendered for a reader: on a terminal with styles as
// escape sequences (color) or as plain text (text), or as HTML. One parser
// (markup_parse.h) reads the markup and the back end chosen writes it.
// Rendering never fails and never drops text: markup it does not know, and
// markup that is broken, is shown as it is; "~" becomes the headword and
// "{{...}}" comments are hidden. Whatever the input, a terminal gets no
// control character, bidirectional control or invalid UTF-8 (each as \xHH,
// see terminal_text.h), and HTML gets no script and no event attribute.
//
// Streamed: a definition rendered piece by piece needs memory for
// hold_bytes of it, whatever its length.
//
//     MarkupRender r;
//     render_begin(r, RenderStyle::html, headword);
//     std::string out;
//     render_piece(r, piece, out);   // for each piece; `out` may be sent and cleared
//     render_end(r, out);
#pragma once

#include <string>
#include <string_view>

#include "html_render.h"
#include "markup_parse.h"
#include "terminal_render.h"

enum class RenderStyle { text, color, html };

// The output is never longer than render_growth bytes per input byte plus
// render_slack, plus the headword's length for each "~": no input makes it
// grow without bound.
inline constexpr size_t render_growth = 256;
inline constexpr size_t render_slack = 64;

struct MarkupRender {
    RenderStyle style = RenderStyle::text;
    MarkupParser parser;
    TerminalRender terminal;
    HtmlRender html;
};

// Starts a definition of the entry `headword`; `links` say where HTML links
// and media lead.
void render_begin(MarkupRender& r, RenderStyle style, std::string_view headword,
                  HtmlLinks const& links = {});

// The next piece of the definition, rendered as far as it can be onto `out`.
void render_piece(MarkupRender& r, std::string_view piece, std::string& out);

// The rest, onto `out`.
void render_end(MarkupRender& r, std::string& out);

// A whole definition at once.
std::string render_markup(std::string_view definition, RenderStyle style,
                          std::string_view headword = {});

// `text` with only what may not reach a terminal shown as \xHH (for headwords).
std::string render_plain(std::string_view text);
