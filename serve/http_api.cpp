// SPDX-License-Identifier: MIT
#include "http_api.h"

#include <algorithm>

#include <glib.h>

#include "dict_suggest.h"
#include "json_text.h"
#include "markup_render.h"
#include "shelf_query.h"

namespace {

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

std::vector<std::string> split(std::string_view text, char by) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t const end = text.find(by);
        if (end) out.emplace_back(text.substr(0, end));
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
    }
    return out;
}

// The dictionaries a query names, all when it names none; false when a
// name is not on the shelf.
bool chosen(ServeState const& s, ApiQuery const& q, std::vector<ServedDictionary const*>& out,
            std::string& unknown) {
    for (auto const& d : s.shelf.dicts)
        if (q.dicts.empty() ||
            std::find(q.dicts.begin(), q.dicts.end(), d->short_name) != q.dicts.end())
            out.push_back(d.get());
    for (std::string const& name : q.dicts) {
        if (!find_served(s.shelf, name)) {
            unknown = name;
            return false;
        }
    }
    return true;
}

void field(std::string& out, char const* name, std::string_view value) {
    out += '"';
    out += name;
    out += "\":";
    append_json_string(out, value);
}

} // namespace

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
        bool& seen = key == "q" ? out.has_q : key == "dict" ? seen_dict : seen_limit;
        if ((key != "q" && key != "dict" && key != "limit") || seen) {
            problem = key == "q" || key == "dict" || key == "limit"
                          ? "the parameter " + key + " is given twice"
                          : "unknown parameter";
            return false;
        }
        seen = true;
        if (key == "q") {
            if (static_cast<size_t>(g_utf8_strlen(
                    value.data(), static_cast<gssize>(value.size()))) > limits.query_chars) {
                problem = "q is longer than " + std::to_string(limits.query_chars) + " characters";
                return false;
            }
            out.q = value;
        } else if (key == "dict") {
            out.dicts = split(value, ',');
        } else {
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

ApiAnswer api_error(int status, std::string_view message) {
    std::string body = "{";
    field(body, "error", message);
    return {status, body + "}\n"};
}

bool answer_definition(ServedDictionary const& d, Hit const& h, size_t most, std::string& out) {
    HtmlLinks links;
    links.word_base = "/?q=";
    links.media_base = "/media/";
    append_url_encoded(links.media_base, d.short_name);
    links.media_base += '/';
    MarkupRender r;
    render_begin(r, RenderStyle::html, h.headword, links);
    std::string html = "<div class=\"card\">", html_json, stored_json;
    JsonText hj, sj;
    json_begin(hj, html_json);
    json_begin(sj, stored_json);
    size_t read = 0;
    Status const s = read_hit(d, h, [&](std::string_view piece) {
        piece = piece.substr(0, most - std::min(most, read));
        read += piece.size();
        render_piece(r, piece, html);
        json_piece(hj, html, html_json);
        html.clear();
        json_piece(sj, piece, stored_json);
        return read < most;
    });
    if (!status_ok(s)) return false;
    render_end(r, html);
    html += "</div>";
    json_piece(hj, html, html_json);
    json_end(hj, html_json);
    json_end(sj, stored_json);
    out += "\"html\":" + html_json + ",\"definition\":" + stored_json;
    return true;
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

ApiAnswer api_lookup(ServeState const& s, ApiQuery const& q) {
    if (!q.has_q || q.q.empty()) return api_error(400, "q (the word) is missing");
    std::vector<ServedDictionary const*> dicts;
    std::string unknown;
    if (!chosen(s, q, dicts, unknown)) return api_error(400, "no dictionary is called " + unknown);
    size_t const most = std::min(q.limit ? q.limit : s.http.entries, s.http.entries);
    std::string body = "{";
    field(body, "query", q.q);
    body += ",\"answers\":[";
    size_t count = 0;
    std::vector<Suggestion> near;
    for (ServedDictionary const* d : dicts) {
        std::vector<Hit> hits;
        if (find_entries(*d, q.q, false, most - count, hits).code != StatusCode::ok) continue;
        for (Hit const& h : hits) {
            if (body.size() > s.http.answer_bytes) break;
            std::string definition;
            if (!answer_definition(*d, h, s.http.answer_bytes - body.size(), definition)) continue;
            body += count++ ? ",\n{" : "\n{";
            field(body, "dict", d->short_name);
            body += ',';
            field(body, "book", d->book);
            body += ',';
            field(body, "headword", h.headword);
            body += ',';
            field(body, "tier", tier_name(h.tier));
            body += ',';
            body += definition + '}';
        }
        if (count >= most || body.size() > s.http.answer_bytes) break;
    }
    body += "],\"suggestions\":[";
    if (count == 0) {
        for (ServedDictionary const* d : dicts) {
            std::vector<Suggestion> found;
            if (suggest(d->view(), d->table(), q.q, found).code == StatusCode::ok)
                merge_suggestions(near, found);
        }
        for (size_t i = 0; i < near.size(); ++i) {
            if (i) body += ',';
            append_json_string(body, near[i].headword);
        }
    }
    return {200, body + "]}\n"};
}

ApiAnswer api_prefix(ServeState const& s, ApiQuery const& q) {
    if (!q.has_q) return api_error(400, "q (the start of a headword) is missing");
    std::vector<ServedDictionary const*> dicts;
    std::string unknown;
    if (!chosen(s, q, dicts, unknown)) return api_error(400, "no dictionary is called " + unknown);
    size_t const most = std::min(q.limit ? q.limit : s.http.prefixes, s.http.prefixes);
    std::vector<std::string> all;
    if (!q.q.empty()) {
        for (ServedDictionary const* d : dicts) {
            std::vector<std::string> found;
            if (find_prefix(*d, q.q, most, found).code != StatusCode::ok) continue;
            all.insert(all.end(), found.begin(), found.end());
        }
    }
    // The nearest in the shelf's order: lower-case forms first, each once.
    std::sort(all.begin(), all.end(), [](std::string const& a, std::string const& b) {
        int const c = compare_lower_forms(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > most) all.resize(most);
    std::string body = "{";
    field(body, "query", q.q);
    body += ",\"headwords\":[";
    for (size_t i = 0; i < all.size(); ++i) {
        if (i) body += ',';
        append_json_string(body, all[i]);
    }
    return {200, body + "]}\n"};
}

ApiAnswer api_suggest(ServeState const& s, ApiQuery const& q) {
    if (!q.has_q || q.q.empty()) return api_error(400, "q (the word) is missing");
    std::vector<ServedDictionary const*> dicts;
    std::string unknown;
    if (!chosen(s, q, dicts, unknown)) return api_error(400, "no dictionary is called " + unknown);
    std::vector<Suggestion> near;
    for (ServedDictionary const* d : dicts) {
        std::vector<Suggestion> found;
        if (suggest(d->view(), d->table(), q.q, found).code == StatusCode::ok)
            merge_suggestions(near, found);
    }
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
