#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "outcome.hpp"

// One page file carried inside the program, Brotli-compressed, under its
// path from the root of the pages' build output ("/index.html").
struct PageFile {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size;  // decompressed
};

// The page files this executable carries. Defined by the
// page-files library linked into it (see tolvane_add_page_files in CMake).
std::span<const PageFile> carried_page_files();

// The file a request path names: percent-escapes are decoded, query and
// fragment ignored, "/" means "/index.html". Null when nothing matches.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path);

// The exact original bytes of `file`.
Outcome<std::vector<std::uint8_t>> decompress_page_file(const PageFile& file);

// The Content-Type to serve a path with, chosen by its extension. Module
// scripts must be served as JavaScript or the web view refuses them.
std::string_view mime_type_for(std::string_view path);
