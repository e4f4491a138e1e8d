// SPDX-License-Identifier: MIT
// One server run: the shelf opened, both protocols listening, on one GLib
// main loop until SIGTERM or SIGINT. Twice a second the shelf is checked
// for dictionaries added, removed or replaced, and connections whose time
// is up are shut; SIGHUP checks at once. A stop signal ends listening at
// once, lets the answers in flight finish (ten seconds at most), and the
// run returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serve_state.h"

struct ServeOptions {
    std::string shelf_dir;
    ShelfOptions shelf;                   // of the index: its cache, the order of dictionaries
    std::vector<std::string> http_listen; // "ADDR:PORT"
    std::vector<std::string> dict_listen; // empty: no DICT server
    ConnectionLimits connections;
    HttpLimits http;
    DictLimits dict;
    size_t cache_bytes = size_t{16} << 20; // answers of the API kept; 0 for none
};

struct ServeNotices {
    // Once listening: the ports bound, in the order of the addresses.
    std::function<void(std::vector<std::string> const& http_ports,
                       std::vector<std::string> const& dict_ports, size_t dictionaries)>
        ready;
    // A line about the shelf (a dictionary that cannot be opened, a rescan).
    std::function<void(std::string const&)> note;
};

[[nodiscard]] Status serve_run(ServeOptions const& options, ServeNotices const& notices);
