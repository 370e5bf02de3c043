// Packs every file of a directory into sources for a static library:
//   page_files.bin  the Brotli-compressed files, one after another
//   page_files.S    pulls page_files.bin into the object with .incbin
//   page_files.cpp  the table: path, place in the blob, original size
//
// usage: tolvane_page_packer <input dir> <output dir> <symbol name>
//
// It runs on every build, because the directory's file list is only known
// once the pages are built. Inputs are fingerprinted first and outputs are
// rewritten only when their content changes, so an unchanged directory costs
// a read of its files and rebuilds nothing.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct InputFile {
    std::string path;  // "/assets/app.js"
    std::string bytes;
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes only when the content differs, so the build sees unchanged files
// as up to date.
bool write_if_changed(const fs::path& path, const std::string& content) {
    std::string old;
    if (read_file(path, old) && old == content) return true;
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    return !error;
}

std::uint64_t fingerprint(const std::vector<InputFile>& files, const std::string& symbol) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    auto mix = [&](const std::string& text) {
        std::uint64_t size = text.size();
        for (int i = 0; i < 8; ++i) {
            hash ^= (size >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
    };
    mix(symbol);
    for (const InputFile& file : files) {
        mix(file.path);
        mix(file.bytes);
    }
    return hash;
}

std::string c_string_literal(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            out << '\\' << c;
        else if (c < 0x20 || c >= 0x7f || c == '?')
            out << '\\' << char('0' + (c >> 6)) << char('0' + ((c >> 3) & 7)) << char('0' + (c & 7));
        else
            out << c;
    }
    out << '"';
    return out.str();
}

bool compress(const std::string& input, std::string& output) {
    output.resize(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    std::size_t size = output.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                               reinterpret_cast<std::uint8_t*>(output.data())))
        return false;
    output.resize(size);
    return true;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "tolvane_page_packer: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: tolvane_page_packer <input dir> <output dir> <symbol name>");
    const fs::path input_dir = fs::absolute(argv[1]);
    const fs::path output_dir = fs::absolute(argv[2]);
    const std::string symbol = argv[3];

    std::error_code error;
    if (!fs::is_directory(input_dir, error)) return fail(input_dir.string() + " is not a directory");

    std::vector<InputFile> files;
    for (auto it = fs::recursive_directory_iterator(input_dir, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (!it->is_regular_file()) continue;
        InputFile file;
        file.path = "/" + it->path().lexically_relative(input_dir).generic_string();
        if (!read_file(it->path(), file.bytes)) return fail("cannot read " + it->path().string());
        files.push_back(std::move(file));
    }
    if (error) return fail("cannot list " + input_dir.string() + ": " + error.message());
    if (files.empty()) return fail(input_dir.string() + " holds no files");
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

    fs::create_directories(output_dir, error);
    if (error) return fail("cannot create " + output_dir.string() + ": " + error.message());

    char hash_text[17];
    std::snprintf(hash_text, sizeof hash_text, "%016llx",
                  static_cast<unsigned long long>(fingerprint(files, symbol)));
    const fs::path stamp = output_dir / "page_files.fingerprint";
    const fs::path blob_path = output_dir / "page_files.bin";
    const fs::path asm_path = output_dir / "page_files.S";
    const fs::path table_path = output_dir / "page_files.cpp";
    std::string old_hash;
    if (read_file(stamp, old_hash) && old_hash == hash_text && fs::exists(blob_path) && fs::exists(asm_path) &&
        fs::exists(table_path))
        return 0;

    std::string blob;
    std::ostringstream table;
    table << "// Generated by tolvane_page_packer from " << input_dir.generic_string() << "; do not edit.\n"
          << "// fingerprint " << hash_text << "\n"
          << "#include \"shell/page_files.hpp\"\n\n"
          << "extern \"C\" const std::uint8_t " << symbol << "[];\n\n"
          << "namespace {\n"
          << "const PageFile files[] = {\n";
    for (const InputFile& file : files) {
        std::string packed;
        if (!compress(file.bytes, packed)) return fail("cannot compress " + file.path);
        table << "    {" << c_string_literal(file.path) << ", {" << symbol << " + " << blob.size() << ", "
              << packed.size() << "}, " << file.bytes.size() << "},\n";
        blob += packed;
    }
    table << "};\n"
          << "}  // namespace\n\n"
          << "std::span<const PageFile> carried_page_files() { return files; }\n";

    std::ostringstream assembly;
    assembly << "// Generated by tolvane_page_packer; do not edit.\n"
             << "// fingerprint " << hash_text << "\n"
             << "#ifdef __APPLE__\n"
             << "    .const_data\n"
             << "    .globl _" << symbol << "\n"
             << "    .p2align 4\n"
             << "_" << symbol << ":\n"
             << "#else\n"
             << "    .section .rodata." << symbol << ", \"a\"\n"
             << "    .globl " << symbol << "\n"
             << "    .hidden " << symbol << "\n"
             << "    .type " << symbol << ", @object\n"
             << "    .balign 16\n"
             << symbol << ":\n"
             << "#endif\n"
             << "    .incbin " << c_string_literal(blob_path.generic_string()) << "\n"
             << "    .byte 0\n"  // keeps the symbol valid when every file is empty
             << "#ifndef __APPLE__\n"
             << "    .size " << symbol << ", . - " << symbol << "\n"
             << "    .section .note.GNU-stack, \"\", @progbits\n"
             << "#endif\n";

    if (!write_if_changed(blob_path, blob) || !write_if_changed(asm_path, assembly.str()) ||
        !write_if_changed(table_path, table.str()) || !write_if_changed(stamp, hash_text))
        return fail("cannot write into " + output_dir.string());
    return 0;
}
