#pragma once

// Fakes for the edges of the host side: the serial-port facility, the window
// that receives progress events, and the console.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <sstream>
#include <string>
#include <vector>

#include "console.hpp"
#include "failure_cause.hpp"
#include "port_trouble.hpp"
#include "run_log.hpp"
#include "serial_ports.hpp"
#include "window_handle.hpp"

// The cause a failed job or light test carries for the window; `otherwise`
// when it succeeded or carries none.
inline FailureReason reason_of(const Outcome<>& result, FailureReason otherwise = {FailureCause::tool_failed, {}}) {
    if (result.ok() || !result.failure().reason) return otherwise;
    return *result.failure().reason;
}

// Records every call in order ("open /dev/x", "rts true", "write TEST",
// "close", ...) and fails the ones it is told to.
class FakeSerialPorts final : public SerialPorts {
public:
    std::vector<PortEntry> ports;
    std::optional<std::string> list_failure;
    std::optional<std::string> open_failure;
    PortOpenProblem open_problem = PortOpenProblem::other;  // reported with open_failure
    std::vector<std::string> failing_calls;  // e.g. "rts true", "write"
    std::function<void()> on_list;           // runs inside list(), e.g. to hold a job up
    SerialSettings opened_with;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Outcome<std::vector<PortEntry>> list() override {
        if (on_list) on_list();
        record("list");
        if (list_failure) return fail(*list_failure);
        return ports;
    }

    Outcome<std::unique_ptr<SerialPort>> open(const std::string& path, const SerialSettings& settings) override {
        record("open " + path);
        if (open_failure) {
            Failure refused = fail(*open_failure);
            refused.port_problem = open_problem;
            return refused;
        }
        opened_with = settings;
        return std::unique_ptr<SerialPort>(std::make_unique<Port>(*this));
    }

private:
    class Port final : public SerialPort {
    public:
        explicit Port(FakeSerialPorts& owner) : owner_(owner) {}
        ~Port() override { owner_.record("close"); }
        Outcome<> set_rts(bool on) override { return owner_.call(std::string("rts ") + (on ? "true" : "false")); }
        Outcome<> set_dtr(bool on) override { return owner_.call(std::string("dtr ") + (on ? "true" : "false")); }
        Outcome<> write_all(std::span<const std::uint8_t> bytes) override {
            if (owner_.fails("write")) {
                owner_.record("write failed");
                return fail("Resource temporarily unavailable");
            }
            return owner_.call("write " + std::string(bytes.begin(), bytes.end()));
        }

    private:
        FakeSerialPorts& owner_;
    };

    bool fails(const std::string& call) const {
        return std::find(failing_calls.begin(), failing_calls.end(), call) != failing_calls.end();
    }
    Outcome<> call(const std::string& name) {
        if (fails(name)) {
            record(name + " failed");
            return fail("Inappropriate ioctl for device");
        }
        record(name);
        return {};
    }
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

inline PortEntry usb_port(std::string name, std::optional<std::string> product,
                          std::optional<std::string> manufacturer = "Silicon Labs",
                          std::optional<std::string> serial = "0001") {
    PortEntry entry;
    entry.name = std::move(name);
    entry.transport = PortTransport::Usb;
    entry.product = std::move(product);
    entry.manufacturer = std::move(manufacturer);
    entry.serial_number = std::move(serial);
    return entry;
}

inline PortEntry other_port(std::string name, PortTransport transport) {
    PortEntry entry;
    entry.name = std::move(name);
    entry.transport = transport;
    return entry;
}

// A window that keeps what it was sent.
class RecordingWindow final : public WindowHandle {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    const std::string& label() const override { return label_; }

    Outcome<> emit(std::string_view event, std::string payload) const override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload)});
        if (refuse) return fail("the window is gone");
        return {};
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Keeps the file it was asked to show, and answers as told.
    void show_in_file_manager(const std::string& file, std::function<void(Outcome<>)> done) const override {
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(file);
        }
        done(refuse_to_show ? Outcome<>(fail("no file manager answered")) : Outcome<>());
    }

    std::vector<std::string> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    bool refuse = false;
    bool refuse_to_show = false;

private:
    std::string label_ = "main";
    mutable std::mutex mutex_;
    mutable std::vector<Event> events_;
    mutable std::vector<std::string> shown_;
};

// Standard output, lines as written, captured at the descriptor so that
// child processes' output is in it too, in order.
class ConsoleCapture {
public:
    ConsoleCapture() { testing::internal::CaptureStdout(); }
    ~ConsoleCapture() {
        if (!taken_) (void)testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> lines() {
        taken_ = true;
        std::istringstream text(testing::internal::GetCapturedStdout());
        std::vector<std::string> out;
        for (std::string line; std::getline(text, line);) out.push_back(line);
        return out;
    }

private:
    bool taken_ = false;
};

// Calls `on_line` with each line the host prints through std::cout, on the
// printing thread, once the line is complete: a way to act between two steps
// of a job. The text still goes on to standard output.
class ConsoleLineHook final : public std::streambuf {
public:
    explicit ConsoleLineHook(std::function<void(const std::string&)> on_line)
        : on_line_(std::move(on_line)), saved_(std::cout.rdbuf(this)) {}
    ~ConsoleLineHook() override { std::cout.rdbuf(saved_); }
    ConsoleLineHook(const ConsoleLineHook&) = delete;
    ConsoleLineHook& operator=(const ConsoleLineHook&) = delete;

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        saved_->sputc(traits_type::to_char_type(ch));
        if (ch == '\n') {
            saved_->pubsync();
            on_line_(line_);
            line_.clear();
        } else {
            line_ += traits_type::to_char_type(ch);
        }
        return ch;
    }
    int sync() override { return saved_->pubsync(); }

private:
    std::function<void(const std::string&)> on_line_;
    std::streambuf* saved_;
    std::string line_;
};

// A run log that keeps its entries, and fails every append from the
// `fail_from`-th on (counted from 1) with "No space left on device".
class RecordingRunLog final : public RunLogFile {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> entries;
        std::size_t appends = 0;
    };

    explicit RecordingRunLog(std::shared_ptr<Shared> shared, std::size_t fail_from = 0, std::string path = {})
        : shared_(std::move(shared)), fail_from_(fail_from), path_(std::move(path)) {}

    std::string path() const override { return path_; }

    Outcome<> append(std::string_view text) override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->appends;
        if (fail_from_ != 0 && shared_->appends >= fail_from_)
            return fail("couldn't write /state/run.log: No space left on device");
        shared_->entries.emplace_back(text);
        return {};
    }

private:
    std::shared_ptr<Shared> shared_;
    std::size_t fail_from_;
    std::string path_;
};

// Starts the process-wide run log over a RecordingRunLog for one test, and
// stops it afterwards.
class ScopedRunLog {
public:
    explicit ScopedRunLog(std::size_t fail_from = 0, std::vector<std::string> header = {}, std::string path = {}) {
        const RunLogFailure failure = start_run_log(
            std::unique_ptr<RunLogFile>(std::make_unique<RecordingRunLog>(shared_, fail_from, path)), header);
        if (failure) print_line(*failure);
    }
    ~ScopedRunLog() { stop_run_log(); }
    ScopedRunLog(const ScopedRunLog&) = delete;
    ScopedRunLog& operator=(const ScopedRunLog&) = delete;

    std::vector<std::string> entries() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->entries;
    }
    std::size_t appends() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->appends;
    }

private:
    std::shared_ptr<RecordingRunLog::Shared> shared_ = std::make_shared<RecordingRunLog::Shared>();
};

// Says the same about every trouble, and keeps what it was asked.
class FakePortTrouble final : public PortTrouble {
public:
    std::optional<PortDiagnosis> answer;
    std::vector<std::string> asked;

    std::optional<PortDiagnosis> why_no_board() override {
        asked.push_back("no board");
        return answer;
    }
    std::optional<PortDiagnosis> why_not_opened(const std::string& path, PortOpenProblem,
                                                const std::string& failure) override {
        asked.push_back("not opened " + path + ": " + failure);
        return answer;
    }
};
