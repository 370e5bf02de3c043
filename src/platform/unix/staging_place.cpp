#include "platform/unix/staging_place.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/unix/files.hpp"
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

std::string forbidding(const fs::path& path) {
    return path.string() + " (its file system, mounted at " + mount_point_of(path).string() +
           ", does not allow running programs)";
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
    // Resolved now: a relative TMPDIR would name another place once the job
    // has changed its working directory.
    std::error_code error;
    const fs::path temp = fs::canonical(temp_parent(), error);
    if (error) return fail(error.message());
    if (allows_running_programs(temp)) return StagingPlace{temp, false, {}};

    std::string refused = forbidding(temp);
    const auto moved = [&](const fs::path& place, bool ours) {
        return StagingPlace{place, ours, forbidding(temp) + "; staging in " + place.string() + " instead"};
    };

    if (const auto runtime = absolute_setting("XDG_RUNTIME_DIR")) {
        const fs::path resolved = fs::canonical(*runtime, error);
        if (!error && fs::is_directory(resolved, error)) {
            if (allows_running_programs(resolved)) return moved(resolved, false);
            refused += "; " + forbidding(resolved);
        }
    }

    if (const auto cache = cache_directory()) {
        const fs::path existing = nearest_existing(*cache);
        if (allows_running_programs(existing)) {
            const fs::path ours = *cache / "tolvane-installer";
            if (auto made = make_staging_folder(ours); !made) return fail(made.error());
            const fs::path resolved = fs::canonical(ours, error);
            if (error) return fail(error.message());
            return moved(resolved, true);
        }
        refused += "; " + forbidding(existing);
    }

    return StagingPlace{{}, false, "No place for the staging directory allows running the flashing tool: " + refused};
}
