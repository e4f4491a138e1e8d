// SPDX-License-Identifier: MIT
// What every stage of the programs reports: how it went, the file it
// concerns and, when it did not go well, why. Only app/ turns a status into
// a message and an exit status; the stages never print a failure.
#pragma once

#include <string>

enum class StatusCode {
    ok,
    source_missing, // the source file does not exist (said as "file not exist!")
    failed,         // the run cannot go on: `message` says what and why
    unreadable,     // a dictionary file cannot be read (the reader)
    damaged,        // a dictionary file is not what the format allows (the reader)
    stale,          // a table of record positions does not describe the index it
                    // was read through: build it anew from the index and ask again
};

// The file a status concerns.
enum class Part { none, source, index, data, words, info };

struct Status {
    StatusCode code = StatusCode::ok;
    Part part = Part::none;
    // When not ok: what went wrong. When ok: lines to say although all went
    // well (a warning), usually none.
    std::string message = {};
};

inline bool status_ok(Status const& s) {
    return s.code == StatusCode::ok;
}
