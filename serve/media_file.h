// SPDX-License-Identifier: MIT
// A media file a card names ([s]name[/s]), read only from inside its
// dictionary's own folder: the name is resolved beneath the folder's
// descriptor, so that neither "..", nor an absolute name, nor a symbolic
// link can lead out of it; only a regular file is read, and only up to a
// size limit.
#pragma once

#include <string>
#include <string_view>

struct MediaFile {
    std::string bytes;
    std::string content_type;
};

enum class MediaResult { ok, not_found, refused, too_large };

// The largest media file served.
inline constexpr size_t largest_media = size_t{16} << 20;

MediaResult read_media(std::string const& folder, std::string_view name, MediaFile& out);

// The content type for a file's name by its ending, null for a kind that
// is not served (anything that a browser might run, such as SVG or HTML).
char const* media_content_type(std::string_view name);
