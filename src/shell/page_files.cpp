#include "shell/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

}  // namespace

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view request_path) {
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    auto path = percent_decoded(request_path);
    if (!path) return nullptr;
    if (*path == "/" || path->empty()) *path = "/index.html";
    auto found = std::find_if(files.begin(), files.end(), [&](const PageFile& f) { return f.path == *path; });
    return found == files.end() ? nullptr : &*found;
}

Outcome<std::vector<std::uint8_t>> decompress_page_file(const PageFile& file) {
    std::vector<std::uint8_t> bytes(file.size);
    std::size_t decoded_size = bytes.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded_size, bytes.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file.size)
        return fail("the carried page file " + std::string(file.path) + " is damaged");
    return bytes;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},         {"htm", "text/html"},
        {"js", "text/javascript"},     {"mjs", "text/javascript"},
        {"css", "text/css"},           {"json", "application/json"},
        {"map", "application/json"},   {"txt", "text/plain"},
        {"svg", "image/svg+xml"},      {"png", "image/png"},
        {"gif", "image/gif"},          {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},        {"webp", "image/webp"},
        {"avif", "image/avif"},        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},         {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},           {"otf", "font/otf"},
        {"wasm", "application/wasm"},  {"xml", "application/xml"},
    };
    auto name_start = path.rfind('/');
    std::string_view name = name_start == std::string_view::npos ? path : path.substr(name_start + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension = lower_ascii(name.substr(dot + 1));
        for (auto [ext, type] : types)
            if (ext == extension) return type;
    }
    return "application/octet-stream";
}
