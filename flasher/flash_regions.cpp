#include "flash_regions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "platform/unix/owned_fd.hpp"

namespace {

// Where an image goes and how long it is: from the file's size before it is
// read, from its bytes afterwards.
struct Extent {
    std::uint32_t address;
    const std::string& path;
    std::uint64_t size;
};

std::string describe(const Extent& extent) {
    return extent.path + " at " + hex32(extent.address) + " (" + std::to_string(extent.size) + " bytes)";
}

Extent extent_of(const Region& region) { return {region.address, region.path, region.image.size()}; }

// Padding counts: the ROM writes it too.
std::uint64_t extent_end(const Extent& extent) { return extent.address + (extent.size + 3) / 4 * 4; }

RunFailure bad_image(std::string text) { return fail_as(FlasherExit::bad_image_file, std::move(text)); }

// An image ending at `end` that does not fit the flash: the image is wrong
// when no flash would hold it, else this flash is too small for it.
RunFailure does_not_fit(std::uint64_t end, std::string text) {
    return fail_as(end > kLargestFlash ? FlasherExit::bad_image_file : FlasherExit::flash_too_small, std::move(text));
}

RunOutcome<> check_fits(const Extent& extent, std::uint32_t flash_size) {
    if (extent_end(extent) <= flash_size) return {};
    return does_not_fit(extent_end(extent),
                        describe(extent) + " does not fit in the " + size_text(flash_size) + " flash");
}

// Every address starts a sector, no two extents overlap, and each ends
// within the flash.
RunOutcome<> check_layout(const std::vector<Extent>& extents, std::uint32_t flash_size) {
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const Extent& extent = extents[i];
        if (extent.address % kSectorSize != 0) {
            return bad_image(describe(extent) + " does not start at a 4 KiB flash sector, which the ROM erases whole");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (extent.address < extent_end(extents[j]) && extents[j].address < extent_end(extent)) {
                return bad_image(describe(extent) + " overlaps " + describe(extents[j]));
            }
        }
        if (auto fits = check_fits(extent, flash_size); !fits) return fits;
    }
    return {};
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

// An image file, open and measured; nothing of it read yet.
class ImageFile {
public:
    // Only a regular file is opened at all: opening a FIFO waits for a
    // writer, and opening a device may act on it (a serial port raises its
    // modem lines).
    static Outcome<ImageFile> open(const std::string& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return fail("cannot read " + path + ": " + std::strerror(errno));
        if (!S_ISREG(status.st_mode)) return fail(path + " is " + kind_of(status.st_mode) + ", not an image file");
        // Non-blocking, should the path have turned into a FIFO meanwhile.
        ImageFile file(OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
        if (!file.fd_ || ::fstat(file.fd_.get(), &status) != 0) {
            return fail("cannot read " + path + ": " + std::strerror(errno));
        }
        if (!S_ISREG(status.st_mode)) return fail(path + " is " + kind_of(status.st_mode) + ", not an image file");
        file.size_ = static_cast<std::uint64_t>(status.st_size);
        return file;
    }

    ImageFile(ImageFile&& other) noexcept = default;
    ImageFile& operator=(ImageFile&&) = delete;

    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }

    // Reads to the end, but never more than `most` bytes: a file may hold
    // more than its size says (one that grows, or one of /proc's, which
    // say 0).
    Outcome<Bytes> read(std::size_t most, const std::string& path) const {
        // Sized once and read straight into place, not grown piece by
        // piece: these reads come before the port is opened, so they hold
        // up the reset.
        Bytes bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size_, most)));
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            auto got = read_some(std::span(bytes).subspan(filled));
            if (!got) return fail("cannot read " + path + ": " + got.error());
            if (got.value() == 0) break;
            filled += got.value();
        }
        bytes.resize(filled);
        std::uint8_t buffer[65536];
        while (bytes.size() < most) {
            auto got = read_some(std::span(buffer).first(std::min(sizeof buffer, most - bytes.size())));
            if (!got) return fail("cannot read " + path + ": " + got.error());
            if (got.value() == 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got.value());
        }
        return bytes;
    }

private:
    explicit ImageFile(OwnedFd fd) : fd_(std::move(fd)) {}

    Outcome<std::size_t> read_some(std::span<std::uint8_t> into) const {
        while (true) {
            const ssize_t got = ::read(fd_.get(), into.data(), into.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return fail(std::strerror(errno));
        }
    }

    OwnedFd fd_;
    std::uint64_t size_ = 0;
};

}  // namespace

RunOutcome<std::vector<Region>> load_regions(const std::vector<ImageArgument>& images, std::uint32_t flash_size) {
    // First every file is opened and the layout checked from the sizes the
    // files have: an argument that is no image file, or one too large to
    // write, costs nothing and reads nothing.
    std::vector<ImageFile> files;
    std::vector<Extent> claimed;
    for (const ImageArgument& argument : images) {
        auto file = ImageFile::open(argument.path);
        if (!file) return bad_image(file.error());
        claimed.push_back({argument.address, argument.path, file.value().size()});
        files.push_back(std::move(file).value());
    }
    if (auto layout = check_layout(claimed, flash_size); !layout) return layout.failure();
    std::vector<Region> regions;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ImageArgument& argument = images[i];
        // One byte past the room left is enough to know the file does not
        // fit.
        const std::size_t room = flash_size - argument.address;
        auto bytes = files[i].read(room + 1, argument.path);
        if (!bytes) return bad_image(bytes.error());
        if (bytes.value().empty()) return bad_image(argument.path + " is empty: there is nothing to write");
        if (bytes.value().size() > room) {
            return does_not_fit(std::uint64_t{flash_size} + 1,
                                argument.path + " at " + hex32(argument.address) + " (more than " +
                                    std::to_string(room) + " bytes) does not fit in the " + size_text(flash_size) +
                                    " flash");
        }
        regions.push_back({argument.address, argument.path, std::move(bytes).value()});
    }
    // Again with what the files held, for those that held more or less than
    // they said.
    std::vector<Extent> held;
    for (const Region& region : regions) held.push_back(extent_of(region));
    if (auto layout = check_layout(held, flash_size); !layout) return layout.failure();
    return regions;
}

RunOutcome<> check_regions_fit(const std::vector<Region>& regions, std::uint32_t flash_size) {
    for (const Region& region : regions) {
        if (auto fits = check_fits(extent_of(region), flash_size); !fits) return fits;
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
