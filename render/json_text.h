// SPDX-License-Identifier: MIT
// Text as a JSON string, for lexaloom-dump --json and a server's answers.
// Valid UTF-8 stays as it is, but for what JSON must escape and for the
// characters a terminal would obey or that reorder text (controls C0 and
// C1, DEL, bidirectional controls, line and paragraph separators), which are
// written as \uXXXX: the string decodes to the same text, and printing the
// JSON as it is cannot drive a terminal. Each byte that is not part of valid
// UTF-8 becomes U+FFFD, so any bytes give valid JSON.
//
//     std::string out;
//     JsonText j;
//     json_begin(j, out);
//     json_piece(j, piece, out);   // for each piece, cut anywhere
//     json_end(j, out);
#pragma once

#include <string>
#include <string_view>

struct JsonText {
    std::string carry; // the start of a character the last piece cut (at most 3 bytes)
};

void json_begin(JsonText& j, std::string& out);
void json_piece(JsonText& j, std::string_view bytes, std::string& out);
void json_end(JsonText& j, std::string& out);

// Appends `bytes` to `out` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view bytes);
