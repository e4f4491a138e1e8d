// SPDX-License-Identifier: MIT
// The answers of the DICT server (RFC 2229) to one command, as the bytes to
// send: status lines, text blocks in UTF-8 with CRLF line ends, every line
// starting with a dot doubled, no line longer than the RFC's 1024
// characters, and a lone dot after each block. Nothing here reads from or
// writes to a socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dict_command.h"
#include "served_shelf.h"

struct DictLimits {
    size_t definitions = 100;              // in one DEFINE answer
    size_t matches = 1000;                 // in one MATCH answer
    size_t answer_bytes = size_t{4} << 20; // of the text of one answer
    int64_t match_ms = 2000;               // a MATCH stops after this, with what it found
};

struct DictSession {
    bool mime = false;  // OPTION MIME: a header before each definition
    std::string client; // as CLIENT gave it, for nothing but STATUS
    uint64_t commands = 0;
};

// The first line a client reads after connecting.
std::string dict_banner(uint64_t connection_number);

struct ServeState;

// The answer to `command` from the server's shelf, within its DICT limits;
// `quit` is set when the connection should close after it is sent. DEFINE
// answers through the shelf's index, tier by tier; MATCH with the prefix
// strategy too (its search keys: accents and letter variants aside).
std::string dict_answer(ServeState& s, DictSession& session, DictCommand const& command,
                        bool& quit);

// `text` as a DICT text block: UTF-8 (bytes that are not as U+FFFD),
// CRLF line ends, dots doubled at the start of lines, lines longer than
// 1000 bytes broken at a character boundary, and the closing dot line.
void append_text_block(std::string& out, std::string_view text);
