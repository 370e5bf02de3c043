#include "platform/unix/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unix/owned_fd.hpp"

Outcome<> write_new_file(int directory, const std::string& name, std::span<const std::byte> bytes) {
    OwnedFd file(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!file) return fail_system(std::strerror(errno), errno);
    if (auto written = write_all(file.get(), bytes); !written) return written;
    // Closing can report a late write error; it must not be lost.
    if (file.close() != 0) return fail_system(std::strerror(errno), errno);
    return {};
}

Outcome<> write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail_system(std::strerror(errno), errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Outcome<> make_private_directories(const std::filesystem::path& directory) {
    std::filesystem::path made;
    for (const std::filesystem::path& part : directory) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("couldn't create " + made.string() + ": " + std::strerror(errno));
    }
    return {};
}
