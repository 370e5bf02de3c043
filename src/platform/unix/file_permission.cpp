#include "platform/unix/file_permission.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "console.hpp"

Outcome<> set_file_permission(int directory, const std::string& name) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        print_line(std::string("Error while getting the metadata of the file: ") + std::strerror(errno));
        return fail("Error while getting the metadata of the file");
    }
    if (::fchmodat(directory, name.c_str(), 0755, 0) != 0) {
        print_line(std::string("Error while setting the permissions of the file: ") + std::strerror(errno));
        return fail("Error while setting the permissions of the file");
    }
    return {};
}
