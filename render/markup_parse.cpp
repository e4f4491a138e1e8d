// SPDX-License-Identifier: MIT
#include "markup_parse.h"

#include <algorithm>

namespace {
constexpr std::string_view escapable = "[]\\{}~@()";

struct TagName {
    std::string_view name;
    SpanKind kind;
};

// Tags that take no value; [c], [m], [lang], [ref], [s] and [url] apart.
constexpr TagName plain_tags[] = {
    {"b", SpanKind::bold},          {"i", SpanKind::italic},      {"u", SpanKind::underline},
    {"sup", SpanKind::superscript}, {"sub", SpanKind::subscript}, {"*", SpanKind::secondary},
    {"ex", SpanKind::example},      {"com", SpanKind::comment},   {"trn", SpanKind::translation},
    {"!trs", SpanKind::unindexed},  {"p", SpanKind::label},       {"'", SpanKind::stress},
    {"t", SpanKind::transcription},
};

struct Run {
    MarkupParser& p;
    MarkupEvents const& ev;
    void* user;
    std::string_view text; // the pending bytes
    size_t limit;          // tokens may start before it (the rest waits for more)
    bool final;
};

Span span_of(OpenSpan const& o) {
    return {o.kind, o.value, o.dict, o.indent};
}

void emit_text(Run& r, std::string_view bytes) {
    if (!bytes.empty()) r.ev.text(r.user, bytes);
}

bool is_margin(std::string_view name) {
    return name == "m" || (name.size() == 2 && name[0] == 'm' && name[1] >= '0' && name[1] <= '9');
}

// A quoted or bare value: [ref dict="Other"] gives Other.
std::string_view unquoted(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

// The text up to the closing tag `close` on this line, within `most`
// bytes of `from`; false when it is not there.
bool content_until(std::string_view line, size_t from, std::string_view close, size_t most,
                   std::string_view& content) {
    std::string_view const ahead = line.substr(from, most + close.size());
    size_t const end = ahead.find(close);
    if (end == ahead.npos || ahead.substr(0, end).find('\n') != ahead.npos) return false;
    content = ahead.substr(0, end);
    return true;
}

void push(Run& r, OpenSpan o) {
    r.p.open.push_back(std::move(o));
    r.ev.enter(r.user, span_of(r.p.open.back()));
}

// The tag `inner` (between the brackets) whose bytes end at `after`;
// false when it is not one the parser knows, or opens too deep.
bool open_tag(Run& r, std::string_view inner, size_t after) {
    size_t const space = inner.find(' ');
    std::string_view const name = inner.substr(0, space);
    std::string_view const value =
        space == inner.npos ? std::string_view() : inner.substr(space + 1);
    if (name == "br" && value.empty()) {
        r.ev.line_break(r.user);
        return true;
    }
    if (r.p.open.size() >= deepest_nesting) return false;
    OpenSpan o{SpanKind::bold, std::string(name), {}, {}, 0};
    if (is_margin(name) && value.empty()) {
        o.kind = SpanKind::margin;
        o.tag.assign(1, 'm');
        o.indent = name.size() == 2 ? name[1] - '0' : 0;
    } else if (name == "c") {
        o.kind = SpanKind::color;
        o.value = value;
    } else if (name == "lang") {
        o.kind = SpanKind::language;
    } else if (name == "ref") {
        o.kind = SpanKind::link;
        if (!value.empty() && !value.starts_with("dict=")) return false;
        if (!value.empty()) o.dict = unquoted(value.substr(5));
        std::string_view target;
        if (content_until(r.text, after, "[/ref]", longest_link, target)) o.value = target;
    } else if (name == "s" || name == "url") {
        if (!value.empty()) return false;
        o.kind = name == "s" ? SpanKind::media : SpanKind::url;
        std::string_view const close = name == "s" ? "[/s]" : "[/url]";
        std::string_view target;
        if (content_until(r.text, after, close, longest_link, target)) o.value = target;
    } else {
        auto const known = std::find_if(std::begin(plain_tags), std::end(plain_tags),
                                        [&name](TagName const& t) { return t.name == name; });
        if (known == std::end(plain_tags) || !value.empty()) return false;
        o.kind = known->kind;
    }
    push(r, std::move(o));
    return true;
}

// The closing tag of `name`: the innermost span of that kind is left (those
// opened inside it stay open); false when none is open.
bool close_tag(Run& r, std::string_view name) {
    std::string_view const tag = is_margin(name) ? std::string_view("m") : name;
    for (size_t i = r.p.open.size(); i-- > 0;) {
        if (r.p.open[i].tag != tag) continue;
        OpenSpan const gone = std::move(r.p.open[i]);
        r.p.open.erase(r.p.open.begin() + static_cast<std::ptrdiff_t>(i));
        r.ev.leave(r.user, span_of(gone));
        return true;
    }
    return false;
}

// A tag at `at` ('['): the bytes it took, or 0 when it is text.
size_t tag(Run& r, size_t at) {
    std::string_view const ahead = r.text.substr(at + 1, longest_tag);
    size_t const end = ahead.find_first_of("[]\n");
    if (end == ahead.npos || ahead[end] != ']' || end == 0) return 0;
    std::string_view const inner = ahead.substr(0, end);
    size_t const after = at + end + 2;
    bool const taken = inner[0] == '/' ? close_tag(r, inner.substr(1)) : open_tag(r, inner, after);
    return taken ? end + 2 : 0;
}

// "<<" at `at`: a link to another card, when its ">>" follows on the line.
size_t link(Run& r, size_t at) {
    if (r.text.substr(at, 2) != "<<" || r.p.open.size() >= deepest_nesting) return 0;
    std::string_view target;
    if (!content_until(r.text, at + 2, ">>", longest_link, target)) return 0;
    push(r, {SpanKind::link, "<<", std::string(target), {}, 0});
    emit_text(r, target);
    OpenSpan const gone = std::move(r.p.open.back());
    r.p.open.pop_back();
    r.ev.leave(r.user, span_of(gone));
    return target.size() + 4;
}

// "{{" at `at`: an author's comment, hidden, when its "}}" follows on the line.
size_t comment(Run& r, size_t at) {
    if (r.text.substr(at, 2) != "{{") return 0;
    std::string_view inside;
    if (!content_until(r.text, at + 2, "}}", longest_comment, inside)) return 0;
    return inside.size() + 4;
}

void close_all(Run& r) {
    while (!r.p.open.empty()) {
        OpenSpan const gone = std::move(r.p.open.back());
        r.p.open.pop_back();
        r.ev.leave(r.user, span_of(gone));
    }
}

void end_line(Run& r) {
    close_all(r);
    r.p.heading = false;
    r.ev.line_end(r.user);
}

// What a card line starts with: "@" and a heading, or a lone "@" (skipped
// with its line end). The bytes it took.
size_t line_opening(Run& r, size_t at) {
    if (r.text[at] != '@') return 0;
    size_t p = at + 1;
    while (p < r.text.size() && (r.text[p] == ' ' || r.text[p] == '\t')) ++p;
    // Unsure before the rest has come, it is taken as a heading: never
    // hidden on a guess.
    if ((p < r.text.size() && r.text[p] != '\n') || (p == r.text.size() && !r.final)) {
        r.p.heading = true;
        push(r, {SpanKind::sub_entry, "@", {}, {}, 0});
        return p - at;
    }
    r.p.skip_line = true;
    return p - at;
}

bool special(char c) {
    return c == '\n' || c == '\\' || c == '~' || c == '{' || c == '[' || c == '<';
}

// Plain text from `at` up to the next byte that may start markup (or the
// limit, which lies between characters).
size_t plain_run(Run& r, size_t at) {
    size_t end = at + 1;
    while (end < r.limit && !special(r.text[end])) ++end;
    emit_text(r, r.text.substr(at, end - at));
    return end - at;
}

// One token at `at`; the bytes it took (at least one).
size_t token(Run& r, size_t at) {
    char const c = r.text[at];
    if (r.p.skip_line) {
        if (c == '\n') {
            r.p.skip_line = false;
            r.p.line_start = true;
        }
        return 1;
    }
    if (c == '\n') {
        end_line(r);
        r.p.line_start = true;
        return 1;
    }
    if (r.p.line_start) {
        r.p.line_start = false;
        if (size_t const n = line_opening(r, at)) return n;
    }
    if (c == '\\' && at + 1 < r.text.size() && escapable.find(r.text[at + 1]) != escapable.npos) {
        emit_text(r, r.text.substr(at + 1, 1));
        return 2;
    }
    if (c == '~') {
        emit_text(r, r.p.headword);
        return 1;
    }
    size_t taken = 0;
    if (c == '[') taken = tag(r, at);
    if (c == '<') taken = link(r, at);
    if (c == '{') taken = comment(r, at);
    if (taken) return taken;
    if (c == '[' || c == '<' || c == '{' || c == '\\') {
        emit_text(r, r.text.substr(at, 1));
        return 1;
    }
    return plain_run(r, at);
}

void parse(MarkupParser& p, MarkupEvents const& events, void* user, bool final) {
    std::string_view const text = p.pending;
    // A token needs at most hold_bytes ahead of it, or its line's end.
    size_t limit = text.size();
    if (!final) {
        size_t const last_line_end = text.rfind('\n');
        size_t const held = text.size() > hold_bytes ? text.size() - hold_bytes : 0;
        limit = last_line_end == text.npos ? held : std::max(held, last_line_end + 1);
        // Text is cut between characters: one the limit splits waits whole.
        for (int i = 0; i < 3 && limit > 0 && limit < text.size() &&
                        (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80;
             ++i)
            --limit;
    }
    Run r{p, events, user, text, limit, final};
    size_t at = 0;
    while (at < limit) at += token(r, at);
    p.pending.erase(0, at);
}
} // namespace

void markup_begin(MarkupParser& p, std::string_view headword) {
    p = {};
    p.headword = headword;
}

void markup_feed(MarkupParser& p, std::string_view piece, MarkupEvents const& events, void* user) {
    p.pending.append(piece);
    if (p.pending.size() > hold_bytes || piece.find('\n') != piece.npos)
        parse(p, events, user, false);
}

void markup_end(MarkupParser& p, MarkupEvents const& events, void* user) {
    parse(p, events, user, true);
    Run r{p, events, user, {}, 0, true};
    close_all(r);
}
