#include "flashing.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "console.hpp"
#include "console_texts.hpp"
#include "esptool_commands.hpp"
#include "platform/process.hpp"
#include "platform/unix/output_relay.hpp"
#include "run_log.hpp"
#include "write_share.hpp"

namespace {

std::string seconds_text(std::chrono::milliseconds duration) {
    std::ostringstream text;
    text << static_cast<double>(duration.count()) / 1000 << " s";
    return text.str();
}

// The tool's output reaches our standard streams unchanged; the run log
// gets it line by line, and `share`, when given, reads its standard output's
// progress lines. Without the pipes it writes to our streams itself.
std::unique_ptr<OutputRelay> relay_tool_output(WriteShare* share) {
    auto relay = OutputRelay::start([share](OutputRelay::Stream stream, std::string_view line) {
        log_line(stream == OutputRelay::Stream::Output ? LogSource::ToolOutput : LogSource::ToolError, line);
        if (share && stream == OutputRelay::Stream::Output) share->line(line);
    });
    if (!relay) {
        log_note("the tool's output is not in this log: " + relay.error());
        return nullptr;
    }
    return std::move(relay).value();
}

ToolEnd wait_for_tool(ChildProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
    auto ended = child.ended_within(limit);
    if (!ended) return {ToolEnd::Kind::WaitFailed, ended.error()};
    if (!ended.value()) {
        print_line("esptool did not finish within " + seconds_text(limit) + "; ending it");
        (void)child.end(grace);
        return {ToolEnd::Kind::TimedOut, {}};
    }
    auto status = child.wait();
    if (!status) return {ToolEnd::Kind::WaitFailed, status.error()};
    if (!status.value().code) return {ToolEnd::Kind::Signalled, {}};
    return {ToolEnd::Kind::Exited, {}, *status.value().code};
}

ToolEnd run_tool(const Command& command, std::chrono::milliseconds limit, std::chrono::milliseconds grace,
                 WriteShare* share = nullptr) {
    // What we printed before must be out before the tool's first byte.
    std::cout.flush();
    const std::unique_ptr<OutputRelay> relay = relay_tool_output(share);
    auto child = ChildProcess::start(command, relay ? relay->child_streams() : ChildStreams{}, grace);
    if (relay) relay->child_started();
    if (!child) return {ToolEnd::Kind::NotStarted, child.error()};
    const ToolEnd end = wait_for_tool(child.value(), limit, grace);
    // The tool's last lines come before whatever the runner prints next.
    if (relay) relay->finish();
    return end;
}

// The run's failure, told with `text`, carrying how the tool ended.
Failure run_failed(std::string text, const ToolEnd& end) {
    Failure failure = fail(std::move(text));
    failure.tool_end = end;
    return failure;
}

}  // namespace

Outcome<> erase_firmware_from_board(const std::string& port, const ToolTimeLimits& limits) {
    const ToolEnd end = run_tool(esptool_erase_command(port), limits.erase, limits.grace);
    switch (end.kind) {
        case ToolEnd::Kind::NotStarted: return run_failed(console_text::kEraseNotStarted + end.description, end);
        case ToolEnd::Kind::WaitFailed: return run_failed(console_text::kEraseWaitFailed, end);
        case ToolEnd::Kind::TimedOut:
        case ToolEnd::Kind::Signalled: return run_failed(console_text::kEraseExitFailed, end);
        case ToolEnd::Kind::Exited:
            if (end.code != 0) return run_failed(console_text::kEraseExitFailed, end);
            return {};
    }
    return {};
}

namespace {

// What a writing run says about each way it can go wrong. Only the
// application write reports how the tool ended.
struct WriteRunTexts {
    console_text::WriteRunTexts lines;
    bool reports_exit;
};

// The run's images as the share counts them; none when a size is unknown,
// since a share without one of them would not be the run's.
std::optional<std::vector<FlashImage>> sized_images(std::span<const ImagePlacement> placements,
                                                    std::span<const Payload> payloads) {
    std::vector<FlashImage> images;
    for (const ImagePlacement& placement : placements) {
        const auto payload = std::find_if(payloads.begin(), payloads.end(),
                                          [&](const Payload& p) { return p.name == placement.file; });
        if (payload == payloads.end()) return std::nullopt;
        images.push_back({placement.offset, payload->bytes.size()});
    }
    return images;
}

Outcome<> run_write(const Command& command, std::span<const ImagePlacement> placements,
                    const ToolTimeLimits& limits, const WriteRunTexts& texts, const ShareWatch& watch) {
    std::optional<WriteShare> share;
    if (watch.on_rise) {
        if (auto images = sized_images(placements, watch.images)) share.emplace(std::move(*images), watch.on_rise);
    }
    const ToolEnd end = run_tool(command, limits.write, limits.grace, share ? &*share : nullptr);
    switch (end.kind) {
        case ToolEnd::Kind::NotStarted:
            print_line(texts.lines.start_line + end.description);
            return run_failed(texts.lines.start_failure, end);
        case ToolEnd::Kind::WaitFailed:
            print_line(texts.lines.wait_line + end.description);
            return run_failed(texts.lines.start_failure, end);
        case ToolEnd::Kind::TimedOut:  // ended by our signal
        case ToolEnd::Kind::Signalled:
            if (texts.reports_exit) print_line(console_text::kNoStatusCode);
            return run_failed(texts.lines.exit_failure, end);
        case ToolEnd::Kind::Exited:
            if (end.code == 0) return {};
            if (texts.reports_exit)
                print_line(console_text::kStatusCodeNotZero + std::to_string(end.code));
            return run_failed(texts.lines.exit_failure, end);
    }
    return {};
}

}  // namespace

Outcome<> flash_firmware_to_board(const std::string& port, const ToolTimeLimits& limits) {
    return flash_firmware_watched(port, limits, {});
}

Outcome<> flash_filesystem_to_board(const std::string& port, const ToolTimeLimits& limits) {
    return flash_filesystem_watched(port, limits, {});
}

Outcome<> flash_firmware_watched(const std::string& port, const ToolTimeLimits& limits, const ShareWatch& watch) {
    return run_write(get_esptool_firmware_flash_cmd(port), app_image_placements(), limits,
                     {console_text::kFirmwareRun, true},
                     watch);
}

Outcome<> flash_filesystem_watched(const std::string& port, const ToolTimeLimits& limits, const ShareWatch& watch) {
    return run_write(get_esptool_fs_flash_cmd(port), filesystem_placements(), limits,
                     {console_text::kFilesystemRun, false},
                     watch);
}
