// SPDX-License-Identifier: MIT
#include "json_text.h"

#include <glib.h>

namespace {
constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD

void append_escaped(std::string& out, char c) {
    constexpr char hex[] = "0123456789abcdef";
    auto const b = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        break;
    }
    if (b < 0x20) {
        out += "\\u00";
        out += hex[b >> 4];
        out += hex[b & 0xF];
        return;
    }
    out += c;
}
} // namespace

void append_json_string(std::string& out, std::string_view bytes) {
    out += '"';
    while (!bytes.empty()) {
        char const* valid_end = nullptr;
        g_utf8_validate_len(bytes.data(), bytes.size(), &valid_end);
        size_t const valid = static_cast<size_t>(valid_end - bytes.data());
        for (char const c : bytes.substr(0, valid)) append_escaped(out, c);
        bytes.remove_prefix(valid);
        if (bytes.empty()) break;
        // A zero byte is valid UTF-8, but ends GLib's check.
        out += bytes[0] == '\0' ? std::string_view("\\u0000") : replacement;
        bytes.remove_prefix(1);
    }
    out += '"';
}
