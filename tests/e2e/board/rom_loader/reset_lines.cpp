#include "reset_lines.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

bool has_word(std::string_view text, std::string_view word) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream words{spaced};
    for (std::string w; words >> w;)
        if (w == word) return true;
    return false;
}

}  // namespace

ResetLines::ResetLines(std::string_view lines_at_start)
    : rts_(has_word(lines_at_start, "RTS")), dtr_(has_word(lines_at_start, "DTR")) {}

std::optional<LineRequest> parse_line_request(std::string_view line) {
    // Received-byte lines can be long; look at the name before anything else.
    const auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    const auto name = line.substr(first_space + 1, 3);
    if (name != "RTS" && name != "DTR") return std::nullopt;
    std::istringstream words{std::string(line)};
    std::string stamp, word, level, note;
    if (!(words >> stamp >> word >> level) || (level != "true" && level != "false")) return std::nullopt;
    if (words >> note && note == "refused") return std::nullopt;
    return LineRequest{std::strtod(stamp.c_str(), nullptr), name == "RTS", level == "true"};
}

std::optional<ResetLines::EnChange> ResetLines::set(const LineRequest& request) {
    const bool en_before = en();
    (request.rts ? rts_ : dtr_) = request.asserted;
    if (en() == en_before) return std::nullopt;
    return EnChange{request.at, !en()};
}

FollowedFile::FollowedFile(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) offset_ = st.st_size;
    watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd_ >= 0 && ::inotify_add_watch(watch_fd_, path_.c_str(), IN_MODIFY) < 0) {
        ::close(watch_fd_);
        watch_fd_ = -1;
    }
}

FollowedFile::~FollowedFile() {
    if (watch_fd_ >= 0) ::close(watch_fd_);
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> FollowedFile::new_lines() {
    if (watch_fd_ >= 0) {
        char events[4096];
        while (::read(watch_fd_, events, sizeof events) > 0) {
        }
    }
    std::vector<std::string> lines;
    if (fd_ < 0) return lines;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return lines;
    if (st.st_size < offset_) {
        offset_ = 0;
        partial_.clear();
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset_);
        if (n <= 0) break;
        offset_ += n;
        partial_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
        lines.emplace_back(partial_, start, end - start);
    partial_.erase(0, start);
    return lines;
}
