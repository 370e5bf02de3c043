#include "install_job.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "console.hpp"
#include "console_texts.hpp"
#include "esptool_commands.hpp"
#include "flashing.hpp"
#include "platform/unix/staging_directory.hpp"
#include "platform/unix/working_directory.hpp"
#include "port_discovery.hpp"
#include "progress.hpp"
#include "run_log.hpp"

namespace {

struct StagedFile {
    const char* payload;  // name in the payload table
    const char* file;     // joined to the staging directory
    console_text::StagedFileTexts texts;
};

// In the order they are written. esptool is made executable right after it
// is written.
constexpr StagedFile kStagedFiles[] = {
    {"firmware.bin", "firmware.bin", console_text::kFirmwareFile},
    {"littlefs.bin", "littlefs.bin", console_text::kFilesystemFile},
    {"esptool", "./esptool", console_text::kEsptoolFile},
    {"bootloader.bin", "bootloader.bin", console_text::kBootloaderFile},
    {"boot_app0.bin", "boot_app0.bin", console_text::kBootAppFile},
    {"partitions.bin", "partitions.bin", console_text::kPartitionsFile},
};

constexpr const char* kStandInsAllowedVariable = "TOLVANE_ALLOW_STANDIN_IMAGES";

bool stand_ins_allowed() {
    const char* allowed = std::getenv(kStandInsAllowedVariable);
    return allowed && std::string_view(allowed) == "1";
}

Failure staging_failed(const std::string& inner_error) {
    print_line(console_text::kStagingFailedLine + inner_error);
    return fail(console_text::kStagingFailed);
}

// A full disk is the one staging failure a person can mend; anything else
// is a folder that cannot be written.
FailureCause staging_cause(int system_error) {
    return system_error == ENOSPC || system_error == EDQUOT ? FailureCause::disk_full
                                                             : FailureCause::file_not_written;
}

Outcome<> stage_file(const StagedFile& staged, StagingDirectory& directory, std::span<const Payload> payloads) {
    print_line(staged.texts.writing_line);
    const auto payload = std::find_if(payloads.begin(), payloads.end(),
                                      [&](const Payload& p) { return p.name == staged.payload; });
    Outcome<> written = payload == payloads.end() ? Outcome<>(fail("the program carries no such file"))
                                                  : directory.write_file(staged.file, payload->bytes);
    if (!written) {
        log_note("staging: couldn't write " + std::string(staged.payload) + " in " + directory.path().string() + ": " +
                 written.error());
        print_line(staged.texts.failure_line + written.error());
        return fail_system(staged.texts.inner_error, written.system_error());
    }
    return {};
}

// Why a tool run failed, from how it ended. Our flasher's exit status names
// the kind of failure; one that could not open the port is followed by the
// platform's diagnosis, as the light test does, so that the program holding
// the port is named. A port that does not answer as a board while other
// candidates are plugged in may simply be another device.
FailureReason tool_failure_reason(const Failure& failure, const BoardSearch& search, const HostServices& services) {
    const ToolEnd end = failure.tool_end.value_or(ToolEnd{ToolEnd::Kind::WaitFailed, {}, 0});
    const std::string& port = search.board->name;
    switch (end.kind) {
        case ToolEnd::Kind::NotStarted: return reason_for(FailureCause::tool_not_started);
        case ToolEnd::Kind::TimedOut: return reason_for(FailureCause::tool_timed_out);
        case ToolEnd::Kind::WaitFailed:
        case ToolEnd::Kind::Signalled: return reason_for(FailureCause::tool_failed);
        case ToolEnd::Kind::Exited: break;
    }
    if (!carried_tool_names_failures) return reason_for(FailureCause::tool_failed);
    if (const auto problem = port_problem_of_flasher_exit(end.code)) {
        return reason_from(report_not_opened(services.port_trouble.get(), port, *problem, ""),
                           cause_of_port_problem(*problem));
    }
    if (static_cast<FlasherExit>(end.code) == FlasherExit::no_answer && !search.others().empty())
        return reason_naming(FailureCause::chosen_no_answer, describe_device(*search.board));
    return reason_for(cause_of_flasher_exit(end.code));
}

// Leaves the staging directory for the saved one, or for home when that is
// gone, so the process never stays in a directory that is being deleted.
// False when there was nowhere to go.
bool return_to_saved_directory(const std::filesystem::path& saved) {
    auto back = change_directory(saved);
    if (back) return true;
    print_line(console_text::kNoWayBack + back.error());
    const std::optional<std::filesystem::path> home = home_directory();
    if (!home) {
        print_line(console_text::kNoHome);
        return false;
    }
    if (auto in_home = change_directory(*home); !in_home)
        print_line(console_text::kHomeNotEntered + in_home.error());
    return true;
}

}  // namespace

Outcome<StagingDirectory> stage_payloads(std::span<const Payload> payloads) {
    // The tool runs from the staging directory, so it goes where programs
    // may run.
    auto place = choose_staging_place();
    if (place) {
        for (const std::string& passed : place.value().passed_over) log_note("staging: passed over " + passed);
        if (!place.value().note.empty()) print_line(place.value().note);
    } else {
        log_note("staging: no place: " + place.error());
    }
    auto created = place ? StagingDirectory::create(place.value()) : Outcome<StagingDirectory>(fail(place.error()));
    if (!created) {
        // With no place at all, the passed-over notes are the reason.
        if (place && !place.value().parent.empty())
            log_note("staging: couldn't create a directory in " + place.value().parent.string() + ": " +
                     created.error());
        print_line(console_text::kNoTempDir);
        const bool nowhere = place && place.value().parent.empty();
        FailureReason why =
            report_cause(reason_for(nowhere ? FailureCause::no_staging_place : staging_cause(created.system_error())));
        return with_reason(staging_failed(console_text::kNoTempDir), std::move(why));
    }
    StagingDirectory staging = std::move(created).value();
    print_line(console_text::kTempDirPath + staging.path().string());

    for (const StagedFile& staged : kStagedFiles) {
        if (auto written = stage_file(staged, staging, payloads); !written) {
            FailureReason why = report_cause(reason_for(staging_cause(written.system_error())));
            return with_reason(staging_failed(written.error()), std::move(why));
        }
        if (std::string_view(staged.payload) == "esptool") {
            if (auto executable = staging.make_executable(staged.file); !executable) {
                // The system's words on it, where the system refused; a
                // program that is ending refuses on its own and says nothing.
                if (executable.system_error() != 0)
                    print_line(executable.error() + ": " + std::strerror(executable.system_error()));
                log_note("staging: couldn't make esptool executable in " + staging.path().string() + ": " +
                         executable.error());
                FailureReason why = report_cause(reason_for(FailureCause::file_not_written));
                return with_reason(staging_failed(executable.error()), std::move(why));
            }
        }
    }
    return staging;
}

Outcome<> install_firmware_sync(const WindowHandle& window, const HostServices& services, BoardChoice* board) {
    // Stand-ins are none of the device's software: erasing a real board and
    // writing them would wipe its firmware and its file system.
    if (services.stand_in_images && !stand_ins_allowed()) {
        print_line(std::string("This build carries development stand-in images, not the device's software, and "
                               "will not write them to a board. Build with the genuine images (README, \"Device "
                               "images\"), or set ") +
                   kStandInsAllowedVariable + "=1 to write the stand-ins to a test board");
        return with_reason(fail("This build carries development stand-in images"),
                           report_cause(reason_for(FailureCause::stand_in_images)));
    }

    auto staged = stage_payloads(services.payloads);
    if (!staged) return std::move(staged).failure();
    StagingDirectory staging = std::move(staged).value();

    send_to_front(window, "Searching for the Tolvane...", 0);
    auto found = find_board(*services.ports, services.keep_port, board);
    if (!found) {
        print_line(console_text::kComPortsFailed + found.error());
        return with_reason(fail(console_text::kNoDevicePort),
                           report_no_board_found(found.failure(), services.port_trouble.get()));
    }
    const BoardSearch search = std::move(found).value();
    const std::string port = search.board->name;
    print_line(console_text::kUsingPort + port);

    send_to_front(window, "Saving current working directory...", 1);
    auto saved = current_directory();
    if (!saved) {
        print_line(console_text::kNoCurrentDir + saved.error());
        return with_reason(fail(console_text::kCurrentDirNotSaved),
                           report_cause(reason_for(FailureCause::working_folder)));
    }

    send_to_front(window, "Changing to temporary directory...", 2);
    if (auto entered = staging.enter(); !entered) {
        print_line(console_text::kTempDirNotEnteredLine + entered.error());
        return with_reason(fail(console_text::kTempDirNotEntered),
                           report_cause(reason_for(FailureCause::working_folder)));
    }

    send_to_front(window, "Collecting necessary resources...", 3);
    if (auto erased = erase_firmware_from_board(port, services.tool_limits); !erased) {
        print_line(erased.error());
        FailureReason why = report_cause(tool_failure_reason(erased.failure(), search, services));
        return_to_saved_directory(saved.value());
        return with_reason(fail(console_text::kEraseFailed), std::move(why));
    }

    // The page's bar follows the share of each writing run the tool says it
    // has written; the shares reach the page from the tool's output relay.
    const auto share_watch = [&](std::uint32_t code) {
        return ShareWatch{services.payloads, [&window, code](unsigned percent) {
                              send_share_to_front(window, code, percent);
                          }};
    };
    const ShareWatch app_share = share_watch(4), filesystem_share = share_watch(5);

    send_to_front(window, "Installing the new program on the Light...", 4);
    if (auto flashed = flash_firmware_watched(port, services.tool_limits, app_share); !flashed) {
        print_line(console_text::kFirmwareFailedLine + flashed.error());
        FailureReason why = report_cause(tool_failure_reason(flashed.failure(), search, services));
        return_to_saved_directory(saved.value());
        return with_reason(fail(console_text::kFirmwareFailed), std::move(why));
    }

    send_to_front(window, "Almost done...", 5);
    if (auto flashed = flash_filesystem_watched(port, services.tool_limits, filesystem_share); !flashed) {
        print_line(console_text::kFilesystemFailedLine + flashed.error());
        FailureReason why = report_cause(tool_failure_reason(flashed.failure(), search, services));
        return_to_saved_directory(saved.value());
        return with_reason(fail(console_text::kFilesystemFailed), std::move(why));
    }

    send_to_front(window, "Finishing it up!...", 6);
    if (!return_to_saved_directory(saved.value())) return {};  // the staging directory goes silently

    print_line(console_text::kUploadFinished);
    send_to_front(window, "Done!", 7);

    if (auto removed = staging.remove(); removed)
        print_line(console_text::kTempDirDeleted);
    else
        print_line(console_text::kTempDirNotDeleted + removed.error());
    return {};
}
