// SPDX-License-Identifier: MIT
#include "http_api.h"

#include <algorithm>

#include <glib.h>

#include "dict_suggest.h"
#include "json_text.h"
#include "markup_render.h"
#include "shelf_query.h"

namespace {

// The '+' replacement runs before unescaping, so "a+b%2Bc" becomes "a b+c". `ok` is false when
// `g_uri_unescape_string` returns null, as it does for a malformed escape such as "%G1".
std::string unescape_component(std::string_view part, bool& ok) {
    std::string text(part);
    // A '+' is a space in a form's query; "%2B" is the plus sign.
    std::replace(text.begin(), text.end(), '+', ' ');
    char* plain = g_uri_unescape_string(text.c_str(), nullptr);
    ok = plain != nullptr;
    std::string out = plain ? plain : "";
    g_free(plain);
    return out;
}

// Empty pieces are dropped: "a,,b," gives {"a","b"}, and a leading separator is skipped because
// `end` is 0.
std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t const end = text.find(by);
        if (end) out.emplace_back(text.substr(0, end));
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
    }
    return out;
}

bool chosen(ServeState const& s, ApiQuery const& q, BookFilter& out, std::string& unknown) {
    return choose_books(s, q.dicts, out, unknown);
}

// Used for statuses other than `failed`: an unreadable dictionary is a server fault, not a bad
// request.
ApiAnswer damaged(Status const& status) {
    return api_error(500, "a dictionary cannot be read: " + status.message);
}

// Writes "name":"value" with the value JSON-escaped. The name is copied raw, so it must need no
// escaping.
void field(std::string& out, char const* name, std::string_view value) {
    out += '"';
    out += name;
    out += "\":";
    append_json_string(out, value);
}

} // namespace

// Each of q, dict and limit may appear at most once; any other key is refused. A pair without '='
// has an empty value. On the first problem it returns false with `problem` set, leaving `out`
// partly filled.
bool read_api_query(std::string_view query, HttpLimits const& limits, ApiQuery& out,
                    std::string& problem) {
    bool seen_dict = false, seen_limit = false;
    for (std::string const& pair : split(query, '&')) {
        size_t const eq = pair.find('=');
        std::string const key = pair.substr(0, eq);
        bool ok = true;
        std::string const value =
            eq == std::string::npos ? std::string() : unescape_component(pair.substr(eq + 1), ok);
        if (!ok || !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
            problem = "the parameter " + key + " is not valid UTF-8 text";
            return false;
        }
        // For an unknown key this binds `seen_limit`, but the next check refuses such a key before
        // the flag is set.
        bool& seen = key == "q" ? out.has_q : key == "dict" ? seen_dict : seen_limit;
        if ((key != "q" && key != "dict" && key != "limit") || seen) {
            problem = key == "q" || key == "dict" || key == "limit"
                          ? "the parameter " + key + " is given twice"
                          : "unknown parameter";
            return false;
        }
        seen = true;
        if (key == "q") {
            // The limit counts UTF-8 characters, not bytes.
            if (static_cast<size_t>(g_utf8_strlen(
                    value.data(), static_cast<gssize>(value.size()))) > limits.query_chars) {
                problem = "q is longer than " + std::to_string(limits.query_chars) + " characters";
                return false;
            }
            out.q = value;
        } else if (key == "dict") {
            // "dict=a,,b" gives {"a","b"}, and "dict=" gives an empty list.
            out.dicts = split(value, ',');
        } else {
            // At most four digits keeps `stoul` from throwing and the value under 10000; "0" and
            // "0000" are rejected.
            if (value.empty() || value.size() > 4 ||
                value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(value) == 0) {
                problem = "limit must be a number from 1 to 9999";
                return false;
            }
            out.limit = std::stoul(value);
        }
    }
    return true;
}

// `api_error(400, "x")` gives the body {"error":"x"} followed by a newline.
ApiAnswer api_error(int status, std::string_view message) {
    std::string body = "{";
    field(body, "error", message);
    return {status, body + "}\n"};
}

// Streams the definition once into two JSON strings at the same time: the rendered HTML card and
// the stored text. Reading stops after `most` bytes of stored text. Media links point under
// "/media/<encoded name>/".
Status answer_definition(ShelfIndex const& index, ShelfAnswer const& a, std::string_view name,
                         size_t most, std::string& out) {
    HtmlLinks links;
    links.word_base = "/?q=";
    links.media_base = "/media/";
    append_url_encoded(links.media_base, name);
    links.media_base += '/';
    MarkupRender r;
    render_begin(r, RenderStyle::html, a.headword, links);
    std::string html = "<div class=\"card\">", html_json, stored_json;
    JsonText hj, sj;
    json_begin(hj, html_json);
    json_begin(sj, stored_json);
    size_t read = 0;
    Status const s = shelf_definition(index, a, [&](std::string_view piece) {
        // The piece is cut to the bytes left. With `most` 100 and `read` 90, a 30-byte piece keeps
        // 10, and returning false ends the reading. The `min` keeps the subtraction from wrapping.
        piece = piece.substr(0, most - std::min(most, read));
        read += piece.size();
        render_piece(r, piece, html);
        json_piece(hj, html, html_json);
        // Cleared after each piece, so only the newly rendered HTML is escaped into `html_json`.
        html.clear();
        json_piece(sj, piece, stored_json);
        return read < most;
    });
    if (!status_ok(s)) return s;
    render_end(r, html);
    html += "</div>";
    json_piece(hj, html, html_json);
    json_end(hj, html_json);
    json_end(sj, stored_json);
    out += "\"html\":" + html_json + ",\"definition\":" + stored_json;
    return {};
}

ApiAnswer api_dictionaries(ServeState const& s) {
    std::string body = "{\"dictionaries\":[";
    bool first = true;
    for (auto const& d : s.shelf.dicts) {
        body += first ? "\n{" : ",\n{";
        first = false;
        field(body, "name", d->short_name);
        body += ',';
        field(body, "book", d->book);
        body += ",\"entries\":" + std::to_string(d->table().count) + "}";
    }
    return {200, body + "]}\n"};
}

ApiAnswer api_lookup(ServeState& s, ApiQuery const& q) {
    if (!q.has_q || q.q.empty()) return api_error(400, "q (the word) is missing");
    BookFilter only;
    std::string unknown;
    if (!chosen(s, q, only, unknown)) return api_error(400, "no dictionary is called " + unknown);
    // A limit of 0 means the default. Any limit is capped at `s.http.entries`: with entries 20, a
    // limit of 50 gives 20 and a limit of 5 gives 5.
    size_t const most = std::min(q.limit ? q.limit : s.http.entries, s.http.entries);
    ShelfAnswers found;
    if (Status const r = look_up_in(s.index, q.q, only, true, found); !status_ok(r))
        return r.code == StatusCode::failed ? api_error(400, r.message) : damaged(r);
    std::string body = "{";
    field(body, "query", q.q);
    // The tier the answers come from, so that a page can say it was not
    // the word asked for; null when nothing answers.
    body += ",\"tier\":";
    if (found.entries.empty())
        body += "null";
    else
        append_json_string(body, tier_name(found.entries[0].tier));
    body += ",\"answers\":[";
    size_t count = 0;
    for (ShelfAnswer const& a : found.entries) {
        // The body size is checked before each answer, and the definition gets only the bytes
        // still left. The check also keeps the subtraction below from wrapping.
        if (count >= most || body.size() > s.http.answer_bytes) break;
        std::string const& name = index_short_name(s, a.book);
        std::string definition;
        if (Status const r =
                answer_definition(s.index, a, name, s.http.answer_bytes - body.size(), definition);
            !status_ok(r))
            return damaged(r);
        body += count++ ? ",\n{" : "\n{";
        field(body, "dict", name);
        body += ',';
        field(body, "book", s.index.books[a.book].book);
        body += ',';
        field(body, "headword", a.headword);
        body += ',';
        field(body, "tier", tier_name(a.tier));
        if (!a.via.empty()) {
            body += ',';
            field(body, "via", a.via);
        }
        body += ',' + definition + '}';
    }
    body += "],\"suggestions\":[";
    for (size_t i = 0; i < found.suggestions.size(); ++i) {
        if (i) body += ',';
        append_json_string(body, found.suggestions[i].headword);
    }
    return {200, body + "]}\n"};
}

ApiAnswer api_prefix(ServeState& s, ApiQuery const& q) {
    if (!q.has_q) return api_error(400, "q (the start of a headword) is missing");
    BookFilter only;
    std::string unknown;
    if (!chosen(s, q, only, unknown)) return api_error(400, "no dictionary is called " + unknown);
    // Limit handling is the same as in `api_lookup`, capped here at `s.http.prefixes`.
    size_t const most = std::min(q.limit ? q.limit : s.http.prefixes, s.http.prefixes);
    std::vector<ShelfHeadword> found;
    // Each headword once per book: that many are enough for `most` distinct.
    size_t const enough = most * std::max<size_t>(1, s.index.books.size());
    // An empty q still answers 200, with no headwords.
    if (!q.q.empty())
        if (Status const r = prefix_in(s.index, q.q, only, enough, found, most); !status_ok(r))
            return r.code == StatusCode::failed ? api_error(400, r.message) : damaged(r);
    // Views into `found`, which outlives `all`. The linear duplicate search is bounded by `most`.
    std::vector<std::string_view> all;
    for (ShelfHeadword const& h : found) {
        if (all.size() >= most) break;
        if (std::find(all.begin(), all.end(), h.headword) == all.end()) all.push_back(h.headword);
    }
    std::string body = "{";
    field(body, "query", q.q);
    body += ",\"headwords\":[";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) body += ',';
        append_json_string(body, all[i]);
    }
    return {200, body + "]}\n"};
}

ApiAnswer api_suggest(ServeState& s, ApiQuery const& q) {
    if (!q.has_q || q.q.empty()) return api_error(400, "q (the word) is missing");
    BookFilter only;
    std::string unknown;
    if (!chosen(s, q, only, unknown)) return api_error(400, "no dictionary is called " + unknown);
    // The nearest headwords of the whole shelf, whichever books are chosen.
    std::vector<ShelfSuggestion> near;
    // A limit is capped at 50; when none is given, `shelf_suggestions` is used. The chosen books
    // are still checked above, so an unknown name gives 400.
    if (Status const r = shelf_suggest(
            s.index, q.q, q.limit ? std::min<size_t>(q.limit, 50) : shelf_suggestions, near);
        !status_ok(r))
        return r.code == StatusCode::failed ? api_error(400, r.message) : damaged(r);
    std::string body = "{";
    field(body, "query", q.q);
    body += ",\"suggestions\":[";
    for (size_t i = 0; i < near.size(); ++i) {
        body += i ? ",{" : "{";
        field(body, "headword", near[i].headword);
        body += ",\"edits\":" + std::to_string(near[i].edits) + "}";
    }
    return {200, body + "]}\n"};
}
