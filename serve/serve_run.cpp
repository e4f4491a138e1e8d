// SPDX-License-Identifier: MIT
#include "serve_run.h"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include <glib-unix.h>
#include <malloc.h>

#include "dict_server.h"
#include "http_server.h"
#include "page_fault.h"
#include "resident_pages.h"

namespace {

struct Run {
    ServeState state;
    ServeNotices const* notices = nullptr;
    HttpServer* http = nullptr;
    DictServer* dict = nullptr;
    GMainLoop* loop = nullptr;
    gint64 finish_by = 0;
    std::vector<std::string> last_problems;
};

// Many idle clients are allowed for: as many descriptors as the system lets
// this process have.
void raise_open_file_limit() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &r);
    }
}

void rescan(Run& run, bool always) {
    if (always)
        (void)serve_rescan(run.state);
    else
        (void)serve_rescan_if_changed(run.state);
    // An answer may have had the shelf read again already: the problems are
    // said whenever they differ from the last said.
    if (run.state.shelf.problems != run.last_problems) {
        for (std::string const& p : run.state.shelf.problems) run.notices->note(p);
        run.last_problems = run.state.shelf.problems;
    }
}

gboolean tick(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.state.finishing) {
        bool const http_done = !run.http || http_server_finish(*run.http);
        bool const dict_done = !run.dict || dict_server_finish(*run.dict);
        if ((http_done && dict_done) || g_get_monotonic_time() > run.finish_by)
            g_main_loop_quit(run.loop);
        return G_SOURCE_CONTINUE;
    }
    rescan(run, false);
    if (run.http) http_server_sweep(*run.http);
    if (run.dict) dict_server_sweep(*run.dict);
    return G_SOURCE_CONTINUE;
}

gboolean check_memory(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    bound_resident_pages(run.state.index_cache_dir);
    return G_SOURCE_CONTINUE;
}

gboolean on_hangup(gpointer data) {
    rescan(*static_cast<Run*>(data), true);
    return G_SOURCE_CONTINUE;
}

gboolean on_stop(gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (!run.state.finishing) {
        run.state.finishing = true;
        run.finish_by = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    }
    tick(data);
    return G_SOURCE_CONTINUE;
}

} // namespace

Status serve_run(ServeOptions const& options, ServeNotices const& notices) {
    raise_open_file_limit();
    std::signal(SIGPIPE, SIG_IGN);
    guard_mapped_pages();
    Run run;
    run.notices = &notices;
    run.state.connections = options.connections;
    run.state.http = options.http;
    run.state.dict = options.dict;
    run.state.cache.most_bytes = options.cache_bytes;
    serve_open(run.state, options.shelf_dir, options.shelf);
    for (std::string const& p : run.state.shelf.problems) notices.note(p);
    run.last_problems = run.state.shelf.problems;
    std::string error;
    run.http = http_server_start(run.state, options.http_listen, error);
    if (!run.http) return {StatusCode::failed, Part::none, "HTTP: " + error};
    if (!options.dict_listen.empty()) {
        run.dict = dict_server_start(run.state, options.dict_listen, error);
        if (!run.dict) {
            http_server_free(run.http);
            return {StatusCode::failed, Part::none, "DICT: " + error};
        }
    }
    // An answer of a few hundred kilobytes is made and freed at the top of
    // the heap each time: without room kept there, every answer gave it
    // back to the system and asked for it again (a tenth of the time of
    // answers made anew).
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    run.loop = g_main_loop_new(nullptr, FALSE);
    guint const sources[] = {
        g_timeout_add(500, tick, &run),
        g_timeout_add(100, check_memory, &run),
        g_unix_signal_add(SIGHUP, on_hangup, &run),
        g_unix_signal_add(SIGTERM, on_stop, &run),
        g_unix_signal_add(SIGINT, on_stop, &run),
    };
    notices.ready(http_server_bound(*run.http),
                  run.dict ? dict_server_bound(*run.dict) : std::vector<std::string>{},
                  run.state.shelf.dicts.size());
    g_main_loop_run(run.loop);
    for (guint id : sources) g_source_remove(id);
    dict_server_free(run.dict);
    http_server_free(run.http);
    g_main_loop_unref(run.loop);
    return {};
}
