#pragma once

#include <memory>
#include <string_view>

#include "outcome.hpp"

struct pcre2_real_code_8;

// The compiled pattern that decides which targets a page may have opened
// outside the installer. Matching is Unicode-aware: \w takes letters and
// digits of any script, combining marks and connector punctuation.
// Read-only once compiled, so any thread may match with it.
class OpenTargetPattern {
public:
    static Outcome<OpenTargetPattern> compile(std::string_view pattern);

    // Searches `target` for the pattern. Text that is not valid UTF-8 never
    // matches.
    bool matches(std::string_view target) const;

private:
    struct Free {
        void operator()(pcre2_real_code_8* code) const;
    };
    explicit OpenTargetPattern(std::shared_ptr<pcre2_real_code_8> code) : code_(std::move(code)) {}

    std::shared_ptr<pcre2_real_code_8> code_;
};
