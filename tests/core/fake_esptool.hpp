#pragma once

// A stand-in for esptool: records each run (working directory, arguments,
// the staged files with size and mode) and ends as the test asks, through
// environment variables:
//   FAKE_ESPTOOL_RECORD  file the records are appended to
//   FAKE_ESPTOOL_FAIL    which run fails: erase, app or fs
//   FAKE_ESPTOOL_HOW     how: an exit code, "signal", "hang" (never ends on
//                        its own) or "hang-ignoring-term" (nor on SIGTERM);
//                        a hanging run starts a helper that hangs with it
//                        and records "helper <pid>"; each run records
//                        its own "pid <pid>" too
//   FAKE_ESPTOOL_REMOVE  a directory the file-system run deletes, to pull
//                        the saved working directory away from the job
//   FAKE_ESPTOOL_SAY_<run>  what that run prints after its own line, with
//                        printf's %b escapes (\n between lines, \r)

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

inline constexpr const char* kFakeEsptool = R"SH(#!/bin/sh
case "$*" in
  *erase_flash*) run=erase ;;
  *firmware.bin*) run=app ;;
  *littlefs.bin*) run=fs ;;
  *) run=unknown ;;
esac
echo "run $run" >> "$FAKE_ESPTOOL_RECORD"
echo "pid $$" >> "$FAKE_ESPTOOL_RECORD"
# A run that hangs starts its helper first: the run may be ended at its time
# limit before the slower records below are written.
if [ "$run" = "${FAKE_ESPTOOL_FAIL:-}" ]; then
  case "$FAKE_ESPTOOL_HOW" in
    hang-ignoring-term) trap '' TERM ;;
  esac
  case "$FAKE_ESPTOOL_HOW" in
    hang*)
      sleep 100000 &
      echo "helper $!" >> "$FAKE_ESPTOOL_RECORD" ;;
  esac
fi
{
  echo "cwd $PWD"
  for arg in "$@"; do echo "arg $arg"; done
  for f in *; do echo "file $f $(stat -c '%s %a' "$f")"; done
  for f in *; do echo "digest $f $(sha256sum "$f" | cut -d ' ' -f 1)"; done
  echo "end"
} >> "$FAKE_ESPTOOL_RECORD"
echo "esptool stand-in: $run"
eval "say=\${FAKE_ESPTOOL_SAY_$run:-}"
if [ -n "$say" ]; then printf '%b\n' "$say"; fi
if [ "$run" = fs ] && [ -n "${FAKE_ESPTOOL_REMOVE:-}" ]; then rm -rf "$FAKE_ESPTOOL_REMOVE"; fi
if [ "$run" = "${FAKE_ESPTOOL_FAIL:-}" ]; then
  case "$FAKE_ESPTOOL_HOW" in
    signal) kill -KILL $$ ;;
    hang*) while :; do wait; done ;;
  esac
  exit "$FAKE_ESPTOOL_HOW"
fi
exit 0
)SH";

struct EsptoolRun {
    std::string run;
    std::string helper;  // pid of the helper a hanging run started
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::string> files;  // "name size mode"
    std::map<std::string, std::string> digests;  // name -> SHA-256
};

inline std::vector<EsptoolRun> read_esptool_runs(const std::string& record) {
    std::vector<EsptoolRun> runs;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "run") runs.push_back({rest, {}, {}, {}, {}, {}});
        else if (key == "helper") runs.back().helper = rest;
        else if (key == "cwd") runs.back().cwd = rest;
        else if (key == "arg") runs.back().args.push_back(rest);
        else if (key == "file") runs.back().files.push_back(rest);
        else if (key == "digest") runs.back().digests[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
    }
    return runs;
}

// The console lines the job printed itself, without those of the tool.
inline std::vector<std::string> without_the_tools_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> ours;
    for (const auto& line : lines)
        if (line.rfind("esptool stand-in", 0) != 0) ours.push_back(line);
    return ours;
}

// Whether the process `pid` still runs a few seconds from now: gone, or only
// waiting to be reaped by whoever inherited it, counts as ended. A process
// that was just sent SIGKILL may take a moment to go.
inline bool still_running(const std::string& pid) {
    const auto running = [&] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string content;
        if (!std::getline(stat, content)) return false;
        const auto state_at = content.rfind(')') + 2;
        return state_at < content.size() && content[state_at] != 'Z' && content[state_at] != 'X';
    };
    for (int tries = 0; tries < 500; ++tries) {
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
