// SPDX-License-Identifier: MIT
// The signals that stop a run from outside (Ctrl-C, a closed terminal, kill,
// a closed pipe), each with the words that say so: the one list of them,
// for the converter's handlers.
#pragma once

#include <csignal>

struct StopSignal {
    int signal;
    char const* what;
};

inline constexpr StopSignal stop_signals[] = {
    {SIGINT, "interrupted (SIGINT)"},   {SIGTERM, "terminated (SIGTERM)"},
    {SIGHUP, "hung up (SIGHUP)"},       {SIGQUIT, "quit (SIGQUIT)"},
    {SIGPIPE, "broken pipe (SIGPIPE)"},
};
