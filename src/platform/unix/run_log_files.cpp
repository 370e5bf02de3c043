#include "platform/unix/run_log_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unix/files.hpp"
#include "platform/unix/owned_fd.hpp"
#include "platform/unix/run_log_names.hpp"
#include "platform/unix/user_database.hpp"

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string user_name(uid_t uid) {
    const auto user = user_entry(uid);
    return user ? user->name : std::to_string(uid);
}

// Opened once, and used only through the descriptor from then on, so a link
// put in its place later leads nowhere.
Outcome<OwnedFd> open_own_folder(const std::filesystem::path& directory) {
    const std::string refused = "couldn't use " + directory.string() + ": ";
    OwnedFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(directory.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return fail(refused + "it is a symbolic link");
        return fail(refused + system_text(error));
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return fail(refused + system_text(errno));
    if (status.st_uid != ::geteuid())
        return fail(refused + "it belongs to the user " + user_name(status.st_uid) + ", not to " +
                    user_name(::geteuid()));
    return folder;
}

struct RunOnDisk {
    std::string name;
    bool empty = false;
};

// The program's own runs in the folder, other than `own`, newest first.
// Only regular files count: a folder or link that happens to have such a
// name is not a log.
std::vector<RunOnDisk> other_runs(int folder, const std::string& own) {
    std::vector<RunOnDisk> runs;
    OwnedFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) return runs;
    const std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(copy.get()));
    if (!listing) return runs;
    // The listing closes it from now on.
    (void)copy.release();
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        struct stat status {};
        if (name == own || !is_run_log_name(name)) continue;
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) continue;
        runs.push_back({name, status.st_size == 0});
    }
    std::sort(runs.begin(), runs.end(),
              [](const RunOnDisk& a, const RunOnDisk& b) { return run_log_is_older(b.name, a.name); });
    return runs;
}

// Keeps this run and the newest `keep` - 1 others that hold something;
// whatever is older goes. An empty log newer than those stays: it may be
// another run that has only just started.
void remove_old_runs(int folder, const std::string& own, std::size_t keep) {
    const std::size_t others_kept = keep > 0 ? keep - 1 : 0;
    std::size_t kept = 0;
    for (const RunOnDisk& run : other_runs(folder, own)) {
        if (kept < others_kept) {
            if (!run.empty) ++kept;
            continue;
        }
        ::unlinkat(folder, run.name.c_str(), 0);
    }
}

// Swapped in by rename, so the name always leads to a whole log, never to
// nothing.
void point_latest_at(int folder, const std::string& own) {
    const std::string fresh = ".latest-" + std::to_string(::getpid());
    ::unlinkat(folder, fresh.c_str(), 0);
    if (::symlinkat(own.c_str(), folder, fresh.c_str()) != 0) return;
    if (::renameat(folder, fresh.c_str(), folder, kLatestRunLog) != 0) ::unlinkat(folder, fresh.c_str(), 0);
}

// This run's file. It joins the kept runs only once it holds something; a
// file whose first write failed, or that is dropped unwritten, is removed.
class DescriptorRunLog final : public RunLogFile {
public:
    DescriptorRunLog(OwnedFd file, std::string path, OwnedFd folder = OwnedFd(), std::string name = {},
                     std::size_t keep = 0)
        : file_(std::move(file)), path_(std::move(path)), folder_(std::move(folder)), name_(std::move(name)),
          keep_(keep) {}
    ~DescriptorRunLog() override {
        if (state_ == State::Unwritten) remove_file();
    }
    DescriptorRunLog(const DescriptorRunLog&) = delete;
    DescriptorRunLog& operator=(const DescriptorRunLog&) = delete;

    Outcome<> append(std::string_view text) override {
        if (state_ == State::Removed) return fail(failure_);
        if (auto written = write_all(file_.get(), std::as_bytes(std::span(text.data(), text.size()))); !written) {
            failure_ = "couldn't write " + path_ + ": " + written.error();
            if (state_ == State::Unwritten) {
                remove_file();
                state_ = State::Removed;
            }
            return fail(failure_);
        }
        if (state_ == State::Unwritten) {
            state_ = State::Written;
            if (folder_.get() >= 0) {
                remove_old_runs(folder_.get(), name_, keep_);
                point_latest_at(folder_.get(), name_);
                folder_.reset();
            }
        }
        return {};
    }

    std::string path() const override { return state_ == State::Removed ? std::string() : path_; }

private:
    enum class State { Unwritten, Written, Removed };

    void remove_file() {
        if (folder_.get() >= 0) ::unlinkat(folder_.get(), name_.c_str(), 0);
        folder_.reset();
    }

    OwnedFd file_;
    std::string path_;
    OwnedFd folder_;  // until the first write: where the file is, to rotate or remove it
    std::string name_;
    std::size_t keep_;
    State state_ = State::Unwritten;
    std::string failure_;
};

}  // namespace

std::unique_ptr<RunLogFile> run_log_on_descriptor(int fd, std::string path) {
    return std::make_unique<DescriptorRunLog>(OwnedFd(fd), std::move(path));
}

Outcome<std::unique_ptr<RunLogFile>> create_run_log_file(const std::filesystem::path& directory, std::size_t keep) {
    // Each missing level made private: the log names the machine's ports and
    // paths, which are the user's own business.
    if (auto made = make_private_directories(directory); !made) return fail(made.error());
    Outcome<OwnedFd> folder = open_own_folder(directory);
    if (!folder) return fail(folder.error());

    // A name already taken (a second run in the same millisecond, or a clock
    // set back) is left alone; the next millisecond's name still sorts after
    // it.
    const auto started = std::chrono::system_clock::now();
    std::string name;
    OwnedFd file;
    int error = 0;
    for (int attempt = 0; file.get() < 0 && attempt < 100; ++attempt) {
        name = run_log_name(started + std::chrono::milliseconds(attempt), static_cast<long>(::getpid()));
        file.reset(::openat(folder.value().get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
        error = errno;
        if (file.get() < 0 && error != EEXIST) break;
    }
    if (file.get() < 0) return fail("couldn't create " + (directory / name).string() + ": " + system_text(error));

    return std::unique_ptr<RunLogFile>(std::make_unique<DescriptorRunLog>(
        std::move(file), (directory / name).string(), std::move(folder).value(), name, keep));
}
