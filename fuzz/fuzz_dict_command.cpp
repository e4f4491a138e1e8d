// SPDX-License-Identifier: MIT
// The DICT command reader on any line: it never crashes; the words it reads
// quote back into a line that reads as the same words; no word holds a
// control character but tab; a line with one is refused; a known command
// has the parameters it takes; and the answer (on an empty shelf) is lines
// that each end in CRLF and start with a three-digit status.
#include <string>
#include <string_view>
#include <vector>

#include "dict_command.h"
#include "dict_protocol.h"
#include "fuzz_check.h"
#include "serve_state.h"

namespace {

bool has_control(std::string_view s) {
    for (char c : s) {
        auto const b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7f) return true;
    }
    return false;
}

size_t arity(DictVerb v) {
    switch (v) {
    case DictVerb::define:
        return 2;
    case DictVerb::match:
        return 3;
    case DictVerb::show_info:
    case DictVerb::client:
        return 1;
    default:
        return 0;
    }
}

void check_answer_lines(std::string_view answer) {
    FUZZ_CHECK(answer.size() >= 5 && answer.ends_with("\r\n"));
    FUZZ_CHECK(answer[0] >= '1' && answer[0] <= '5');
    FUZZ_CHECK(answer[1] >= '0' && answer[1] <= '9' && answer[2] >= '0' && answer[2] <= '9');
    FUZZ_CHECK(answer[3] == ' ');
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\r') FUZZ_CHECK(i + 1 < answer.size() && answer[i + 1] == '\n');
        if (answer[i] == '\n') FUZZ_CHECK(i > 0 && answer[i - 1] == '\r');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view const line(reinterpret_cast<char const*>(data), size);
    std::vector<std::string> words;
    bool const read = split_dict_words(line, words);
    if (has_control(line)) FUZZ_CHECK(!read);
    if (read) {
        FUZZ_CHECK(words.size() <= size / 2 + 1);
        std::string again;
        for (std::string const& w : words) {
            FUZZ_CHECK(!has_control(w));
            again += quote_dict_word(w) + " ";
        }
        std::vector<std::string> back;
        FUZZ_CHECK(split_dict_words(again, back));
        FUZZ_CHECK(back == words);
    }
    DictCommand const command = parse_dict_command(line);
    FUZZ_CHECK(read || command.verb == DictVerb::syntax_error);
    if (command.verb != DictVerb::unknown && command.verb != DictVerb::bad_params &&
        command.verb != DictVerb::syntax_error)
        FUZZ_CHECK(command.params.size() == arity(command.verb));
    ServeState state; // an empty shelf: every command is answered all the same
    DictSession session;
    bool quit = false;
    std::string const answer = dict_answer(state, session, command, quit);
    check_answer_lines(answer);
    FUZZ_CHECK(quit == (command.verb == DictVerb::quit));
    return 0;
}
