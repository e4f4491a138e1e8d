// SPDX-License-Identifier: MIT
// lexaloom-serve: the command line of the server and what it says; the
// server itself is in serve/.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "serve_run.h"
#include "shelf_index.h"
#include "terminal_text.h"

namespace {

// Exit status for wrong arguments and for a failed serve_run. usage_error returns it, and main
// passes on any positive status from read_options unchanged.
constexpr int status_trouble = 2;

// Printed whole by --help. The listen addresses named here as defaults are the ones read_options
// adds after its loop when none were given.
constexpr char const* usage_text =
    "Usage: lexaloom-serve [OPTIONS] [SHELF]\n"
    "Serves the dictionaries under the folder SHELF (default: $LEXALOOM_SHELF, else\n"
    "$XDG_DATA_HOME/lexaloom, else ~/.local/share/lexaloom) over HTTP (a web page\n"
    "and a JSON API) and over the DICT protocol (RFC 2229), until SIGTERM or\n"
    "SIGINT. SIGHUP reads the folder again at once; it is also read twice a second.\n"
    "Options:\n"
    "  --listen ADDR:PORT       HTTP on this address (repeatable; default\n"
    "                           127.0.0.1:8000; port 0 for any free port)\n"
    "  --dict-listen ADDR:PORT  DICT on this address (repeatable; default\n"
    "                           127.0.0.1:2628)\n"
    "  --no-dict                no DICT server\n"
    "  --max-connections N      open connections in all (default 1024)\n"
    "  --max-per-address N      open connections from one address (default 256)\n"
    "  --request-timeout S      seconds to send a whole request (default 10)\n"
    "  --idle-timeout S         seconds a DICT connection may wait between\n"
    "                           commands (default 60)\n"
    "  --cache-mb N             megabytes of API answers kept for requests that\n"
    "                           come again (default 16; 0 for none)\n"
    "  --help, --version\n"
    "Status: 0 after a stop signal, 2 on wrong arguments or an address that\n"
    "cannot be listened on.\n";

// The message goes through printable before it reaches stderr. Returning the status lets
// read_options end with `return usage_error(...)`, and main then exits with 2.
int usage_error(std::string const& message) {
    std::fprintf(stderr, "lexaloom-serve: %s\nTry 'lexaloom-serve --help'.\n",
                 printable(message).c_str());
    return status_trouble;
}

// LEXALOOM_SHELF is taken whenever it is non-empty, even if it is relative. XDG_DATA_HOME and HOME
// are used only when they start with '/'. For example, XDG_DATA_HOME=data is skipped, and
// HOME=/home/u then gives /home/u/.local/share/lexaloom. With none of them usable, the current
// directory is served.
std::string default_shelf() {
    if (char const* s = std::getenv("LEXALOOM_SHELF"); s && *s) return s;
    if (char const* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/')
        return std::string(x) + "/lexaloom";
    if (char const* h = std::getenv("HOME"); h && h[0] == '/')
        return std::string(h) + "/.local/share/lexaloom";
    return ".";
}

// Only 1 to 9 plain digits pass the first check, with no sign or spaces, so std::stoul cannot
// throw or overflow. The largest value is 999999999. `out` is set even when the value is outside
// [1, most], and "0" fails. For example, "0042" with most 1000000 gives 42 and true.
bool read_count(std::string const& text, unsigned long most, unsigned long& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    out = std::stoul(text);
    return out >= 1 && out <= most;
}

// The options into `o`; 0, or the status to exit with (-1 for --help or
// --version, said already).
int read_options(std::vector<std::string> const& args, ServeOptions& o) {
    // --no-dict is only remembered here. Its clash with --dict-listen is checked after the loop,
    // so it is found in either order.
    bool no_dict = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string const& a = args[i];
        std::string value;
        size_t const eq = a.find('=');
        std::string const name = a.starts_with("--") ? a.substr(0, eq) : a;
        bool const takes_value = name == "--listen" || name == "--dict-listen" ||
                                 name == "--max-connections" || name == "--max-per-address" ||
                                 name == "--request-timeout" || name == "--idle-timeout" ||
                                 name == "--cache-mb";
        // The value is the text after '=', which may be empty, or else the next argument. That
        // argument is consumed even if it starts with '-': "--listen --no-dict" listens on
        // "--no-dict".
        if (takes_value) {
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return usage_error(name + " needs a value");
            }
        }
        unsigned long n = 0;
        // These three are compared with the whole argument, so "--help=x" ends as an unknown
        // option.
        if (a == "--help") {
            std::fputs(usage_text, stdout);
            // Returning at once leaves the later arguments unchecked. main turns -1 into exit
            // status 0.
            return -1;
        } else if (a == "--version") {
            std::printf("lexaloom-serve %s\n", LEXALOOM_VERSION);
            return -1;
        } else if (a == "--no-dict") {
            no_dict = true;
        } else if (name == "--listen") {
            o.http_listen.push_back(value);
        } else if (name == "--dict-listen") {
            o.dict_listen.push_back(value);
        } else if (name == "--max-connections" || name == "--max-per-address") {
            // The conditional expression is an lvalue here, so it picks which field gets n.
            if (!read_count(value, 1000000, n)) return usage_error(name + " needs a number from 1");
            (name == "--max-connections" ? o.connections.total : o.connections.per_address) = n;
        } else if (name == "--request-timeout" || name == "--idle-timeout") {
            if (!read_count(value, 86400, n))
                return usage_error(name + " needs seconds, from 1 to 86400");
            (name == "--request-timeout" ? o.connections.request_seconds
                                         : o.connections.idle_seconds) = static_cast<unsigned>(n);
        } else if (name == "--cache-mb") {
            // "0" is matched literally because read_count rejects zero, so "00" is still refused.
            if (value != "0" && !read_count(value, 4096, n))
                return usage_error("--cache-mb needs megabytes, from 0 to 4096");
            // Megabytes become bytes by shifting left 20 bits: the default 16 gives 16777216, and
            // 4096 gives 4294967296.
            o.cache_bytes = (value == "0" ? 0 : n) << 20;
        } else if (a.starts_with("-") && a != "-") {
            return usage_error("unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() > 1) return usage_error("one SHELF folder at most");
    if (no_dict && !o.dict_listen.empty()) return usage_error("--no-dict and --dict-listen");
    o.shelf_dir = rest.empty() ? default_shelf() : rest[0];
    // Defaults are added only after the loop, so any given address replaces them instead of
    // joining them. With --no-dict the DICT list stays empty.
    if (o.http_listen.empty()) o.http_listen.push_back("127.0.0.1:8000");
    if (o.dict_listen.empty() && !no_dict) o.dict_listen.push_back("127.0.0.1:2628");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    ServeOptions options;
    int const status = read_options(std::vector<std::string>(argv + 1, argv + argc), options);
    // -1 (help or version already printed) exits 0, and a positive status exits as it is.
    if (status) return status < 0 ? 0 : status;
    // The cache folder and the order file come only from the environment; no option sets them.
    options.shelf.cache_dir =
        default_shelf_cache_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
    options.shelf.order =
        read_order_file(default_order_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    ServeNotices notices;
    // Each printed line takes the host from the configured address and the port text from the
    // notice, matched by index. So with port 0, the line shows whatever port serve_run reports.
    notices.ready = [&options](std::vector<std::string> const& http,
                               std::vector<std::string> const& dict, size_t dictionaries) {
        std::printf("lexaloom-serve: %zu dictionaries from %s\n", dictionaries,
                    printable(options.shelf_dir).c_str());
        auto const host = [](std::string const& listen) {
            // The text before the last ':' is the host, so "[::1]:8000" gives "[::1]". With no
            // colon at all, the whole string is kept.
            return listen.substr(0, listen.rfind(':'));
        };
        for (size_t i = 0; i < http.size(); ++i)
            std::printf("lexaloom-serve: HTTP on http://%s:%s/\n",
                        host(options.http_listen[i]).c_str(), http[i].c_str());
        for (size_t i = 0; i < dict.size(); ++i)
            std::printf("lexaloom-serve: DICT on %s:%s\n", host(options.dict_listen[i]).c_str(),
                        dict[i].c_str());
        // stdout to a pipe is block-buffered, so without this flush a watching process might not
        // see the ready lines until much later.
        std::fflush(stdout);
    };
    notices.note = [](std::string const& line) {
        std::fprintf(stderr, "lexaloom-serve: %s\n", printable(line, printable_whole).c_str());
    };
    // A non-ok status, such as an address that cannot be listened on, exits with 2.
    Status const r = serve_run(options, notices);
    if (r.code != StatusCode::ok) {
        std::fprintf(stderr, "lexaloom-serve: %s\n", printable(r.message).c_str());
        return status_trouble;
    }
    return 0;
}
