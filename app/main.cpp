// dsl2lexaloom: converts one DSL dictionary source into a Lexaloom dictionary
// (BASE.idx, BASE.dict, BASE.ifo) and a word list "words" in the working
// directory.
#include <cstdio>
#include <cstdlib>

#include "dict_writer.h"
#include "dsl_entries.h"
#include "dsl_load.h"
#include "entry.h"
#include "info_file.h"

namespace {
constexpr int status_bad_arguments = -1;
constexpr int status_failure = 1;

int fail(std::string const& message) {
    std::fprintf(stderr, "dsl2lexaloom: %s\n", message.c_str());
    return status_failure;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s dictionary.dsl\n", argc > 0 ? argv[0] : "dsl2lexaloom");
        std::exit(status_bad_arguments);
    }
    auto const base = dsl_base_name(argv[1]);
    if (!base) {
        std::fputs("Wrong dictionary file name.\n", stderr);
        return status_bad_arguments;
    }

    SourceBuffer source;
    LoadResult const loaded = dsl_load_source(argv[1], source);
    if (loaded.status == LoadStatus::missing) {
        std::fputs("file not exist!\n", stdout);
        return status_failure;
    }
    if (loaded.status == LoadStatus::failed) return fail(loaded.message);

    EntryList list;
    entry_list_init(list);
    dsl_parse({source.data, source.size, true}, list);

    WriteResult const written = write_index_and_data(*base, list);
    if (written.status == WriteStatus::index_missing) {
        std::fputs("index file does not exist!\n", stdout);
        return status_failure;
    }
    if (written.status == WriteStatus::failed) return fail(written.message);

    WriteResult const info = write_info_file(*base, list.entries.size(), written.index_size);
    if (info.status != WriteStatus::ok) return fail(info.message);
    return 0;
}
