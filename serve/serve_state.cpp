// SPDX-License-Identifier: MIT
#include "serve_state.h"

#include <gio/gio.h>

bool admit_connection(ServeState& s, std::string const& address) {
    if (s.finishing || s.open_connections >= s.connections.total) return false;
    size_t& mine = s.by_address[address];
    if (mine >= s.connections.per_address) return false;
    ++mine;
    ++s.open_connections;
    return true;
}

void release_connection(ServeState& s, std::string const& address) {
    auto const it = s.by_address.find(address);
    if (it != s.by_address.end() && --it->second == 0) s.by_address.erase(it);
    --s.open_connections;
}

std::string peer_address(GSocketAddress* address) {
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
    GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address));
    gchar* text = g_inet_address_to_string(inet);
    std::string out(text);
    g_free(text);
    return out;
}
