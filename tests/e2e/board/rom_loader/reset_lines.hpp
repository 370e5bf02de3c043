#pragma once

// The board's reset circuit as a DevKit wires it to the bridge's modem
// lines: EN = not (RTS and not DTR), IO0 = not (DTR and not RTS). The lines
// are learnt from the modem-line library's records in the board's events
// file ("<seconds> RTS true", "... DTR false unchanged", "... refused").

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One request of the modem-line library to set a line.
struct LineRequest {
    double at = 0;  // the library's monotonic time stamp
    bool rts = false;  // else DTR
    bool asserted = false;
};
// Nothing for lines that set no line: received bytes, refused requests.
std::optional<LineRequest> parse_line_request(std::string_view line);

class ResetLines {
public:
    // The levels the modem-line library starts every process with
    // (FAKE_BOARD_LINES_AT_START's words, "DTR" when unset).
    explicit ResetLines(std::string_view lines_at_start);

    struct EnChange {
        double at = 0;
        bool en_fell = false;  // else it rose
    };
    std::optional<EnChange> set(const LineRequest& request);

    bool en() const { return !(rts_ && !dtr_); }
    bool io0() const { return !(dtr_ && !rts_); }

private:
    bool rts_ = false;
    bool dtr_ = false;
};

// Follows a file that others append lines to, from where it stood when
// opened; a truncated file is read again from its start.
class FollowedFile {
public:
    explicit FollowedFile(std::string path);
    ~FollowedFile();
    FollowedFile(const FollowedFile&) = delete;
    FollowedFile& operator=(const FollowedFile&) = delete;

    // Readable (for poll) whenever the file has changed; -1 if the watch could
    // not be set up, in which case the caller must poll by time.
    int watch_fd() const { return watch_fd_; }
    // The complete lines added since the last call.
    std::vector<std::string> new_lines();

private:
    std::string path_;
    int fd_ = -1;
    int watch_fd_ = -1;
    long long offset_ = 0;
    std::string partial_;
};
