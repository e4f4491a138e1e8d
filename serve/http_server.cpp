// SPDX-License-Identifier: MIT
#include "http_server.h"

#include <cstring>
#include <map>
#include <memory>

#include <libsoup/soup.h>

#include "dict_server.h"
#include "http_api.h"
#include "media_file.h"
#include "page_fault.h"
#include "resident_pages.h"

// Made by glib-compile-resources from serve/web.
GResource* lexaloom_serve_get_resource();

struct HttpConnection {
    std::string address;
    gint64 deadline = 0;
    bool answering = false;
};

struct HttpServer {
    ServeState* state = nullptr;
    SoupServer* soup = nullptr;
    std::vector<GSocket*> listening;
    std::vector<std::string> bound;
    // libsoup accepts; a connection is counted at its first request's start.
    std::map<GSocket*, HttpConnection> connections;
    // Sockets of connections that are over, each with a reference of ours,
    // until libsoup is done with them (see let_go_of_sockets).
    std::vector<GSocket*> ended;
};

namespace {

// libsoup 3.2 (Debian 12's) keeps one reference too many to every socket it
// accepts: each connection would leave about 350 bytes behind for ever.
bool libsoup_keeps_sockets() {
    return soup_get_major_version() == 3 && soup_get_minor_version() <= 2;
}

// Holds on to the socket of a connection that is over, to let go of it
// (and of libsoup's reference too many) once libsoup is done with it.
void socket_ended(HttpServer* server, GSocket* socket) {
    if (libsoup_keeps_sockets()) server->ended.push_back(G_SOCKET(g_object_ref(socket)));
}

// The sockets libsoup is done with: closed, and held by this server and by
// libsoup's reference too many alone. A socket still held more is looked
// at again later.
void let_go_of_sockets(HttpServer& server) {
    std::erase_if(server.ended, [](GSocket* socket) {
        auto const held = static_cast<guint>(g_atomic_int_get(&G_OBJECT(socket)->ref_count));
        if (!g_socket_is_closed(socket) || held > 2) return false;
        if (held == 2) g_object_unref(socket);
        g_object_unref(socket);
        return true;
    });
}

gint64 seconds_from_now(unsigned s) {
    return g_get_monotonic_time() + gint64{s} * G_USEC_PER_SEC;
}

HttpConnection* connection_of(HttpServer* server, SoupServerMessage* msg) {
    auto const it = server->connections.find(soup_server_message_get_socket(msg));
    return it == server->connections.end() ? nullptr : &it->second;
}

void respond(SoupServerMessage* msg, int status, char const* type, std::string const& body) {
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Content-Security-Policy", content_security_policy);
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(h, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(h, "Cross-Origin-Resource-Policy", "same-origin");
    soup_message_headers_replace(h, "X-Frame-Options", "DENY");
    // One request a connection. libsoup 3.2 keeps a connection the client
    // closed after an answer open for ever (its descriptor, and its place
    // among the connections counted for that address): the server ends
    // each connection itself once the answer is sent. On loopback this
    // costs under a tenth of the requests a second.
    soup_message_headers_replace(h, "Connection", "close");
    soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

void respond_json(SoupServerMessage* msg, ApiAnswer const& a) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                 "no-store");
    respond(msg, a.status, "application/json; charset=utf-8", a.body);
}

// The page's own files, built into the program.
bool respond_page_file(SoupServerMessage* msg, char const* path) {
    struct PageFile {
        char const* path;
        char const* resource;
        char const* type;
    };
    static constexpr PageFile files[] = {
        {"/", "/org/lexaloom/serve/index.html", "text/html; charset=utf-8"},
        {"/app.js", "/org/lexaloom/serve/app.js", "text/javascript; charset=utf-8"},
        {"/app.css", "/org/lexaloom/serve/app.css", "text/css; charset=utf-8"},
        {"/favicon.svg", "/org/lexaloom/serve/favicon.svg", "image/svg+xml"},
    };
    for (PageFile const& f : files) {
        if (std::strcmp(path, f.path) != 0) continue;
        GBytes* bytes = g_resource_lookup_data(lexaloom_serve_get_resource(), f.resource,
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (!bytes) return false;
        gsize size = 0;
        auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
        respond(msg, 200, f.type, std::string(data, size));
        g_bytes_unref(bytes);
        return true;
    }
    return false;
}

void respond_media(ServeState const& s, SoupServerMessage* msg, std::string_view rest) {
    size_t const slash = rest.find('/');
    ServedDictionary const* d =
        slash == rest.npos ? nullptr : find_served(s.shelf, rest.substr(0, slash));
    if (!d) return respond_json(msg, api_error(404, "no such dictionary"));
    MediaFile file;
    switch (read_media(d->folder, rest.substr(slash + 1), file)) {
    case MediaResult::ok:
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control",
                                     "no-cache");
        return respond(msg, 200, file.content_type.c_str(), file.bytes);
    case MediaResult::not_found:
        return respond_json(msg, api_error(404, "no such file"));
    case MediaResult::refused:
        return respond_json(msg,
                            api_error(403, "not a file of this dictionary that may be served"));
    case MediaResult::too_large:
        return respond_json(msg, api_error(413, "the file is too large"));
    }
}

ApiAnswer api_answer(ServeState& s, std::string_view path, std::string_view query) {
    ApiQuery q;
    std::string problem;
    if (!read_api_query(query, s.http, q, problem)) return api_error(400, problem);
    if (path == "/api/dictionaries") return api_dictionaries(s);
    if (path == "/api/lookup") return api_lookup(s, q);
    if (path == "/api/prefix") return api_prefix(s, q);
    if (path == "/api/suggest") return api_suggest(s, q);
    return api_error(404, "no such endpoint");
}

void handle(SoupServer*, SoupServerMessage* msg, char const* path, GHashTable*, gpointer data) {
    auto* server = static_cast<HttpServer*>(data);
    ServeState& s = *server->state;
    char const* method = soup_server_message_get_method(msg);
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     "GET, HEAD");
        return respond_json(msg, api_error(405, "only GET and HEAD"));
    }
    std::string_view const p(path);
    if (p.starts_with("/media/")) {
        char* name = g_uri_unescape_string(path + 7, nullptr);
        if (!name) return respond_json(msg, api_error(400, "a bad file name"));
        respond_media(s, msg, name);
        g_free(name);
        return;
    }
    if (!p.starts_with("/api/")) {
        if (respond_page_file(msg, path)) return;
        return respond_json(msg, api_error(404, "no such page"));
    }
    char const* query = g_uri_get_query(soup_server_message_get_uri(msg));
    std::string const key = std::string(p) + "?" + (query ? query : "");
    if (CachedAnswer const* kept = cache_find(s.cache, key, s.shelf.generation))
        return respond_json(msg, {kept->status, kept->body});
    ApiAnswer a = api_answer(s, p, query ? query : "");
    // A dictionary cut short under this answer may have given it zeros
    // where the lost page was: it is not sent.
    if (mapped_page_lost()) a = api_error(500, "a dictionary was cut short while it was read");
    // A damaged dictionary fails every lookup that reads it: the shelf is
    // read again before the next request, so that it is dropped (or its
    // replacement taken) and the other dictionaries answer on.
    if (a.status == 500) (void)serve_rescan(s);
    bound_resident_pages(s.index_cache_dir);
    respond_json(msg, a);
    // Only whole answers are kept: a dictionary that failed now may be
    // whole again after the next scan.
    if (a.status < 500) cache_keep(s.cache, key, {a.status, a.body}, s.shelf.generation);
}

// Before a body is read: the request line and headers within their limits,
// no body at all (this server takes none).
void check_early(SoupServer*, SoupServerMessage* msg, char const*, GHashTable*, gpointer data) {
    auto* server = static_cast<HttpServer*>(data);
    HttpLimits const& limits = server->state->http;
    GUri* uri = soup_server_message_get_uri(msg);
    char const* path = g_uri_get_path(uri);
    char const* query = g_uri_get_query(uri);
    size_t const uri_size = std::strlen(path) + (query ? std::strlen(query) + 1 : 0);
    if (uri_size > limits.uri_bytes)
        return respond_json(msg, api_error(414, "the request's address is too long"));
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    size_t header_size = 0;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    char const *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value))
        header_size += std::strlen(name) + std::strlen(value) + 4;
    if (header_size > limits.header_bytes)
        return respond_json(msg, api_error(431, "the request's headers are too large"));
    if (soup_message_headers_get_content_length(h) > 0 ||
        soup_message_headers_get_encoding(h) == SOUP_ENCODING_CHUNKED)
        respond_json(msg, api_error(413, "this server takes no request body"));
}

// The connection on `socket` is over: it leaves the count. Every
// connection carries one request (see respond), so this is when that
// request's answer was sent or given up, or when the connection went
// before a request came whole. Only the first of these counts.
void connection_over(HttpServer* server, GSocket* socket) {
    auto const it = server->connections.find(socket);
    if (it == server->connections.end()) return;
    if (it->second.answering) --server->state->answers_in_flight;
    release_connection(*server->state, it->second.address);
    server->connections.erase(it);
    socket_ended(server, socket);
}

struct Counted {
    HttpServer* server;
    GSocket* socket; // the message may have let go of it when it is disconnected
};

void message_disconnected(SoupServerMessage*, gpointer data) {
    auto const* c = static_cast<Counted const*>(data);
    connection_over(c->server, c->socket);
}

void forget_counted(gpointer data, GClosure*) {
    delete static_cast<Counted*>(data);
}

// libsoup waits for a request on a new connection: it is counted (or shut
// when a limit is reached), and the whole request must come in time.
void request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* server = static_cast<HttpServer*>(data);
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    gint64 const deadline = seconds_from_now(server->state->connections.request_seconds);
    if (HttpConnection* c = connection_of(server, msg)) {
        c->deadline = deadline;
        return;
    }
    std::string address = peer_address(soup_server_message_get_remote_address(msg));
    if (!admit_connection(*server->state, address)) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        socket_ended(server, socket);
        return;
    }
    server->connections[socket] = {std::move(address), deadline, false};
    g_signal_connect_data(msg, "disconnected", G_CALLBACK(message_disconnected),
                          new Counted{server, socket}, forget_counted, GConnectFlags{});
}

void request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* server = static_cast<HttpServer*>(data);
    HttpConnection* c = connection_of(server, msg);
    if (!c) return;
    ++server->state->answers_in_flight;
    c->answering = true;
    c->deadline = seconds_from_now(server->state->connections.request_seconds);
}

void request_done(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* server = static_cast<HttpServer*>(data);
    HttpConnection* c = connection_of(server, msg);
    if (!c) return;
    if (c->answering) {
        c->answering = false;
        --server->state->answers_in_flight;
    }
    connection_over(server, soup_server_message_get_socket(msg));
}

} // namespace

HttpServer* http_server_start(ServeState& state, std::vector<std::string> const& addresses,
                              std::string& error) {
    auto server = std::make_unique<HttpServer>();
    server->state = &state;
    server->soup = soup_server_new("server-header", "lexaloom-serve", nullptr);
    soup_server_add_early_handler(server->soup, nullptr, check_early, server.get(), nullptr);
    soup_server_add_handler(server->soup, nullptr, handle, server.get(), nullptr);
    g_signal_connect(server->soup, "request-started", G_CALLBACK(request_started), server.get());
    g_signal_connect(server->soup, "request-read", G_CALLBACK(request_read), server.get());
    g_signal_connect(server->soup, "request-finished", G_CALLBACK(request_done), server.get());
    g_signal_connect(server->soup, "request-aborted", G_CALLBACK(request_done), server.get());
    for (std::string const& text : addresses) {
        GSocketAddress* address = parse_listen_address(text);
        if (!address) {
            error = "not an address and port: " + text;
            http_server_free(server.release());
            return nullptr;
        }
        GError* e = nullptr;
        GSocket* socket = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, &e);
        if (socket) {
            server->listening.push_back(socket);
            g_socket_set_listen_backlog(socket, 1024);
        }
        bool const ok = socket && g_socket_bind(socket, address, TRUE, &e) &&
                        g_socket_listen(socket, &e) &&
                        soup_server_listen_socket(server->soup, socket,
                                                  static_cast<SoupServerListenOptions>(0), &e);
        g_object_unref(address);
        if (!ok) {
            error = text + ": " + e->message;
            g_error_free(e);
            http_server_free(server.release());
            return nullptr;
        }
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        server->bound.push_back(
            std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound))));
        g_object_unref(bound);
    }
    return server.release();
}

std::vector<std::string> http_server_bound(HttpServer const& server) {
    return server.bound;
}

void http_server_sweep(HttpServer& server) {
    let_go_of_sockets(server);
    gint64 const now = g_get_monotonic_time();
    for (auto& [socket, c] : server.connections)
        if (now > c.deadline) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

bool http_server_finish(HttpServer& server) {
    // New connections are refused as they start (admit_connection).
    for (auto& [socket, c] : server.connections)
        if (!c.answering) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    return server.state->answers_in_flight == 0;
}

void http_server_free(HttpServer* server) {
    if (!server) return;
    if (server->soup) {
        soup_server_disconnect(server->soup);
        g_object_unref(server->soup);
    }
    for (GSocket* socket : server->listening) g_object_unref(socket);
    for (GSocket* socket : server->ended) g_object_unref(socket);
    delete server;
}
