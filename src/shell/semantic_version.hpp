#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "outcome.hpp"

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // after '-', empty when none
    std::string build;        // after '+', empty when none
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros,
// identifiers of ASCII letters, digits, hyphens and dots.
Outcome<SemanticVersion> parse_semantic_version(std::string_view text);
