#include "run_log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "local_time.hpp"
#include "printable_text.hpp"

namespace {

std::mutex log_mutex;
std::unique_ptr<RunLogFile> log_file;  // guarded by log_mutex

const char* tag(LogSource source) {
    switch (source) {
        case LogSource::Console: return "console ";
        case LogSource::ToolOutput: return "tool-out";
        case LogSource::ToolError: return "tool-err";
        case LogSource::Note: return "note    ";
    }
    return "?       ";
}

std::string time_stamp() {
    const LocalTime now = local_time_now();
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &now.fields);
    std::strftime(zone, sizeof zone, "%z", &now.fields);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%s", date, now.milliseconds, zone);
    return text;
}

std::string failure_line(const std::string& error) {
    return "The run log could not be written: " + error + "; the installer goes on without it";
}

}  // namespace

std::string run_log_entry(LogSource source, std::string_view text) {
    std::string entry = time_stamp();
    entry += ' ';
    entry += tag(source);
    entry += ' ';
    append_printable(entry, text);
    entry += '\n';
    return entry;
}

RunLogFailure start_run_log(Outcome<std::unique_ptr<RunLogFile>> file, const std::vector<std::string>& header) {
    if (!file) return failure_line(file.error());
    {
        std::lock_guard lock(log_mutex);
        log_file = std::move(file).value();
    }
    for (const std::string& line : header) {
        if (RunLogFailure failure = append_run_log_line(LogSource::Note, line)) return failure;
    }
    return std::nullopt;
}

RunLogFailure append_run_log_line(LogSource source, std::string_view text) {
    std::lock_guard lock(log_mutex);
    if (!log_file) return std::nullopt;
    if (auto written = log_file->append(run_log_entry(source, text)); !written) {
        // Gone before the caller prints the line, so that line is not
        // logged again.
        log_file.reset();
        return failure_line(written.error());
    }
    return std::nullopt;
}

std::optional<std::string> run_log_path() {
    std::lock_guard lock(log_mutex);
    if (!log_file || log_file->path().empty()) return std::nullopt;
    return log_file->path();
}

void stop_run_log() {
    std::lock_guard lock(log_mutex);
    log_file.reset();
}

void stop_run_log_with(std::string_view last) {
    std::lock_guard lock(log_mutex);
    if (!log_file) return;
    // A failure here has nobody left to tell: the log is closing anyway.
    (void)log_file->append(run_log_entry(LogSource::Note, last));
    log_file.reset();
}
