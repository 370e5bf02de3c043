#include "platform/unix/file_permission.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

Outcome<> set_file_permission(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        std::cout << "Error while getting the metadata of the file: " << std::strerror(errno) << '\n';
        return fail("Error while getting the metadata of the file");
    }
    if (::chmod(path.c_str(), 0755) != 0) {
        std::cout << "Error while setting the permissions of the file: " << std::strerror(errno) << '\n';
        return fail("Error while setting the permissions of the file");
    }
    return {};
}
