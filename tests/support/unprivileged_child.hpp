#pragma once

// The person at the seat, played by a forked child that gives root up for
// the user nobody: root opens, writes and runs anything, so permissions,
// ownership and ACLs only show in a process without it. Mounts the child
// makes first (a file system without exec, a read-only one, a file laid
// over /etc/group) go into a private mount namespace, seen by nobody else
// and gone with the child.

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "forked.hpp"
#include "platform/unix/owned_fd.hpp"

struct NobodyUser {
    uid_t uid = 0;
    gid_t gid = 0;  // its own group, nogroup
};

inline NobodyUser nobody_user() {
    const passwd* found = ::getpwnam("nobody");
    return found ? NobodyUser{found->pw_uid, found->pw_gid} : NobodyUser{};
}

inline gid_t group_id(const char* name) {
    const group* found = ::getgrnam(name);
    return found ? found->gr_gid : 0;
}

// Gives this process a mount namespace of its own, with nothing it mounts
// from now on propagating back; false, with errno, when the kernel refuses.
inline bool use_private_mounts() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_PRIVATE | MS_REC, nullptr) == 0;
}

// Turns this process into nobody for good, its session's groups exactly
// `groups` (the first its group; nobody's own when empty). Left dumpable, so
// that another process of nobody's may read its /proc entries, as a
// person's own programs can.
inline bool become_nobody(const std::vector<gid_t>& groups) {
    const NobodyUser nobody = nobody_user();
    if (nobody.uid == 0) return false;
    const gid_t primary = groups.empty() ? nobody.gid : groups.front();
    const std::vector<gid_t> others(groups.empty() ? groups.begin() : groups.begin() + 1, groups.end());
    if (::setgroups(others.size(), others.data()) != 0 || ::setgid(primary) != 0 || ::setuid(nobody.uid) != 0)
        return false;
    return ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

// Runs `body` in a forked child and gives back the text it returned; a
// child that ended otherwise gives "(the child ended with ...)". The text
// goes through an anonymous file, so its size never blocks the child.
inline std::string text_from_child(const std::function<std::string()>& body, unsigned seconds = 20) {
    const OwnedFd report(::memfd_create("child report", MFD_CLOEXEC));
    if (!report) return std::string("(no report file: ") + std::strerror(errno) + ")";
    const ChildEnd end = run_forked(
        [&] {
            const std::string text = body();
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t wrote = ::write(report.get(), text.data() + done, text.size() - done);
                if (wrote <= 0) return 1;
                done += static_cast<std::size_t>(wrote);
            }
            return 0;
        },
        seconds);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::pread(report.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    if (!end.ended_in_time) return "(the child ran out of time)";
    if (!end.exited || end.code != 0) return "(the child ended with " + std::to_string(end.code) + ")";
    return text;
}
