#include "machine_run_log.hpp"

#include <string>
#include <vector>

#include "console.hpp"
#include "payloads.hpp"
#include "platform/run_log_place.hpp"
#include "platform/unix/run_log_files.hpp"
#include "platform/unix/system_description.hpp"
#include "run_log.hpp"

void start_machine_run_log(std::string_view program, std::string_view version) {
    const auto directory = platform_run_log_directory();
    Outcome<std::unique_ptr<RunLogFile>> file =
        directory ? create_run_log_file(*directory)
                  : Outcome<std::unique_ptr<RunLogFile>>(fail("the user's home directory is not known"));
    const RunLogFailure failure = start_run_log(
        std::move(file),
        {std::string(program) + " " + std::string(version),
         std::string("images: ") + (carried_images_are_stand_ins() ? "development stand-ins" : "genuine"),
         "system: " + distribution_name(), "kernel: " + kernel_description()});
    if (failure) print_line(*failure);
}
