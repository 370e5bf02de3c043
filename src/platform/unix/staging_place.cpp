#include "platform/unix/staging_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/unix/files.hpp"
#include "platform/unix/user_database.hpp"
#include "platform/unix/working_directory.hpp"

namespace fs = std::filesystem;

namespace {

// A setting that names a directory; relative ones are ignored, as the
// freedesktop base-directory rules ask.
std::optional<fs::path> absolute_setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

fs::path temp_parent() {
    const char* tmpdir = std::getenv("TMPDIR");
    return (tmpdir && *tmpdir) ? fs::path(tmpdir) : fs::path("/tmp");
}

std::optional<fs::path> cache_directory() {
    if (auto cache = absolute_setting("XDG_CACHE_HOME")) return cache;
    const auto home = home_directory();
    if (!home || !home->is_absolute()) return std::nullopt;
    return *home / ".cache";
}

// The nearest directory on the way up from `path` that exists: a cache
// directory that is not there yet would be made on its file system.
fs::path nearest_existing(fs::path path) {
    std::error_code error;
    while (!fs::exists(path, error) && path.has_relative_path()) path = path.parent_path();
    return path;
}

// Why a folder will not do whose file system forbids running programs
// (mounted noexec), naming where that file system is mounted.
std::string noexec_refusal(const fs::path& path) {
    return "its file system, mounted at " + mount_point_of(path).string() + ", does not allow running programs";
}

// A user by login name, as a person knows them; by number when the user
// database does not have them.
std::string user_name(uid_t uid) {
    const auto user = user_entry(uid);
    return user ? user->name : "user " + std::to_string(uid);
}

// Who besides the user may have a say over a place. Staging directories are
// removed by path at the end, so whoever may rename or remove what is made
// in the place could have us remove theirs or keep ours. The runtime and
// cache folders are the user's own by definition; a temporary parent may
// also be shared, provided it is root's (who may do anything anyway) and
// sticky, so that only we may rename or remove what we make in it.
enum class Sharing { own, own_or_roots_sticky };

// Why `folder` (absolute, resolved) will not do for staging; empty when it
// will.
std::string refusal(const fs::path& folder, Sharing sharing) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return "it is not a directory";
    const uid_t user = ::geteuid();
    const bool shared = sharing == Sharing::own_or_roots_sticky && status.st_uid == 0 && (status.st_mode & S_ISVTX);
    if (status.st_uid != user && !shared) {
        std::string why =
            "it belongs to " + user_name(status.st_uid) + ", and the installer runs as " + user_name(user);
        if (sharing == Sharing::own_or_roots_sticky) why += "; a shared folder must be root's and sticky, as /tmp is";
        return why;
    }
    // Asked of the system, which knows ACLs, read-only mounts and root.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::string("the installer may not write in it: ") + std::strerror(errno);
    if (!allows_running_programs(folder)) return noexec_refusal(folder);
    return {};
}

// Our own folder for staging directories, made for the user alone where
// missing; a link here would send the tool somewhere we did not choose.
Outcome<> make_staging_folder(const fs::path& folder) {
    if (auto made = make_private_directories(folder); !made) return made;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(status.st_mode)) return fail(folder.string() + " is not a directory");
    return {};
}

// The places tried so far that will not do: for the console's note, each
// as "PLACE (why)", and for the log, each with the name the user knows it by.
struct PassedOver {
    std::vector<std::string> places;
    std::vector<std::string> notes;

    void add(const char* name, const fs::path& place, const std::string& why) {
        places.push_back(place.string() + " (" + why + ")");
        notes.push_back(std::string(name) + " " + place.string() + ": " + why);
    }
};

// The resolved `folder`, or why it cannot be resolved.
std::string resolve(const fs::path& folder, fs::path& resolved) {
    std::error_code error;
    resolved = fs::canonical(folder, error);
    return error ? error.message() : std::string();
}

}  // namespace

bool allows_running_programs(const fs::path& path) {
#if defined(__APPLE__)
    struct statfs status {};
    if (::statfs(path.c_str(), &status) != 0) return true;
    return (status.f_flags & MNT_NOEXEC) == 0;
#else
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0) return true;
    return (status.f_flag & ST_NOEXEC) == 0;
#endif
}

fs::path mount_point_of(const fs::path& path) {
    std::error_code error;
    fs::path at = fs::canonical(path, error);
    if (error) return path;
    struct stat status {};
    if (::stat(at.c_str(), &status) != 0) return at;
    // Climbs while the parent is on the same device.
    while (at.has_relative_path()) {
        struct stat above {};
        if (::stat(at.parent_path().c_str(), &above) != 0 || above.st_dev != status.st_dev) break;
        at = at.parent_path();
    }
    return at;
}

Outcome<StagingPlace> choose_staging_place() {
    PassedOver passed;
    const auto chosen = [&](fs::path parent, bool ours) {
        // The note says only why TMPDIR would not do: the places between are
        // the log's business.
        std::string note;
        if (!passed.places.empty()) note = passed.places.front() + "; staging in " + parent.string() + " instead";
        return StagingPlace{std::move(parent), ours, std::move(note), std::move(passed.notes)};
    };

    // Resolved now: a relative TMPDIR would name another place once the job
    // has changed its working directory.
    const fs::path temp_setting = temp_parent();
    fs::path temp;
    std::string why = resolve(temp_setting, temp);
    if (why.empty()) why = refusal(temp, Sharing::own_or_roots_sticky);
    if (why.empty()) return chosen(temp, false);
    passed.add("TMPDIR", temp.empty() ? temp_setting : temp, why);

    if (const auto runtime = absolute_setting("XDG_RUNTIME_DIR")) {
        fs::path resolved;
        why = resolve(*runtime, resolved);
        if (why.empty()) why = refusal(resolved, Sharing::own);
        if (why.empty()) return chosen(resolved, false);
        passed.add("the runtime folder", resolved.empty() ? *runtime : resolved, why);
    }

    if (const auto cache = cache_directory()) {
        const fs::path ours = *cache / "tolvane-installer";
        // Nothing is made on a file system where the tool could not run.
        const fs::path existing = nearest_existing(*cache);
        fs::path resolved;
        if (!allows_running_programs(existing)) {
            passed.add("the cache folder", existing, noexec_refusal(existing));
        } else if (auto made = make_staging_folder(ours); !made) {
            passed.add("the cache folder", ours, made.error());
        } else if (why = resolve(ours, resolved); !why.empty()) {
            passed.add("the cache folder", ours, why);
        } else if (why = refusal(resolved, Sharing::own); !why.empty()) {
            passed.add("the cache folder", resolved, why);
        } else {
            return chosen(resolved, true);
        }
    }

    std::string refused;
    for (const std::string& place : passed.places) refused += (refused.empty() ? "" : "; ") + place;
    return StagingPlace{{}, false, "No place for the staging directory allows running the flashing tool: " + refused,
                        std::move(passed.notes)};
}
