// SPDX-License-Identifier: MIT
// DSL card markup read once into a stream of events, for every back end
// (terminal text and colour, HTML) to write in its own way.
//
// A definition is a series of card lines (separated by '\n'). On a line:
// tags in square brackets open and close spans; "<<word>>" and
// "[ref]word[/ref]" are links to another card; "[s]name[/s]" names a sound
// or picture; "~" stands for the entry's headword and "\~" for a tilde (a
// backslash makes any of []\{}~@() literal); "{{...}}" is an author's
// comment and is not shown; a line that starts with "@" is the heading of a
// sub-entry ("@" alone ends one and is not shown). Every span still open at
// the end of a card line is closed there, so no style runs into the next.
//
// Bad input: nothing is dropped. A tag the parser does not know, a closing
// tag with nothing of its kind open, a tag opened deeper than
// deepest_nesting, a "[" with no "]" within longest_tag bytes on its line,
// "<<" with no ">>" within longest_link, "{{" with no "}}" within
// longest_comment: each is text, as written.
//
// The definition may come in pieces of any size (markup_feed); the parser
// holds back at most hold_bytes of a line, the most it looks ahead, so its
// memory is bounded whatever the definition's length.
//
//     MarkupParser p;
//     markup_begin(p, headword);
//     markup_feed(p, piece, events, &state);   // for each piece
//     markup_end(p, events, &state);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t longest_tag = 64;       // a '[' with no ']' this close is text
inline constexpr size_t longest_link = 256;     // a "<<" with no ">>" this close is text
inline constexpr size_t longest_comment = 4096; // a "{{" with no "}}" this close is text
inline constexpr size_t deepest_nesting = 16;   // tags opened beyond it are shown as text
inline constexpr size_t hold_bytes = longest_comment + 8;

enum class SpanKind {
    bold,          // [b]
    italic,        // [i]
    underline,     // [u]
    color,         // [c] or [c NAME]: `value` the name, empty for the default colour
    superscript,   // [sup]
    subscript,     // [sub]
    margin,        // [m] or [m1]..[m9]: `indent` the steps
    secondary,     // [*]
    example,       // [ex]
    comment,       // [com]
    translation,   // [trn]
    unindexed,     // [!trs]
    label,         // [p]
    stress,        // [']
    transcription, // [t]
    media,         // [s]: `value` the file's name
    url,           // [url]: `value` the address
    link,          // <<...>> or [ref]: `value` the headword linked to, `dict` its dictionary
    language,      // [lang ...]
    sub_entry,     // a card line that starts with "@": the rest is its heading
};

struct Span {
    SpanKind kind = SpanKind::bold;
    std::string_view value; // see SpanKind; valid during the call only
    std::string_view dict;  // for a link: [ref dict="..."], else empty
    int indent = 0;         // for a margin
};

// What a back end is told, in order; `user` is the back end's own state.
// Text is never empty and holds no '\n'; it is cut only between characters.
struct MarkupEvents {
    void (*text)(void* user, std::string_view bytes);
    void (*enter)(void* user, Span const& span);
    void (*leave)(void* user, Span const& span);
    void (*line_break)(void* user); // [br]: a new line, the spans stay open
    void (*line_end)(void* user);   // the end of a card line, every span left before
};

struct OpenSpan {
    SpanKind kind;
    std::string tag;   // the name its closing tag carries ("m" for [m1])
    std::string value; // copies: the bytes they came from are gone
    std::string dict;
    int indent;
};

struct MarkupParser {
    std::string headword;
    std::string pending;        // bytes received and not yet parsed
    std::vector<OpenSpan> open; // innermost last
    bool line_start = true;
    bool heading = false;   // the line is a sub-entry's heading
    bool skip_line = false; // the line is a lone "@"
};

// Starts a definition of the entry `headword` (what "~" stands for).
void markup_begin(MarkupParser& p, std::string_view headword);

// The next bytes of the definition; events for all that can be parsed yet.
void markup_feed(MarkupParser& p, std::string_view piece, MarkupEvents const& events, void* user);

// The end of the definition: the rest parsed, the last line ended if it had
// anything on it.
void markup_end(MarkupParser& p, MarkupEvents const& events, void* user);
