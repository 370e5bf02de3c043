#include "shell/page_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

const std::vector<std::uint8_t> index_blob = brotli("<!doctype html>");
const std::vector<std::uint8_t> notes_blob = brotli("notes");
const std::array<PageFile, 3> files{{
    {"/assets/index-3fa1.js", index_blob, 15},
    {"/index.html", index_blob, 15},
    {"/notes/read me \xc3\xbc.txt", notes_blob, 5},
}};

TEST(PageFiles, RequestPathsFindTheirFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html?step=2#top", "/index.html"},
        {"/assets/index-3fa1.js", "/assets/index-3fa1.js"},
        {"/notes/read%20me%20%C3%BC.txt", "/notes/read me \xc3\xbc.txt"},
        {"/notes/read%20me%20%c3%bc.txt", "/notes/read me \xc3\xbc.txt"},
    };
    for (auto [request, path] : cases) {
        const PageFile* file = find_page_file(files, request);
        ASSERT_NE(file, nullptr) << request;
        EXPECT_EQ(file->path, path) << request;
    }
}

TEST(PageFiles, UnknownPathsFindNothing) {
    for (const char* request : {"/missing.html", "/INDEX.HTML", "/assets/", "index.html", "/./index.html",
                                "/assets/../index.html", "/notes/read me %C3", "/notes/read%2", "/%zz"})
        EXPECT_EQ(find_page_file(files, request), nullptr) << request;
}

TEST(PageFiles, DecompressesToTheOriginalBytes) {
    auto bytes = decompress_page_file(files[1]);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes.value().begin(), bytes.value().end()), "<!doctype html>");
}

TEST(PageFiles, DamagedFilesFailWithTheirPath) {
    const std::vector<std::uint8_t> garbage{0x1b, 0xff, 0x00, 0x42};
    const PageFile damaged[] = {
        {"/garbage.js", garbage, 10},
        {"/short.html", index_blob, 14},  // holds more than its table entry says
        {"/long.html", index_blob, 16},   // holds less
        {"/truncated.html", std::span(index_blob).first(index_blob.size() - 1), 15},
    };
    for (const PageFile& file : damaged) {
        auto bytes = decompress_page_file(file);
        ASSERT_FALSE(bytes.ok()) << file.path;
        EXPECT_EQ(bytes.error(), "the carried page file " + std::string(file.path) + " is damaged");
    }
}

TEST(PageFiles, MimeTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-3fa1.js", "text/javascript"},
        {"/assets/chunk.mjs", "text/javascript"},
        {"/assets/index-77c0.css", "text/css"},
        {"/agreement.txt", "text/plain"},
        {"/vite.svg", "image/svg+xml"},
        {"/icon/icon.png", "image/png"},
        {"/loading.gif", "image/gif"},
        {"/photo.JPG", "image/jpeg"},
        {"/favicon.ico", "image/vnd.microsoft.icon"},
        {"/manifest.json", "application/json"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/LICENSE", "application/octet-stream"},
        {"/assets.v2/readme", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
