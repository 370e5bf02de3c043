#include "platform/unix/run_log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "local_time.hpp"
#include "platform/unix/files.hpp"

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

class DescriptorRunLog final : public RunLogFile {
public:
    DescriptorRunLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~DescriptorRunLog() override { ::close(fd_); }
    DescriptorRunLog(const DescriptorRunLog&) = delete;
    DescriptorRunLog& operator=(const DescriptorRunLog&) = delete;

    Outcome<> append(std::string_view text) override {
        if (auto written = write_all(fd_, std::as_bytes(std::span(text.data(), text.size()))); !written)
            return fail("couldn't write " + path_ + ": " + written.error());
        return {};
    }

    std::string path() const override { return path_; }

private:
    int fd_;
    std::string path_;
};

bool is_run_log_name(const std::string& name) {
    return name.starts_with("run-") && name.ends_with(".log");
}

std::string run_log_name() {
    const LocalTime now = local_time_now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now.fields);
    char name[80];
    std::snprintf(name, sizeof name, "run-%s.%03d-%ld.log", stamp, now.milliseconds, static_cast<long>(::getpid()));
    return name;
}

// Oldest first by name, which starts with the time; this run's file is
// never among those removed, whatever the clock did.
void remove_old_runs(const std::filesystem::path& directory, const std::string& own, std::size_t keep) {
    std::error_code error;
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (is_run_log_name(name) && name != own && entry.is_regular_file(error)) others.push_back(name);
    }
    std::sort(others.begin(), others.end());
    const std::size_t others_kept = keep > 0 ? keep - 1 : 0;
    for (std::size_t i = 0; i + others_kept < others.size(); ++i) std::filesystem::remove(directory / others[i], error);
}

// Swapped in by rename, so the name always leads to a whole log, never to
// nothing.
void point_latest_at(const std::filesystem::path& directory, const std::string& own) {
    const std::filesystem::path link = directory / kLatestRunLog;
    const std::filesystem::path fresh = directory / (".latest-" + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::remove(fresh, error);
    std::filesystem::create_symlink(own, fresh, error);
    if (error) return;
    std::filesystem::rename(fresh, link, error);
    if (error) std::filesystem::remove(fresh, error);
}

}  // namespace

std::unique_ptr<RunLogFile> run_log_on_descriptor(int fd, std::string path) {
    return std::make_unique<DescriptorRunLog>(fd, std::move(path));
}

Outcome<std::unique_ptr<RunLogFile>> create_run_log_file(const std::filesystem::path& directory, std::size_t keep) {
    // Each missing level made private: the log names the machine's ports and
    // paths, which are the user's own business.
    if (auto made = make_private_directories(directory); !made) return fail(made.error());

    // A name already taken (a second run in the same millisecond, or a
    // clock set back) is left alone; a later millisecond gives a later name,
    // so names keep sorting by age.
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        name = run_log_name();
        fd = ::open((directory / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail("couldn't create " + (directory / name).string() + ": " + system_text(errno));

    remove_old_runs(directory, name, keep);
    point_latest_at(directory, name);
    return run_log_on_descriptor(fd, (directory / name).string());
}
