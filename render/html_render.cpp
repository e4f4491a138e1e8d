// SPDX-License-Identifier: MIT
#include "html_render.h"

#include <algorithm>
#include <string_view>

#include "terminal_text.h"

namespace {
// A web colour name as a class: lower-case letters only, else no name.
constexpr size_t longest_color_name = 24;

// Gives "c c-red" for "red". A name with any other character, an empty name or one over
// longest_color_name bytes gives only "c", so the value never reaches the attribute as written.
std::string color_class(std::string_view name) {
    bool const plain =
        !name.empty() && name.size() <= longest_color_name &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return plain ? "c c-" + std::string(name) : "c";
}

// Compares a lower-cased copy of the name with the endings, so "Photo.PNG" is an image, while a
// name such as "word.wav" falls to the audio element in element_of.
bool is_image(std::string_view name) {
    constexpr std::string_view endings[] = {".png", ".jpg", ".jpeg", ".gif",
                                            ".bmp", ".svg", ".webp"};
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::any_of(std::begin(endings), std::end(endings),
                       [&lower](std::string_view e) { return lower.ends_with(e); });
}

// Only web addresses become links: a "javascript:" or "data:" one stays text.
bool is_web_address(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// The class name is written without escaping; every caller here passes a literal.
std::string span_class(char const* name) {
    return std::string("<span class=\"") + name + "\">";
}

// The start and end tags of a span.
HtmlElement element_of(HtmlRender const& h, Span const& s) {
    std::string_view const span_end = "</span>";
    // Each kind maps to a fixed pair of tags. Only color, margin, link, url and media take
    // anything from the span, and that part goes through color_class, std::to_string, the HTML
    // escape or the percent encoding.
    switch (s.kind) {
    case SpanKind::bold:
        return {s.kind, "<b>", "</b>"};
    case SpanKind::italic:
        return {s.kind, "<i>", "</i>"};
    case SpanKind::underline:
        return {s.kind, "<u>", "</u>"};
    case SpanKind::superscript:
        return {s.kind, "<sup>", "</sup>"};
    case SpanKind::subscript:
        return {s.kind, "<sub>", "</sub>"};
    case SpanKind::color:
        return {s.kind, "<span class=\"" + color_class(s.value) + "\">", std::string(span_end)};
    case SpanKind::margin:
        return {s.kind, "<span class=\"m m" + std::to_string(s.indent) + "\">",
                std::string(span_end)};
    case SpanKind::link: {
        // With the default word_base, value "house" and dict "en_US" give <a class="ref"
        // href="?word=house&amp;dict=en_US">. The base is escaped as HTML text and both names are
        // percent-encoded.
        std::string open = "<a class=\"ref\" href=\"";
        append_html_text(open, h.links.word_base);
        append_url_encoded(open, s.value);
        if (!s.dict.empty()) {
            open += "&amp;dict=";
            append_url_encoded(open, s.dict);
        }
        return {s.kind, open + "\">", "</a>"};
    }
    case SpanKind::url: {
        // Any other scheme, such as "javascript:", becomes a plain span, so its text shows but
        // cannot be followed.
        if (!is_web_address(s.value)) return {s.kind, span_class("url"), std::string(span_end)};
        std::string open = "<a class=\"url\" rel=\"nofollow noopener\" href=\"";
        append_html_text(open, std::string_view(s.value.substr(0, s.value.find(':') + 1)));
        append_url_encoded(open, s.value.substr(s.value.find(':') + 1));
        return {s.kind, open + "\">", "</a>"};
    }
    case SpanKind::media: {
        std::string open = "<span class=\"media\">";
        // is_image picks the element. The audio element is closed within the start tag, so the
        // span's own text follows the player.
        open += is_image(s.value) ? "<img src=\"" : "<audio controls preload=\"none\" src=\"";
        append_html_text(open, h.links.media_base);
        append_url_encoded(open, s.value);
        open += is_image(s.value) ? "\" alt=\"\">" : "\"></audio>";
        return {s.kind, open, std::string(span_end)};
    }
    case SpanKind::secondary:
        return {s.kind, span_class("secondary"), std::string(span_end)};
    case SpanKind::example:
        return {s.kind, span_class("ex"), std::string(span_end)};
    case SpanKind::comment:
        return {s.kind, span_class("com"), std::string(span_end)};
    case SpanKind::translation:
        return {s.kind, span_class("trn"), std::string(span_end)};
    case SpanKind::unindexed:
        return {s.kind, span_class("notrs"), std::string(span_end)};
    case SpanKind::label:
        return {s.kind, span_class("label"), std::string(span_end)};
    case SpanKind::stress:
        return {s.kind, span_class("stress"), std::string(span_end)};
    case SpanKind::transcription:
        return {s.kind, span_class("t"), std::string(span_end)};
    case SpanKind::language:
        return {s.kind, span_class("lang"), std::string(span_end)};
    case SpanKind::sub_entry:
        return {s.kind, span_class("subentry"), std::string(span_end)};
    }
    // Reached only for a kind value outside the cases listed.
    return {s.kind, "<span>", std::string(span_end)};
}

// Every event that writes calls this first, so the first output of a line opens its div and
// in_line stops later events from opening another.
void start_line(HtmlRender& h) {
    if (h.in_line) return;
    *h.out += "<div class=\"line\">";
    h.in_line = true;
}

void on_text(void* user, std::string_view bytes) {
    // user is the HtmlRender given to the parser together with html_events().
    auto& h = *static_cast<HtmlRender*>(user);
    start_line(h);
    append_html_text(*h.out, bytes);
}

void on_enter(void* user, Span const& span) {
    auto& h = *static_cast<HtmlRender*>(user);
    start_line(h);
    h.open.push_back(element_of(h, span));
    *h.out += h.open.back().open;
}

// Finds the innermost open element of the span's kind and writes nothing if there is none.
// Otherwise it closes every element from the top down to that one, drops it, and reopens the ones
// above it in order. For example, with b then i open, leaving b writes </i></b><i> and leaves only
// i open.
void on_leave(void* user, Span const& span) {
    auto& h = *static_cast<HtmlRender*>(user);
    size_t i = h.open.size();
    while (i-- > 0 && h.open[i].kind != span.kind) {
    }
    // The search ran out without a match, so i wrapped to its largest value.
    if (i == static_cast<size_t>(-1)) return;
    for (size_t k = h.open.size(); k-- > i;) *h.out += h.open[k].close;
    h.open.erase(h.open.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t k = i; k < h.open.size(); ++k) *h.out += h.open[k].open;
}

void on_line_break(void* user) {
    auto& h = *static_cast<HtmlRender*>(user);
    start_line(h);
    *h.out += "<br>";
}

void on_line_end(void* user) {
    auto& h = *static_cast<HtmlRender*>(user);
    // Starting the line first means an empty card line still gives an empty div.
    start_line(h);
    html_finish(h);
}

// The aggregate fills MarkupEvents' members in their declared order.
constexpr MarkupEvents events = {on_text, on_enter, on_leave, on_line_break, on_line_end};
} // namespace

MarkupEvents const& html_events() {
    return events;
}

void html_finish(HtmlRender& h) {
    // Closes the open elements innermost first, then the div. on_line_end calls this too, so each
    // line starts with nothing open and in_line false.
    for (size_t k = h.open.size(); k-- > 0;) *h.out += h.open[k].close;
    h.open.clear();
    if (h.in_line) *h.out += "</div>\n";
    h.in_line = false;
}

void append_html_text(std::string& out, std::string_view text) {
    // Text between the five special characters goes through append_printable in runs, and each
    // special character becomes its entity. For example, "a<b" gives a, &lt;, b.
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&#39;";
            break;
        default:
            continue;
        }
        append_printable(out, text.substr(from, i - from), true);
        out += entity;
        from = i + 1;
    }
    append_printable(out, text.substr(from), true);
}

// Any byte outside letters, digits, "-._~" and '/' becomes %XX in upper-case hex. A space gives
// %20, and the UTF-8 é (C3 A9) gives %C3%A9.
void append_url_encoded(std::string& out, std::string_view bytes) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (char const c : bytes) {
        auto const b = static_cast<unsigned char>(c);
        bool const unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~' || b == '/';
        if (unreserved) {
            out += c;
            continue;
        }
        out += '%';
        // The high nibble comes first, then the low one.
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
}
