// SPDX-License-Identifier: MIT
#include "dict_server.h"

#include <list>
#include <memory>

#include "page_fault.h"
#include "resident_pages.h"

// One per accepted client, owned by `server->connections`. At most one read or one write is
// pending at a time. Both completion callbacks get this raw pointer, so it has to live until
// `drop` removes it.
struct DictConnection {
    DictServer* server = nullptr;
    GSocketConnection* connection = nullptr;
    GCancellable* cancel = nullptr;
    std::string address;
    DictSession session;
    std::string pending;   // bytes read and not yet a whole line
    bool skipping = false; // inside a line too long to take, until its end
    std::string out;       // the answer being sent
    bool writing = false;  // `out` is being sent
    bool closing = false;  // close once nothing is pending
    gint64 deadline = 0;   // monotonic microseconds
    // Where each asynchronous read lands. Only one read is pending at a time, so this one buffer
    // is enough.
    char buffer[4096];
};

// `bound` holds the listening ports as text, in the order the addresses were given. `connections`
// owns each DictConnection, and removing one from the list leaves pointers to the others valid.
struct DictServer {
    ServeState* state = nullptr;
    GSocketService* service = nullptr;
    std::vector<std::string> bound;
    std::list<std::unique_ptr<DictConnection>> connections;
};

namespace {

// Declared ahead because `written`, `got_bytes`, `read_more` and `drop` call one another in a
// cycle.
void read_more(DictConnection* c);
void drop(DictConnection* c);

// `gint64{s}` widens before the multiply. For example, s = 30 gives now plus 30,000,000
// microseconds, with no unsigned wraparound.
gint64 seconds_from_now(unsigned s) {
    return g_get_monotonic_time() + gint64{s} * G_USEC_PER_SEC;
}

// Completion of `send`, whatever its outcome. It drops the connection on a failed write, after a
// QUIT, or while the server is finishing. Otherwise it rearms the idle deadline and calls
// `read_more`, which first answers any whole lines already in `pending` before touching the
// socket.
void written(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<DictConnection*>(data);
    gboolean const ok =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    c->writing = false;
    c->out.clear();
    if (!ok || c->closing || c->server->state->finishing) return drop(c);
    c->deadline = seconds_from_now(c->server->state->connections.idle_seconds);
    read_more(c);
}

// `c->out` must stay untouched until `written` runs, because the write reads straight from its
// buffer. The request deadline lets `dict_server_sweep` cancel a write that the client does not
// take in time.
void send(DictConnection* c) {
    c->writing = true;
    c->deadline = seconds_from_now(c->server->state->connections.request_seconds);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection));
    g_output_stream_write_all_async(out, c->out.data(), c->out.size(), G_PRIORITY_DEFAULT,
                                    c->cancel, written, c);
}

// Answers the whole lines in `pending`, one at a time: true when an answer
// is now being sent.
bool answer_lines(DictConnection* c) {
    ServeState& s = *c->server->state;
    for (;;) {
        size_t const end = c->pending.find('\n');
        if (end == std::string::npos) {
            // With no newline yet, a partial line shorter than `longest_dict_line` waits for more
            // bytes. At that size it is discarded and `skipping` is set, so `got_bytes` throws
            // away the rest of it up to the next newline. The client is told once.
            if (c->pending.size() < longest_dict_line) return false;
            c->pending.clear();
            c->skipping = true;
            c->out = "500 line too long\r\n";
            send(c);
            return true;
        }
        // `line` excludes the newline, and the erase removes it as well, so the next pass starts
        // at the following line.
        std::string line = c->pending.substr(0, end);
        c->pending.erase(0, end + 1);
        // This line's start was already dropped as too long, so its remainder gets no answer.
        if (c->skipping) {
            c->skipping = false;
            continue;
        }
        // The +1 counts the newline. With a limit of 1024, a 1023-byte line is taken and a
        // 1024-byte line is refused.
        if (line.size() + 1 > longest_dict_line) {
            c->out = "500 line too long\r\n";
            send(c);
            return true;
        }
        // Dropping a trailing CR means both CRLF and bare LF line ends are accepted.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool quit = false;
        c->out = dict_answer(s, c->session, parse_dict_command(line), quit);
        if (mapped_page_lost()) {
            // As over HTTP: the answer may hold zeros read in place of a
            // lost page, and is not sent.
            c->out = "420 Server temporarily unavailable: a dictionary was cut short while it "
                     "was read\r\n";
            // The connection stays open after this refusal, even if the command was QUIT.
            quit = false;
        }
        // A damaged dictionary: the shelf is read again before the next
        // command, so that the other dictionaries answer on.
        if (c->out.starts_with("420 ")) (void)serve_rescan(s);
        bound_resident_pages(s.index_cache_dir);
        // `written` reads this flag and drops the connection once the answer is out.
        c->closing = quit;
        // Only one answer is in flight at a time. The caller must not start a read now; further
        // lines in `pending` are answered from `written` through `read_more`.
        send(c);
        return true;
    }
}

void got_bytes(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<DictConnection*>(data);
    gssize const n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // A result of 0 is end of stream. A negative result is an error, including cancellation by
    // sweep or finish. Both end the connection.
    if (n <= 0 || c->closing) return drop(c);
    std::string_view got(c->buffer, static_cast<size_t>(n));
    // Still inside an over-long line: bytes through the next newline are discarded. If this chunk
    // holds no newline, all of it goes and another read starts.
    if (c->skipping) {
        size_t const end = got.find('\n');
        if (end == got.npos) return read_more(c);
        c->skipping = false;
        got.remove_prefix(end + 1);
    }
    c->pending.append(got);
    if (!answer_lines(c)) read_more(c);
}

void read_more(DictConnection* c) {
    // Lines already buffered are answered before reading. This keeps one command answered in full
    // before the next is read.
    if (answer_lines(c)) return;
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(c->connection));
    g_input_stream_read_async(in, c->buffer, sizeof c->buffer, G_PRIORITY_DEFAULT, c->cancel,
                              got_bytes, c);
}

// The connection's pending read or write ended: it goes.
void drop(DictConnection* c) {
    DictServer* server = c->server;
    g_io_stream_close(G_IO_STREAM(c->connection), nullptr, nullptr);
    // Pairs with `admit_connection` in `incoming`, for the same address.
    release_connection(*server->state, c->address);
    g_object_unref(c->connection);
    g_object_unref(c->cancel);
    // This destroys `c`, so it comes last; nothing may touch `c` afterwards.
    server->connections.remove_if([c](auto const& p) { return p.get() == c; });
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* server = static_cast<DictServer*>(data);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    std::string address = peer_address(remote);
    if (remote) g_object_unref(remote);
    ServeState& s = *server->state;
    // The refused client never gets a DictConnection and is closed within this handler.
    if (!admit_connection(s, address)) {
        // Said before closing, so that a client knows why.
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        char const refusal[] = "420 Server temporarily unavailable\r\n";
        // Non-blocking, so a client that does not read cannot stall the main loop. A short or
        // failed write is ignored.
        g_socket_set_blocking(g_socket_connection_get_socket(connection), FALSE);
        (void)g_output_stream_write(out, refusal, sizeof refusal - 1, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto c = std::make_unique<DictConnection>();
    c->server = server;
    // The connection is kept past this handler, so it takes its own reference, which `drop` or
    // `dict_server_free` releases.
    c->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
    c->cancel = g_cancellable_new();
    c->address = std::move(address);
    DictConnection* raw = c.get();
    server->connections.push_back(std::move(c));
    // Connections are numbered from 1 for the banner. Reading begins only after the banner is
    // written, in `written`.
    raw->out = dict_banner(++s.accepted);
    send(raw);
    return TRUE;
}

} // namespace

GSocketAddress* parse_listen_address(std::string const& text) {
    size_t const colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return nullptr;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string const port = text.substr(colon + 1);
    // Non-empty and at most five digits, so `stoul` cannot throw; "99999" still fails the range
    // check below.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    unsigned long const number = std::stoul(port);
    if (number > 65535) return nullptr;
    GInetAddress* inet = g_inet_address_new_from_string(host.c_str());
    if (!inet) return nullptr;
    GSocketAddress* out = g_inet_socket_address_new(inet, static_cast<guint16>(number));
    g_object_unref(inet);
    return out;
}

// Any address that fails to parse or bind frees the partly built server and returns null. The
// incoming signal is connected only after every address is bound.
DictServer* dict_server_start(ServeState& state, std::vector<std::string> const& addresses,
                              std::string& error) {
    auto server = std::make_unique<DictServer>();
    server->state = &state;
    server->service = g_socket_service_new();
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(server->service), 1024);
    for (std::string const& text : addresses) {
        GSocketAddress* address = parse_listen_address(text);
        if (!address) {
            error = "not an address and port: " + text;
            dict_server_free(server.release());
            return nullptr;
        }
        GSocketAddress* effective = nullptr;
        GError* e = nullptr;
        gboolean const ok = g_socket_listener_add_address(
            G_SOCKET_LISTENER(server->service), address, G_SOCKET_TYPE_STREAM,
            G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &e);
        g_object_unref(address);
        if (!ok) {
            error = text + ": " + e->message;
            g_error_free(e);
            dict_server_free(server.release());
            return nullptr;
        }
        // The effective address carries the port actually bound, so port 0 reports the one the
        // system chose.
        guint16 const port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        server->bound.push_back(std::to_string(port));
        g_object_unref(effective);
    }
    g_signal_connect(server->service, "incoming", G_CALLBACK(incoming), server.get());
    g_socket_service_start(server->service);
    return server.release();
}

std::vector<std::string> dict_server_bound(DictServer const& server) {
    return server.bound;
}

// Cancelling makes the pending read or write complete with failure, and that callback drops the
// connection. The sweep itself removes nothing, so iterating the list stays valid.
void dict_server_sweep(DictServer& server) {
    gint64 const now = g_get_monotonic_time();
    for (auto const& c : server.connections)
        if (now > c->deadline) g_cancellable_cancel(c->cancel);
}

// Connections in the middle of a write are left alone. `written` drops them once their answer is
// sent, if the state's `finishing` is set.
bool dict_server_finish(DictServer& server) {
    g_socket_service_stop(server.service);
    g_socket_listener_close(G_SOCKET_LISTENER(server.service));
    for (auto const& c : server.connections)
        if (!c->writing) g_cancellable_cancel(c->cancel);
    return server.connections.empty();
}

// Null is accepted. Each connection is torn down the way `drop` does it, without waiting for its
// callbacks, and then the service is released.
void dict_server_free(DictServer* server) {
    if (!server) return;
    for (auto const& c : server->connections) {
        g_cancellable_cancel(c->cancel);
        g_io_stream_close(G_IO_STREAM(c->connection), nullptr, nullptr);
        release_connection(*server->state, c->address);
        g_object_unref(c->connection);
        g_object_unref(c->cancel);
    }
    server->connections.clear();
    if (server->service) g_object_unref(server->service);
    delete server;
}
