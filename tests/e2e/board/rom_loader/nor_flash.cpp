#include "nor_flash.hpp"

#include <algorithm>

#include "digest.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Outcome<NorFlash> NorFlash::create(const std::filesystem::path& file, std::uint32_t size, Start start) {
    const auto failed = [&](const char* what) {
        return fail(std::string(what) + " " + file.string() + ": " + std::strerror(errno));
    };
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed("cannot create");
    if (::ftruncate(fd, size) != 0) {
        auto failure = failed("cannot size");
        ::close(fd);
        return failure;
    }
    // Shared, so whoever reads the file sees every write at once.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        auto failure = failed("cannot map");
        ::close(fd);
        return failure;
    }
    auto* bytes = static_cast<std::uint8_t*>(mapped);
    for (std::uint32_t i = 0; i < size; ++i)
        // Never 0xFF (the remainder stops at 254) and different in every
        // sector, so a byte that reads 0xFF was erased and a sector copied
        // elsewhere shows.
        bytes[i] = start == Start::erased ? 0xFF : static_cast<std::uint8_t>((i * 7 + (i >> 12)) % 255);
    return NorFlash(fd, bytes, size);
}

NorFlash::NorFlash(NorFlash&& other) noexcept : fd_(other.fd_), bytes_(other.bytes_), size_(other.size_) {
    other.fd_ = -1;
    other.bytes_ = nullptr;
}

NorFlash::~NorFlash() {
    if (bytes_) ::munmap(bytes_, size_);
    if (fd_ >= 0) ::close(fd_);
}

std::uint32_t NorFlash::erase(std::uint32_t offset, std::uint32_t length) {
    if (length == 0) return 0;
    const std::uint32_t first = offset / sector_size;
    const std::uint32_t end = (offset + length + sector_size - 1) / sector_size;
    std::memset(bytes_ + first * sector_size, 0xFF, static_cast<std::size_t>(end - first) * sector_size);
    return end - first;
}

void NorFlash::program(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[offset + i] &= bytes[i];
}

std::string NorFlash::md5_hex(std::uint32_t offset, std::uint32_t length) const {
    return ::md5_hex(std::as_bytes(std::span(bytes_ + offset, length)));
}

bool NorFlash::sector_blank(std::uint32_t offset) const {
    const std::uint8_t* sector = bytes_ + offset / sector_size * sector_size;
    return std::all_of(sector, sector + sector_size, [](std::uint8_t byte) { return byte == 0xFF; });
}

Bytes NorFlash::md5_raw(std::uint32_t offset, std::uint32_t length) const {
    const std::string digits = md5_hex(offset, length);
    Bytes raw;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        raw.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return raw;
}
