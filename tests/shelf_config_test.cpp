// SPDX-License-Identifier: MIT
// Where the shelf is, the configuration file, short names and choosing
// dictionaries by name: the rules in process.
#include <filesystem>

#include "shelf_config.h"
#include "test_support.h"

namespace {
TEST(ShelfConfig, FoldersByTheRules) {
    struct Case {
        char const* name;
        ShelfEnvironment env;
        std::vector<std::string> chosen;
        std::vector<std::string> expected;
    };
    std::vector<std::string> const system = {"/usr/local/share/lexaloom", "/usr/share/lexaloom"};
    auto with_system = [&system](std::string first) {
        std::vector<std::string> all = {std::move(first)};
        all.insert(all.end(), system.begin(), system.end());
        return all;
    };
    Case const cases[] = {
        {"variable, stray colons name nothing",
         {"/a::/b:", "/x", "", "", "", "/h"},
         {},
         {"/a", "/b"}},
        {"override beats the variable", {"/a", "/x", "", "", "", "/h"}, {"d1", "d2"}, {"d1", "d2"}},
        {"XDG data home", {"", "/x", "", "", "", "/h"}, {}, with_system("/x/lexaloom")},
        {"home without XDG",
         {"", "", "", "", "", "/h"},
         {},
         with_system("/h/.local/share/lexaloom")},
        {"relative XDG ignored",
         {"", "rel", "", "", "", "/h"},
         {},
         with_system("/h/.local/share/lexaloom")},
        {"no home at all", {"", "", "", "", "", ""}, {}, system},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shelf_folders(c.env, c.chosen), c.expected);
    }
}

// With XDG folders set, each path sits under its own folder, and the cache path uses
// "lexaloom-dump" rather than a "lexaloom" subfolder. With only a home folder, config and history
// fall back to .config and .local/state. With an empty environment the history path is empty.
TEST(ShelfConfig, ConfigStateAndCachePaths) {
    ShelfEnvironment const xdg{"", "", "/c", "/s", "/k", "/h"};
    EXPECT_EQ(config_path(xdg), "/c/lexaloom/config");
    EXPECT_EQ(history_path(xdg), "/s/lexaloom/history");
    EXPECT_EQ(table_cache_path(xdg), "/k/lexaloom-dump");
    ShelfEnvironment const home{"", "", "", "", "", "/h"};
    EXPECT_EQ(config_path(home), "/h/.config/lexaloom/config");
    EXPECT_EQ(history_path(home), "/h/.local/state/lexaloom/history");
    EXPECT_EQ(history_path(ShelfEnvironment{}), "");
}

TEST(ShelfConfig, ParsedLines) {
    ShelfConfig const c = parse_config("# mine\n"
                                       "order = en-ru, Big Book ,\n"
                                       "  skip=ipa\r\n"
                                       "order = third\n"
                                       "\n"
                                       "pager =\n"
                                       "format = text\n"
                                       "colour = yes\n"
                                       "just words\n");
    EXPECT_EQ(c.order, (std::vector<std::string>{"en-ru", "Big Book", "third"}));
    EXPECT_EQ(c.skip, (std::vector<std::string>{"ipa"}));
    EXPECT_TRUE(c.pager_set);
    EXPECT_EQ(c.pager, "");
    EXPECT_EQ(c.format, "text");
    EXPECT_EQ(c.warnings, (std::vector<std::string>{"line 8: unknown key \"colour\"",
                                                    "line 9: no \"key = value\""}));
    // pager_set is true only when a pager line appears, even an empty one as above. That lets
    // "pager =" be told apart from no pager line at all.
    EXPECT_FALSE(parse_config("format = raw").pager_set);
}

// The same config object is reused across all three reads. A missing file succeeds and leaves it
// empty, while a path that is a directory fails.
TEST(ShelfConfig, MissingFileIsEmptyUnreadableIsNot) {
    TempDir dir;
    ShelfConfig c;
    EXPECT_TRUE(status_ok(read_config(dir.file("none"), c)));
    EXPECT_TRUE(c.order.empty());
    std::filesystem::create_directory(dir.file("folder"));
    EXPECT_EQ(read_config(dir.file("folder"), c).code, StatusCode::failed);
    write_file(dir.file("config"), "skip = a");
    EXPECT_TRUE(status_ok(read_config(dir.file("config"), c)));
    EXPECT_EQ(c.skip, std::vector<std::string>{"a"});
}

// Only the path differs between the books, so the short names depend on file paths alone. The
// names come back in input order.
std::vector<std::string> short_names_of(std::vector<std::string> const& paths) {
    std::vector<ListedBook> books;
    for (std::string const& p : paths) books.push_back({"", "Book", "1", p});
    assign_short_names(books);
    std::vector<std::string> names;
    for (ListedBook const& b : books) names.push_back(b.short_name);
    return names;
}

// A short name starts as the file name without ".ifo". Names that collide, ignoring case, are each
// given just enough parent folders to differ. In the third case "/p/a" and "/q/a" need two
// folders, while "/q/b" needs only one. A name with no collision, such as "de", stays bare.
TEST(ShelfConfig, ShortNamesMadeUniqueWithTheirFolders) {
    struct Case {
        char const* name;
        std::vector<std::string> paths, expected;
    };
    Case const cases[] = {
        {"no collision", {"/s/a/en-ru.ifo", "/s/b/de.ifo"}, {"en-ru", "de"}},
        {"one folder each",
         {"/s/a/en-ru.ifo", "/s/b/en-ru.ifo", "/s/b/de.ifo"},
         {"a/en-ru", "b/en-ru", "de"}},
        {"collision in another case", {"/s/x/Demo.ifo", "/s/y/demo.ifo"}, {"x/Demo", "y/demo"}},
        {"same folder name, more folders",
         {"/p/a/en.ifo", "/q/a/en.ifo", "/q/b/en.ifo"},
         {"p/a/en", "q/a/en", "b/en"}},
        {"relative paths", {"one/en.ifo", "two/en.ifo"}, {"one/en", "two/en"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(short_names_of(c.paths), c.expected);
    }
}

// A name matches either the short name or the book name, ignoring case even for "ç". The result
// keeps the list's own order, not the order of the request.
TEST(ShelfConfig, ChosenByShortOrBookNameInAnyCase) {
    BookList list;
    list.books = {{"en-ru", "English-Russian", "3", "/a/en-ru.ifo"},
                  {"de", "Deutsch", "2", "/a/de.ifo"},
                  {"fr", "Français", "2", "/a/fr.ifo"}};
    BookList chosen = list;
    ASSERT_TRUE(status_ok(choose_books(chosen, {"EN-RU", "français"})));
    ASSERT_EQ(chosen.books.size(), 2u);
    EXPECT_EQ(chosen.books[0].short_name, "en-ru");
    EXPECT_EQ(chosen.books[1].short_name, "fr");
    BookList unchanged = list;
    // Any unknown name fails the whole call, the message quotes that name, and the list is left
    // with all three books.
    Status const s = choose_books(unchanged, {"de", "nl"});
    EXPECT_EQ(s.code, StatusCode::failed);
    EXPECT_NE(s.message.find("\"nl\""), std::string::npos);
    EXPECT_EQ(unchanged.books.size(), 3u);
    BookList all = list;
    // An empty choice keeps every book.
    EXPECT_TRUE(status_ok(choose_books(all, {})));
    EXPECT_EQ(all.books.size(), 3u);
}
} // namespace
