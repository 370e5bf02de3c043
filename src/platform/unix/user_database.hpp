#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Entries of the user and group databases (/etc/passwd and /etc/group, or
// whatever else the system's name service reads), copied out of the C
// library's buffers, so that any thread may ask.

struct UserEntry {
    std::string name;  // the login name
    gid_t group;       // the user's own group
};

struct GroupEntry {
    std::string name;
    std::vector<std::string> members;  // listed by login name; not those whose own group it is
};

// None when the database does not have it, or cannot be read.
std::optional<UserEntry> user_entry(uid_t uid);
std::optional<GroupEntry> group_entry(gid_t gid);
