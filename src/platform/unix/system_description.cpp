/*
 * Finds texts that name the distribution and the kernel. Candidate os-release files are tried in
 * order, each parsed into a map of fields from which a name is picked. An unreadable file yields
 * an empty name, so the search moves on, ending in "unknown".
 */
#include "platform/unix/system_description.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <map>

namespace {

// os-release values may be quoted, with backslash escapes inside quotes.
std::string unquoted(const std::string& value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
        return value;
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash gives way to the character after it, so "a\$b" becomes a$b; one right before
        // the closing quote stays.
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::string distribution_from_os_release(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
        fields[line.substr(0, equals)] = unquoted(line.substr(equals + 1));
    }
    // Indexing a missing key yields an empty string, so absent and empty fields count alike.
    if (!fields["PRETTY_NAME"].empty()) return fields["PRETTY_NAME"];
    std::string name = fields["NAME"];
    // NAME=Foo with VERSION=2 gives "Foo 2"; VERSION alone gives "2", without a leading space.
    if (!fields["VERSION"].empty()) name += (name.empty() ? "" : " ") + fields["VERSION"];
    return name;
}

std::string distribution_name(std::span<const std::filesystem::path> files) {
    for (const std::filesystem::path& file : files) {
        if (std::string name = distribution_from_os_release(file); !name.empty()) return name;
    }
    return "unknown";
}

std::string distribution_name() {
    // The administrator's file overrides the vendor's.
    const std::filesystem::path files[] = {"/etc/os-release", "/usr/lib/os-release"};
    return distribution_name(files);
}

std::string kernel_description() {
    utsname names{};
    if (::uname(&names) != 0) return "unknown";
    return std::string(names.sysname) + " " + names.release + " " + names.version + " " + names.machine;
}
