// SPDX-License-Identifier: MIT
// The DICT protocol over TCP on GIO's socket service, on the thread's main
// loop: one command read at a time, answered in full before the next is
// read. A command line longer than the RFC allows is refused and skipped;
// a client that does not finish a command within the request time after
// its last answer, or stays idle longer than the idle time, or does not
// take its answer within the request time, is disconnected.
#pragma once

#include <string>
#include <vector>

#include <gio/gio.h>

#include "serve_state.h"

struct DictServer;

// Listens on each "ADDR:PORT" of `addresses` (port 0 for any free port);
// null with `error` set when one cannot be listened on. `state` outlives
// the server.
DictServer* dict_server_start(ServeState& state, std::vector<std::string> const& addresses,
                              std::string& error);

// The ports listened on, in the order of the addresses.
std::vector<std::string> dict_server_bound(DictServer const& server);

// Stops accepting; idle connections are closed and the others after the
// answer they are sending. True once none is left.
bool dict_server_finish(DictServer& server);

// Closes the connections whose time is up (called once a second).
void dict_server_sweep(DictServer& server);

void dict_server_free(DictServer* server);

// "ADDR:PORT" (an IPv6 address in brackets) as a socket address; null
// when it does not read as one.
GSocketAddress* parse_listen_address(std::string const& text);
