#include "file_bytes.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

Outcome<std::vector<std::byte>> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return fail("cannot read " + path.string());
    }
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}
