#include "platform/unix/working_directory.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

Outcome<std::filesystem::path> current_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return fail(std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer.data());
}

Outcome<> change_directory(const std::filesystem::path& path) {
    if (::chdir(path.c_str()) != 0) return fail(std::strerror(errno));
    return {};
}

std::optional<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir) {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}
