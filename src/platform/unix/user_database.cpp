#include "platform/unix/user_database.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>

namespace {

// The reentrant look-ups want a buffer large enough for the whole entry; a
// group with many members needs more than the usual size.
constexpr std::size_t kFirstBuffer = 4096;
constexpr std::size_t kLargestBuffer = 1 << 20;

}  // namespace

std::optional<UserEntry> user_entry(uid_t uid) {
    for (std::vector<char> buffer(kFirstBuffer);; buffer.resize(buffer.size() * 2)) {
        passwd entry {};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestBuffer) continue;
        if (error != 0 || !found) return std::nullopt;
        return UserEntry{found->pw_name, found->pw_gid};
    }
}

std::optional<GroupEntry> group_entry(gid_t gid) {
    for (std::vector<char> buffer(kFirstBuffer);; buffer.resize(buffer.size() * 2)) {
        group entry {};
        group* found = nullptr;
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestBuffer) continue;
        if (error != 0 || !found) return std::nullopt;
        GroupEntry copy{found->gr_name, {}};
        for (char** member = found->gr_mem; member && *member; ++member) copy.members.emplace_back(*member);
        return copy;
    }
}
