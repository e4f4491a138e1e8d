// SPDX-License-Identifier: MIT
// The HTML back end of the markup parser: each card line a <div
// class="line">, styles as elements and classes (no inline style, no
// script, no event attribute, whatever the input), links as <a>, media as
// <audio> or <img> by name, text escaped for HTML and through the one rule
// of terminal_text.h for controls. Elements always nest: a span closed while
// others opened inside it are open closes them and opens them again.
#pragma once

#include <string>
#include <vector>

#include "markup_parse.h"

// Where links lead: `word_base` followed by the headword (percent-encoded),
// then "&dict=" and the dictionary's name when the link names one; media
// files at `media_base` followed by their name (percent-encoded).
struct HtmlLinks {
    std::string word_base = "?word=";
    std::string media_base;
};

struct HtmlElement {
    SpanKind kind;
    std::string open;  // the start tag, written again when reopened
    std::string close; // the end tag
};

struct HtmlRender {
    HtmlLinks links;
    std::vector<HtmlElement> open;
    bool in_line = false;
    std::string* out = nullptr;
};

MarkupEvents const& html_events();

// After the last event: the last line's elements and its <div> closed.
void html_finish(HtmlRender& h);

// Appends `text` escaped as HTML text (and as an attribute value: quotes too).
void append_html_text(std::string& out, std::string_view text);

// Appends `bytes` percent-encoded but for the unreserved characters of a URL.
void append_url_encoded(std::string& out, std::string_view bytes);
