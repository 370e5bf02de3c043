#pragma once

// A stand-in for esptool: records each run (working directory, arguments,
// the staged files with size and mode) and ends as the test asks, through
// environment variables:
//   FAKE_ESPTOOL_RECORD  file the records are appended to
//   FAKE_ESPTOOL_FAIL    which run fails: erase, app or fs
//   FAKE_ESPTOOL_HOW     how: an exit code, or "signal"
//   FAKE_ESPTOOL_REMOVE  a directory the file-system run deletes, to pull
//                        the saved working directory away from the job

#include <fstream>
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
{
  echo "run $run"
  echo "cwd $PWD"
  for arg in "$@"; do echo "arg $arg"; done
  for f in *; do echo "file $f $(stat -c '%s %a' "$f")"; done
  for f in *; do echo "digest $f $(sha256sum "$f" | cut -d ' ' -f 1)"; done
  echo "end"
} >> "$FAKE_ESPTOOL_RECORD"
echo "esptool stand-in: $run"
if [ "$run" = fs ] && [ -n "${FAKE_ESPTOOL_REMOVE:-}" ]; then rm -rf "$FAKE_ESPTOOL_REMOVE"; fi
if [ "$run" = "${FAKE_ESPTOOL_FAIL:-}" ]; then
  if [ "$FAKE_ESPTOOL_HOW" = signal ]; then kill -KILL $$; fi
  exit "$FAKE_ESPTOOL_HOW"
fi
exit 0
)SH";

struct EsptoolRun {
    std::string run;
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
        if (key == "run") runs.push_back({rest, {}, {}, {}, {}});
        else if (key == "cwd") runs.back().cwd = rest;
        else if (key == "arg") runs.back().args.push_back(rest);
        else if (key == "file") runs.back().files.push_back(rest);
        else if (key == "digest") runs.back().digests[rest.substr(0, rest.find(' '))] = rest.substr(rest.find(' ') + 1);
    }
    return runs;
}
