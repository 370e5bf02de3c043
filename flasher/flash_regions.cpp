#include "flash_regions.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string describe(const Region& region) {
    return region.path + " at " + hex32(region.address) + " (" + std::to_string(region.image.size()) + " bytes)";
}

// Padding counts: the ROM writes it too.
std::uint64_t region_end(const Region& region) {
    return static_cast<std::uint64_t>(region.address) + (region.image.size() + 3) / 4 * 4;
}

// The length a regular file has now; 0 for anything else.
std::size_t file_length(std::FILE* file) {
    struct stat status {};
    if (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<std::size_t>(status.st_size);
}

Outcome<Bytes> read_whole_file(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) return fail("cannot read " + path + ": " + std::strerror(errno));
    // Sized once and read straight into place, not grown piece by piece:
    // these reads come before the port is opened, so they hold up the reset.
    Bytes bytes(file_length(file.get()));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    // Whatever lies past that length: a file that grew meanwhile, or one
    // that is no regular file.
    std::uint8_t buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (std::ferror(file.get())) return fail("cannot read " + path + ": " + std::strerror(errno));
    return bytes;
}

}  // namespace

Outcome<std::vector<Region>> load_regions(const std::vector<ImageArgument>& images, std::uint32_t flash_size) {
    std::vector<Region> regions;
    for (const ImageArgument& argument : images) {
        auto bytes = read_whole_file(argument.path);
        if (!bytes) return fail(bytes.error());
        if (bytes.value().empty()) return fail(argument.path + " is empty: there is nothing to write");
        Region region{argument.address, argument.path, std::move(bytes).value()};
        if (region.address % kSectorSize != 0) {
            return fail(describe(region) + " does not start at a 4 KiB flash sector, which the ROM erases whole");
        }
        for (const Region& earlier : regions) {
            if (region.address < region_end(earlier) && earlier.address < region_end(region)) {
                return fail(describe(region) + " overlaps " + describe(earlier));
            }
        }
        regions.push_back(std::move(region));
    }
    if (auto fits = check_regions_fit(regions, flash_size); !fits) return fail(fits.error());
    return regions;
}

Outcome<> check_regions_fit(const std::vector<Region>& regions, std::uint32_t flash_size) {
    for (const Region& region : regions) {
        if (region_end(region) > flash_size) {
            return fail(describe(region) + " does not fit in the " + size_text(flash_size) + " flash");
        }
    }
    return {};
}

void pad_to_words(Bytes& image) {
    while (image.size() % 4 != 0) image.push_back(0xFF);
}

std::string size_text(std::uint32_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + "MB";
    if (bytes % (1u << 10) == 0 && bytes < (1u << 20)) return std::to_string(bytes >> 10) + "KB";
    return std::to_string(bytes) + " bytes";
}
