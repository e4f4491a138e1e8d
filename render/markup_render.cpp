// SPDX-License-Identifier: MIT
#include "markup_render.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {
constexpr size_t indent_step = 2;      // spaces per step of [m1]...[m9]
constexpr size_t longest_tag = 64;     // a '[' with no ']' this close is text
constexpr size_t longest_link = 256;   // a "<<" with no ">>" this close is text
constexpr size_t deepest_nesting = 16; // tags opened beyond it are shown as text
constexpr int no_color = 0;
constexpr int default_color = 32; // [c] alone: green, as most dictionary programs show it

enum Flag : unsigned { bold = 1, italic = 2, underline = 4, dim = 8 };

struct TagStyle {
    std::string_view name;
    unsigned flags;
    int color; // an SGR foreground code, or no_color
};

// Tags with a style of their own; [c] and [m] are handled apart.
constexpr TagStyle styled_tags[] = {
    {"b", bold, no_color}, {"i", italic, no_color},      {"u", underline, no_color},
    {"p", italic, 32},     {"ex", dim, no_color},        {"com", italic, 90},
    {"t", 0, 36},          {"url", underline, no_color}, {"ref", underline, no_color},
    {"trn", 0, no_color},  {"!trs", 0, no_color},        {"*", 0, no_color},
    {"lang", 0, no_color}, {"'", 0, no_color},           {"sub", 0, no_color},
    {"sup", 0, no_color},  {"s", 0, no_color},
};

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

int color_of(std::string_view name) {
    for (NamedColor const& n : web_colors)
        if (n.name == name) return nearest_terminal_color(n.rgb);
    return default_color; // a name it does not know: coloured all the same
}

struct Shown {
    unsigned flags = 0;
    int color = no_color;
    bool operator==(Shown const&) const = default;
};

struct Open {
    std::string_view kind; // the name its closing tag carries ("m" for [m1])
    Shown style;
    int indent = -1; // steps, for [m...]
};

struct Renderer {
    RenderStyle style;
    std::string out;
    std::vector<Open> open;
    Shown shown; // what the terminal was last told
    bool line_start = true;
};

Shown wanted(Renderer const& r) {
    Shown s;
    for (Open const& o : r.open) {
        s.flags |= o.style.flags;
        if (o.style.color != no_color) s.color = o.style.color;
    }
    return s;
}

size_t indent_of(Renderer const& r) {
    for (auto o = r.open.rbegin(); o != r.open.rend(); ++o)
        if (o->indent >= 0) return static_cast<size_t>(o->indent) * indent_step;
    return 0;
}

void tell_terminal(Renderer& r, Shown s) {
    if (r.style != RenderStyle::color || s == r.shown) return;
    r.out += "\x1b[0";
    constexpr std::pair<unsigned, char const*> codes[] = {
        {bold, ";1"}, {dim, ";2"}, {italic, ";3"}, {underline, ";4"}};
    for (auto const& [flag, code] : codes)
        if (s.flags & flag) r.out += code;
    if (s.color != no_color) {
        r.out += ';';
        r.out += std::to_string(s.color);
    }
    r.out += "m";
    r.shown = s;
}

void append_escaped(std::string& out, unsigned char byte) {
    constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// Bytes the reader sees: indented at the start of a line, in the style of
// the tags open around them.
void visible(Renderer& r, std::string_view bytes) {
    if (r.line_start) {
        r.out.append(indent_of(r), ' ');
        r.line_start = false;
    }
    tell_terminal(r, wanted(r));
    r.out.append(bytes);
}

void new_line(Renderer& r) {
    tell_terminal(r, {}); // no style runs into the tab of the next line
    r.out += '\n';
    r.line_start = true;
}

// The length of a C1 control's encoding at `p` (U+0080..U+009F), or 0.
size_t c1_control(std::string_view text, size_t p) {
    bool const c1 = p + 1 < text.size() && static_cast<unsigned char>(text[p]) == 0xC2 &&
                    static_cast<unsigned char>(text[p + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[p + 1]) <= 0x9F;
    return c1 ? 2 : 0;
}

// One byte of text at `p`; the bytes it took.
size_t text_byte(Renderer& r, std::string_view text, size_t p) {
    auto const byte = static_cast<unsigned char>(text[p]);
    if (byte == '\n') {
        new_line(r);
        return 1;
    }
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
        std::string shown;
        append_escaped(shown, byte);
        visible(r, shown);
        return 1;
    }
    if (size_t const n = c1_control(text, p)) {
        std::string shown;
        for (size_t i = 0; i < n; ++i)
            append_escaped(shown, static_cast<unsigned char>(text[p + i]));
        visible(r, shown);
        return n;
    }
    visible(r, text.substr(p, 1));
    return 1;
}

bool is_margin(std::string_view name) {
    return name == "m" || (name.size() == 2 && name[0] == 'm' && name[1] >= '0' && name[1] <= '9');
}

// The tag `inner` (between the brackets) opened; false when it is not one
// this renderer knows, or opens too deep.
bool open_tag(Renderer& r, std::string_view inner) {
    size_t const space = inner.find(' ');
    std::string_view const name = inner.substr(0, space);
    std::string_view const value =
        space == inner.npos ? std::string_view() : inner.substr(space + 1);
    if (name == "br" && value.empty()) {
        new_line(r);
        return true;
    }
    Open o;
    if (is_margin(name) && value.empty()) {
        o = {"m", {}, name.size() == 2 ? name[1] - '0' : 0};
    } else if (name == "c") {
        o = {"c", {0, value.empty() ? default_color : color_of(value)}, -1};
    } else {
        auto const known = std::find_if(std::begin(styled_tags), std::end(styled_tags),
                                        [&name](TagStyle const& t) { return t.name == name; });
        if (known == std::end(styled_tags) || (!value.empty() && name != "lang")) return false;
        o = {known->name, {known->flags, known->color}, -1};
    }
    if (r.open.size() >= deepest_nesting) return false;
    r.open.push_back(o);
    return true;
}

// The closing tag of `name`: the innermost tag of that kind open is closed;
// false when none is.
bool close_tag(Renderer& r, std::string_view name) {
    std::string_view const kind = is_margin(name) ? std::string_view("m") : name;
    for (size_t i = r.open.size(); i-- > 0;) {
        if (r.open[i].kind != kind) continue;
        r.open.erase(r.open.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

// A tag at `p` ('['): the bytes it took, or 0 when it is text.
size_t tag(Renderer& r, std::string_view text, size_t p) {
    std::string_view const ahead = text.substr(p + 1, longest_tag);
    size_t const end = ahead.find_first_of("[]\n");
    if (end == ahead.npos || ahead[end] != ']' || end == 0) return 0;
    std::string_view const inner = ahead.substr(0, end);
    bool const taken = inner[0] == '/' ? close_tag(r, inner.substr(1)) : open_tag(r, inner);
    return taken ? end + 2 : 0;
}

// "<<" at `p`: a link to another card, when its ">>" follows on the line.
size_t link(Renderer& r, std::string_view text, size_t p) {
    if (text.substr(p, 2) != "<<" || r.open.size() >= deepest_nesting) return 0;
    std::string_view const ahead = text.substr(p + 2, longest_link);
    size_t const end = ahead.find(">>");
    if (end == ahead.npos || ahead.substr(0, end).find('\n') != ahead.npos) return 0;
    r.open.push_back({"<<", {underline, no_color}, -1});
    for (size_t i = 0; i < end;) i += text_byte(r, ahead, i);
    r.open.pop_back();
    return end + 4;
}

constexpr std::string_view escapable = "[]\\{}~@()";
} // namespace

std::string render_markup(std::string_view definition, RenderStyle style) {
    Renderer r{style, {}, {}, {}, true};
    r.out.reserve(definition.size() + definition.size() / 4);
    for (size_t p = 0; p < definition.size();) {
        char const c = definition[p];
        if (c == '\\' && p + 1 < definition.size() &&
            escapable.find(definition[p + 1]) != escapable.npos) {
            visible(r, definition.substr(p + 1, 1));
            p += 2;
            continue;
        }
        size_t taken = 0;
        if (c == '[') taken = tag(r, definition, p);
        if (c == '<') taken = link(r, definition, p);
        p += taken ? taken : text_byte(r, definition, p);
    }
    tell_terminal(r, {});
    return r.out;
}

std::string render_plain(std::string_view text) {
    Renderer r{RenderStyle::text, {}, {}, {}, true};
    for (size_t p = 0; p < text.size();) p += text_byte(r, text, p);
    return r.out;
}
