// SPDX-License-Identifier: MIT
// The HTTP side: libsoup parses and writes HTTP; this server accepts the
// connections itself (so that it can count them by address and in all)
// and hands each to libsoup. It serves the page, the JSON API and media,
// GET and HEAD only, every response with a Content-Security-Policy that
// forbids inline script and other origins, and with nosniff. A request
// must arrive whole within the request time after the connection opens or
// its last answer; a connection that does not is shut.
#pragma once

#include <string>
#include <vector>

#include "serve_state.h"

struct HttpServer;

// Listens on each "ADDR:PORT" of `addresses`; null with `error` set when
// one cannot be listened on.
HttpServer* http_server_start(ServeState& state, std::vector<std::string> const& addresses,
                              std::string& error);

std::vector<std::string> http_server_bound(HttpServer const& server);

// Stops accepting and shuts idle connections; true once no answer is
// being sent.
bool http_server_finish(HttpServer& server);

// Shuts the connections whose time is up (called once a second).
void http_server_sweep(HttpServer& server);

void http_server_free(HttpServer* server);

// The headers every response carries.
inline constexpr char const* content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
