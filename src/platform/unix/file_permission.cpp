#include "platform/unix/file_permission.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "console_texts.hpp"

Outcome<> set_file_permission(int directory, const std::string& name) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_system(console_text::kMetadataFailed, errno);
    if (::fchmodat(directory, name.c_str(), 0755, 0) != 0)
        return fail_system(console_text::kPermissionsFailed, errno);
    return {};
}
