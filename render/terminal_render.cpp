// SPDX-License-Identifier: MIT
#include "terminal_render.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "terminal_text.h"

namespace {
constexpr size_t indent_step = 2; // spaces per step of [m1]...[m9]
constexpr int no_color = 0;
constexpr int default_color = 32; // [c] alone: green, as most dictionary programs show it

// Bit flags that wanted() ORs together and tell_terminal turns into SGR parameters.
enum Flag : unsigned { bold = 1, italic = 2, underline = 4, dim = 8 };

struct Rgb {
    int r, g, b;
};

struct NamedColor {
    std::string_view name;
    Rgb rgb;
};

// Web colour names found in dictionaries.
constexpr NamedColor web_colors[] = {
    {"black", {0, 0, 0}},
    {"white", {255, 255, 255}},
    {"red", {255, 0, 0}},
    {"green", {0, 128, 0}},
    {"blue", {0, 0, 255}},
    {"yellow", {255, 255, 0}},
    {"magenta", {255, 0, 255}},
    {"fuchsia", {255, 0, 255}},
    {"cyan", {0, 255, 255}},
    {"aqua", {0, 255, 255}},
    {"gray", {128, 128, 128}},
    {"grey", {128, 128, 128}},
    {"darkgray", {169, 169, 169}},
    {"darkgrey", {169, 169, 169}},
    {"silver", {192, 192, 192}},
    {"lightgray", {211, 211, 211}},
    {"dimgray", {105, 105, 105}},
    {"slategray", {112, 128, 144}},
    {"darkslategray", {47, 79, 79}},
    {"darkblue", {0, 0, 139}},
    {"navy", {0, 0, 128}},
    {"mediumblue", {0, 0, 205}},
    {"midnightblue", {25, 25, 112}},
    {"royalblue", {65, 105, 225}},
    {"steelblue", {70, 130, 180}},
    {"dodgerblue", {30, 144, 255}},
    {"cadetblue", {95, 158, 160}},
    {"darkgreen", {0, 100, 0}},
    {"forestgreen", {34, 139, 34}},
    {"seagreen", {46, 139, 87}},
    {"olive", {128, 128, 0}},
    {"olivedrab", {107, 142, 35}},
    {"lime", {0, 255, 0}},
    {"teal", {0, 128, 128}},
    {"darkcyan", {0, 139, 139}},
    {"darkred", {139, 0, 0}},
    {"maroon", {128, 0, 0}},
    {"brown", {165, 42, 42}},
    {"firebrick", {178, 34, 34}},
    {"crimson", {220, 20, 60}},
    {"saddlebrown", {139, 69, 19}},
    {"sienna", {160, 82, 45}},
    {"chocolate", {210, 105, 30}},
    {"orange", {255, 165, 0}},
    {"darkorange", {255, 140, 0}},
    {"orangered", {255, 69, 0}},
    {"tomato", {255, 99, 71}},
    {"gold", {255, 215, 0}},
    {"purple", {128, 0, 128}},
    {"darkmagenta", {139, 0, 139}},
    {"darkviolet", {148, 0, 211}},
    {"blueviolet", {138, 43, 226}},
    {"indigo", {75, 0, 130}},
    {"violet", {238, 130, 238}},
    {"pink", {255, 192, 203}},
    {"hotpink", {255, 105, 180}},
};

// The terminal colours text may take whatever the background: black and
// white are left out, as one of them is always invisible.
struct TerminalColor {
    int code;
    Rgb rgb;
};
constexpr TerminalColor terminal_colors[] = {
    {31, {205, 0, 0}},   {32, {0, 205, 0}},   {33, {205, 205, 0}},   {34, {0, 0, 238}},
    {35, {205, 0, 205}}, {36, {0, 205, 205}}, {90, {127, 127, 127}}, {91, {255, 0, 0}},
    {92, {0, 255, 0}},   {93, {255, 255, 0}}, {94, {92, 92, 255}},   {95, {255, 0, 255}},
    {96, {0, 255, 255}},
};

// Picks the entry with the smallest squared RGB distance; ties keep the earlier entry because the
// comparison is strict. For example, "green" (0,128,0) is 77²=5929 from code 32 (0,205,0) and
// 127²=16129 from code 92, so it gets 32.
int nearest_terminal_color(Rgb c) {
    int best = default_color;
    int64_t best_distance = INT64_MAX;
    for (TerminalColor const& t : terminal_colors) {
        int64_t const dr = c.r - t.rgb.r, dg = c.g - t.rgb.g, db = c.b - t.rgb.b;
        int64_t const distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = t.code;
        }
    }
    return best;
}

// An exact, case-sensitive linear search, so "Red" is not found and gets default_color, while
// "red" maps to 91 at distance 0.
int color_of(std::string_view name) {
    for (NamedColor const& n : web_colors)
        if (n.name == name) return nearest_terminal_color(n.rgb);
    return default_color; // a name it does not know: coloured all the same
}

// Every span is pushed as a look, even one that adds no style (superscript, media), so on_leave
// and raised_forms still find it. no_color leaves the outer colour in force, and indent is -1
// except for a margin.
TerminalLook look_of(Span const& s) {
    switch (s.kind) {
    case SpanKind::bold:
    case SpanKind::sub_entry:
        return {s.kind, bold, no_color, -1};
    case SpanKind::italic:
        return {s.kind, italic, no_color, -1};
    case SpanKind::underline:
    case SpanKind::url:
    case SpanKind::link:
        return {s.kind, underline, no_color, -1};
    case SpanKind::color:
        return {s.kind, 0, s.value.empty() ? default_color : color_of(s.value), -1};
    case SpanKind::margin:
        return {s.kind, 0, no_color, s.indent};
    case SpanKind::example:
        return {s.kind, dim, no_color, -1};
    case SpanKind::comment:
        return {s.kind, italic, 90, -1};
    case SpanKind::label:
        return {s.kind, italic, 32, -1};
    case SpanKind::transcription:
        return {s.kind, 0, 36, -1};
    default:
        return {s.kind, 0, no_color, -1};
    }
}

// Flags of all open looks are ORed, but only the innermost colour that sets one counts. For
// example, [c red][p]x is shown bold-free in 32 (label) over red's 91.
TerminalLook wanted(TerminalRender const& t) {
    TerminalLook s{SpanKind::bold, 0, no_color, -1};
    for (TerminalLook const& o : t.open) {
        s.flags |= o.flags;
        if (o.color != no_color) s.color = o.color;
    }
    return s;
}

// The innermost margin wins; margins do not add up, so [m2] inside [m1] gives 4 spaces, not 6.
size_t indent_of(TerminalRender const& t) {
    for (auto o = t.open.rbegin(); o != t.open.rend(); ++o)
        if (o->indent >= 0) return static_cast<size_t>(o->indent) * indent_step;
    return 0;
}

// Nothing is written in the text style or when the look equals what was last sent. Each change
// starts from reset "0" and adds every flag and the colour again, so a flag dropped by a closing
// span is cleared without tracking it. For example, bold, italic and colour 91 give ESC[0;1;3;91m.
void tell_terminal(TerminalRender& t, TerminalLook s) {
    if (!t.color || (s.flags == t.shown.flags && s.color == t.shown.color)) return;
    std::string& out = *t.out;
    out += "\x1b[0";
    constexpr std::pair<unsigned, char const*> codes[] = {
        {bold, ";1"}, {dim, ";2"}, {italic, ";3"}, {underline, ";4"}};
    for (auto const& [flag, code] : codes)
        if (s.flags & flag) out += code;
    if (s.color != no_color) {
        out += ';';
        out += std::to_string(s.color);
    }
    out += "m";
    t.shown = s;
}

struct Raised {
    char from;
    std::string_view to;
};

// The characters that have superscript and subscript forms in Unicode.
constexpr Raised superscripts[] = {
    {'0', "\u2070"}, {'1', "\u00B9"}, {'2', "\u00B2"}, {'3', "\u00B3"}, {'4', "\u2074"},
    {'5', "\u2075"}, {'6', "\u2076"}, {'7', "\u2077"}, {'8', "\u2078"}, {'9', "\u2079"},
    {'+', "\u207A"}, {'-', "\u207B"}, {'=', "\u207C"}, {'(', "\u207D"}, {')', "\u207E"},
    {'n', "\u207F"}, {'i', "\u2071"},
};
constexpr Raised subscripts[] = {
    {'0', "\u2080"}, {'1', "\u2081"}, {'2', "\u2082"}, {'3', "\u2083"}, {'4', "\u2084"},
    {'5', "\u2085"}, {'6', "\u2086"}, {'7', "\u2087"}, {'8', "\u2088"}, {'9', "\u2089"},
    {'+', "\u208A"}, {'-', "\u208B"}, {'=', "\u208C"}, {'(', "\u208D"}, {')', "\u208E"},
    {'a', "\u2090"}, {'e', "\u2091"}, {'o', "\u2092"}, {'x', "\u2093"}, {'h', "\u2095"},
    {'k', "\u2096"}, {'l', "\u2097"}, {'m', "\u2098"}, {'n', "\u2099"}, {'p', "\u209A"},
    {'s', "\u209B"}, {'t', "\u209C"},
};

// The innermost of superscript and subscript open, or null.
std::span<Raised const> raised_forms(TerminalRender const& t) {
    for (auto o = t.open.rbegin(); o != t.open.rend(); ++o) {
        if (o->kind == SpanKind::superscript) return superscripts;
        if (o->kind == SpanKind::subscript) return subscripts;
    }
    return {};
}

// Each character that has a form in `forms` as that form, the others as they are.
void append_raised(std::string& out, std::string_view text, std::span<Raised const> forms) {
    // `from` is the start of the run not yet written. Only ASCII bytes are in the tables, so the
    // bytes of a multibyte UTF-8 character never match and stay inside the runs passed whole to
    // append_printable.
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto const form = std::find_if(forms.begin(), forms.end(),
                                       [c = text[i]](Raised const& r) { return r.from == c; });
        if (form == forms.end()) continue;
        append_printable(out, text.substr(from, i - from), true);
        out.append(form->to);
        from = i + 1;
    }
    append_printable(out, text.substr(from), true);
}

void on_text(void* user, std::string_view bytes) {
    auto& t = *static_cast<TerminalRender*>(user);
    // The indent is written at the first text of a line, not at the line's start. A line with no
    // text gets no spaces, and the margin used is the one open when text arrives.
    if (t.line_start) {
        t.out->append(indent_of(t), ' ');
        t.line_start = false;
    }
    // The style is sent before text rather than on enter and leave, so spans that open and close
    // with no text between them write no escape.
    tell_terminal(t, wanted(t));
    std::span<Raised const> const forms = raised_forms(t);
    if (forms.empty())
        append_printable(*t.out, bytes, true);
    else
        append_raised(*t.out, bytes, forms);
}

void on_enter(void* user, Span const& span) {
    static_cast<TerminalRender*>(user)->open.push_back(look_of(span));
}

// Searches from the innermost look for one of the same kind and removes only that one. A leave
// with no such look changes nothing.
void on_leave(void* user, Span const& span) {
    auto& t = *static_cast<TerminalRender*>(user);
    for (size_t i = t.open.size(); i-- > 0;) {
        if (t.open[i].kind != span.kind) continue;
        t.open.erase(t.open.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void on_new_line(void* user) {
    auto& t = *static_cast<TerminalRender*>(user);
    // An empty look has flags 0 and colour 0, so a reset is sent only if something styled was
    // shown last.
    tell_terminal(t, {}); // no style runs into the tab of the next line
    *t.out += '\n';
    t.line_start = true;
}

// Both [br] and a card line's end become a newline. Spans still open after [br] stay on the stack
// and are styled again at the next text.
constexpr MarkupEvents events = {on_text, on_enter, on_leave, on_new_line, on_new_line};
} // namespace

MarkupEvents const& terminal_events() {
    return events;
}

// In color mode this ends any style still shown; in text mode it writes nothing.
void terminal_finish(TerminalRender& t) {
    tell_terminal(t, {});
}
