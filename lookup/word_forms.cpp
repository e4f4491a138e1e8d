// SPDX-License-Identifier: MIT
#include "word_forms.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <glib.h>
#include <hunspell.h>

struct WordFormsDictionary {
    std::string aff, dic; // real paths
    // The scripts of the letters its TRY line lists; none known: any word.
    std::vector<GUnicodeScript> scripts;
    bool tried = false; // loading was tried (handle is null if it failed)
    Hunhandle* handle = nullptr;
    std::string encoding; // of the words Hunspell takes and gives
    ~WordFormsDictionary() {
        if (handle) Hunspell_destroy(handle);
    }
};

WordForms::WordForms() = default;
WordForms::WordForms(WordForms&&) noexcept = default;
WordForms& WordForms::operator=(WordForms&&) noexcept = default;
WordForms::~WordForms() = default;

namespace {
// Hunspell's own limit on a word (MAXWORDLEN is 100 characters).
constexpr size_t longest_stemmed_word = 400;

// The real path of a file, so that links to one dictionary load it once.
std::string real_path(std::string const& path) {
    char* const real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

bool is_utf8(std::string const& encoding) {
    return encoding.empty() || g_ascii_strcasecmp(encoding.c_str(), "UTF-8") == 0;
}

// `text` from one encoding to another; empty when it cannot be said there.
std::string convert(std::string_view text, char const* to, char const* from) {
    gsize written = 0;
    gchar* const out = g_convert(text.data(), static_cast<gssize>(text.size()), to, from, nullptr,
                                 &written, nullptr);
    if (!out) return {};
    std::string result(out, written);
    g_free(out);
    return result;
}
} // namespace

namespace {
// Lines of an affix file read for its SET and TRY lines: both come among
// the first in every dictionary Debian ships; one without them is taken as
// a dictionary of any script.
constexpr size_t affix_lines_read = 200;

void add_scripts(std::string_view text, std::vector<GUnicodeScript>& scripts) {
    // Valid UTF-8 (checked by the caller): each step stays within the text.
    for (char const* p = text.data(); p < text.data() + text.size();
         p += g_utf8_skip[static_cast<unsigned char>(*p)]) {
        GUnicodeScript const script = g_unichar_get_script(g_utf8_get_char(p));
        if (script == G_UNICODE_SCRIPT_COMMON || script == G_UNICODE_SCRIPT_INHERITED ||
            script == G_UNICODE_SCRIPT_UNKNOWN)
            continue;
        if (std::find(scripts.begin(), scripts.end(), script) == scripts.end())
            scripts.push_back(script);
    }
}

// The scripts of the letters a dictionary tries when it suggests: the
// letters its words are made of.
std::vector<GUnicodeScript> affix_scripts(std::string const& aff) {
    std::ifstream in(aff);
    std::string line, encoding = "UTF-8";
    std::vector<GUnicodeScript> scripts;
    for (size_t n = 0; n < affix_lines_read && std::getline(in, line); ++n) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.starts_with("SET ")) encoding = line.substr(4);
        if (!line.starts_with("TRY ")) continue;
        std::string const letters =
            is_utf8(encoding) ? line.substr(4) : convert(line.substr(4), "UTF-8", encoding.c_str());
        if (g_utf8_validate(letters.data(), static_cast<gssize>(letters.size()), nullptr))
            add_scripts(letters, scripts);
        break;
    }
    return scripts;
}

// Whether the dictionary may know a word of these scripts.
bool may_know(WordFormsDictionary const& d, std::vector<GUnicodeScript> const& word) {
    if (d.scripts.empty() || word.empty()) return true;
    for (GUnicodeScript const s : word)
        if (std::find(d.scripts.begin(), d.scripts.end(), s) != d.scripts.end()) return true;
    return false;
}

// Loads the dictionary the first time a word needs it; false when it cannot be.
bool load(WordFormsDictionary& d) {
    if (d.tried) return d.handle != nullptr;
    d.tried = true;
    d.handle = Hunspell_create(d.aff.c_str(), d.dic.c_str());
    if (!d.handle) return false;
    char const* const encoding = Hunspell_get_dic_encoding(d.handle);
    d.encoding = encoding ? encoding : "";
    return true;
}
} // namespace

WordForms open_word_forms(std::string const& dir) {
    WordForms forms;
    DIR* const d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return forms;
    std::vector<std::string> names;
    while (dirent const* e = readdir(d)) {
        std::string_view const name = e->d_name;
        if (name.ends_with(".dic")) names.emplace_back(name.substr(0, name.size() - 4));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (std::string const& name : names) {
        auto dictionary = std::make_unique<WordFormsDictionary>();
        dictionary->dic = real_path(dir + "/" + name + ".dic");
        dictionary->aff = real_path(dir + "/" + name + ".aff");
        if (dictionary->dic.empty() || dictionary->aff.empty()) continue;
        bool const again = std::any_of(forms.dictionaries.begin(), forms.dictionaries.end(),
                                       [&](auto const& k) { return k->dic == dictionary->dic; });
        if (again) continue;
        dictionary->scripts = affix_scripts(dictionary->aff);
        forms.names.push_back(name);
        forms.dictionaries.push_back(std::move(dictionary));
    }
    return forms;
}

size_t word_forms_loaded(WordForms const& forms) {
    return static_cast<size_t>(std::count_if(forms.dictionaries.begin(), forms.dictionaries.end(),
                                             [](auto const& d) { return d->handle != nullptr; }));
}

std::vector<std::string> word_stems(WordForms& forms, std::string_view word) {
    std::vector<std::string> stems;
    if (word.empty() || word.size() > longest_stemmed_word) return stems;
    std::vector<GUnicodeScript> scripts;
    add_scripts(word, scripts);
    for (auto const& d : forms.dictionaries) {
        if (!may_know(*d, scripts) || !load(*d)) continue;
        bool const utf8 = is_utf8(d->encoding);
        std::string const asked =
            utf8 ? std::string(word) : convert(word, d->encoding.c_str(), "UTF-8");
        if (asked.empty()) continue;
        char** list = nullptr;
        int const n = Hunspell_stem(d->handle, &list, asked.c_str());
        for (int i = 0; i < n; ++i) {
            std::string stem =
                utf8 ? std::string(list[i]) : convert(list[i], "UTF-8", d->encoding.c_str());
            if (stem.empty() || stem == word) continue;
            if (std::find(stems.begin(), stems.end(), stem) == stems.end())
                stems.push_back(std::move(stem));
        }
        if (list) Hunspell_free_list(d->handle, &list, n);
    }
    return stems;
}
