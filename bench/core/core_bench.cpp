// Times the installation job's own work against the least the same work can
// cost, measured in the same run, pair by pair:
//   staging  the job's staging step against a plain write of the same bytes
//            into a fresh directory; also the heap it takes meanwhile
//   start    install_firmware through the real dispatcher up to the first
//            tool run's main(), against the plain write plus one posix_spawn
//            of the same tool up to its main()
//   answer   the last tool run's end to the page's answer, against a bare
//            child's end to its waitpid() returning
// Prints one line of samples per measured pair, in nanoseconds, for
// bench/core/run to turn into figures:
//   staging <job> <floor>
//   heap <bytes> <allocations> <payload-sized allocations> <payload bytes>
//   removal <ns>   removing the plain-written directory, for the answer's note
//   start <job> <floor>
//   answer <job> <floor>
// The job's console lines and the tool's output go to /dev/null; the
// figures are about the job, not the terminal.
//
// usage: tolvane-core-bench --runs N

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_dispatcher.hpp"
#include "heap_counter.hpp"
#include "install_job.hpp"
#include "payloads.hpp"
#include "platform/port_rules.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* kToolLogVariable = "TOLVANE_BENCH_TOOL_LOG";
constexpr int kToolRunsPerJob = 3;  // erase, application images, file system
constexpr auto kAnswerLimit = std::chrono::seconds(60);

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

[[noreturn]] void fail_bench(const std::string& text) { throw std::runtime_error(text); }

std::string system_error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The benchmark's scratch directory, beside where the job would stage (so on
// the same file system), removed with everything in it at the end:
//   staging/   TMPDIR for the job, and where the floors write
//   tool.log   the timing tool's lines
class BenchRoot {
public:
    BenchRoot() {
        const char* tmpdir = std::getenv("TMPDIR");
        const fs::path parent = (tmpdir && *tmpdir) ? fs::path(tmpdir) : fs::path("/tmp");
        std::string name = (parent / "tolvane-core-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) fail_bench(system_error_text("can't create " + name));
        root_ = name;
        fs::create_directory(staging());
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;
    ~BenchRoot() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path staging() const { return root_ / "staging"; }
    fs::path tool_log() const { return root_ / "tool.log"; }

private:
    fs::path root_;
};

void remove_tree(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) fail_bench("can't remove " + path.string() + ": " + error.message());
}

// The floor of staging: a fresh directory and, for each payload, one
// open/write/close straight from the bytes in memory. The tool gets its
// mode at creation, as a plain writer would give it.
fs::path plain_write(const fs::path& parent, std::span<const Payload> payloads) {
    std::string name = (parent / "plain-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) fail_bench(system_error_text("can't create " + name));
    for (const Payload& payload : payloads) {
        const std::string path = name + "/" + std::string(payload.name);
        const mode_t mode = payload.name == "esptool" ? 0755 : 0644;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) fail_bench(system_error_text("can't create " + path));
        std::span<const std::byte> rest = payload.bytes;
        while (!rest.empty()) {
            const ssize_t written = ::write(fd, rest.data(), rest.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                fail_bench(system_error_text("can't write " + path));
            }
            rest = rest.subspan(static_cast<std::size_t>(written));
        }
        if (::close(fd) != 0) fail_bench(system_error_text("can't close " + path));
    }
    return name;
}

std::size_t smallest_payload(std::span<const Payload> payloads) {
    std::size_t smallest = SIZE_MAX;
    for (const Payload& payload : payloads) smallest = std::min(smallest, payload.bytes.size());
    return smallest;
}

std::size_t total_bytes(std::span<const Payload> payloads) {
    std::size_t total = 0;
    for (const Payload& payload : payloads) total += payload.bytes.size();
    return total;
}

// --- the timing tool ---------------------------------------------------------

struct ToolTimes {
    std::vector<long long> starts;
    std::vector<long long> ends;
};

void clear_tool_log(const fs::path& log) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail_bench(system_error_text("can't clear " + log.string()));
    ::close(fd);
}

ToolTimes read_tool_log(const fs::path& log, int expected_runs) {
    ToolTimes times;
    std::ifstream in(log);
    std::string key;
    long long ns = 0;
    while (in >> key >> ns) (key == "start" ? times.starts : times.ends).push_back(ns);
    if (static_cast<int>(times.starts.size()) != expected_runs || static_cast<int>(times.ends.size()) != expected_runs)
        fail_bench("the timing tool ran " + std::to_string(times.starts.size()) + " times (" +
                   std::to_string(times.ends.size()) + " ends), expected " + std::to_string(expected_runs));
    return times;
}

std::vector<std::byte> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail_bench("can't read " + path.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// --- the dispatcher's edges --------------------------------------------------

// One CP210x board, as libserialport would list it; the job only lists.
class OneBoardPorts final : public SerialPorts {
public:
    Outcome<std::vector<PortEntry>> list() override {
        PortEntry entry;
        entry.name = "/dev/ttyUSB0";
        entry.transport = PortTransport::Usb;
        entry.manufacturer = "Silicon Labs";
        entry.product = "CP2102 USB to UART Bridge Controller";
        entry.serial_number = "0001";
        return std::vector<PortEntry>{entry};
    }
    Outcome<std::unique_ptr<SerialPort>> open(const std::string&, const SerialSettings&) override {
        return fail("the benchmark opens no port");
    }
};

// Takes the progress events as a window would queue them, and counts them.
class CountingWindow final : public WindowHandle {
public:
    const std::string& label() const override { return label_; }
    Outcome<> emit(std::string_view, std::string) const override {
        std::lock_guard lock(mutex_);
        ++events_;
        return {};
    }

private:
    std::string label_ = "main";
    mutable std::mutex mutex_;
    mutable int events_ = 0;
};

struct Answer {
    std::mutex mutex;
    std::condition_variable changed;
    bool given = false;
    bool resolved = false;
    long long at_ns = 0;
    std::string rejection;
};

class TimingResponder final : public Responder {
public:
    explicit TimingResponder(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    void resolve(nlohmann::json) override { give(true, {}); }
    void reject(nlohmann::json value) override { give(false, value.dump()); }

private:
    void give(bool resolved, std::string rejection) {
        const long long now = monotonic_ns();
        std::lock_guard lock(answer_->mutex);
        answer_->given = true;
        answer_->resolved = resolved;
        answer_->at_ns = now;
        answer_->rejection = std::move(rejection);
        answer_->changed.notify_all();
    }
    std::shared_ptr<Answer> answer_;
};

// --- the figures -------------------------------------------------------------

struct Pair {
    long long job_ns;
    long long floor_ns;
};

struct StagingPair {
    Pair time;
    HeapTally heap;
    long long removal_ns;
};

StagingPair measure_staging(bool job_first, std::span<const Payload> payloads, const fs::path& parent) {
    StagingPair pair{};
    const auto job = [&] {
        heap_count_start(smallest_payload(payloads));
        const long long started = monotonic_ns();
        auto staged = stage_payloads(payloads);
        const long long ended = monotonic_ns();
        pair.heap = heap_count_stop();
        if (!staged) fail_bench("staging failed: " + staged.error());
        pair.time.job_ns = ended - started;
        if (auto removed = staged.value().remove(); !removed) fail_bench(removed.error());
    };
    const auto floor = [&] {
        const long long started = monotonic_ns();
        const fs::path written = plain_write(parent, payloads);
        const long long removing = monotonic_ns();
        pair.time.floor_ns = removing - started;
        remove_tree(written);
        pair.removal_ns = monotonic_ns() - removing;
    };
    if (job_first) {
        job();
        floor();
    } else {
        floor();
        job();
    }
    return pair;
}

struct JobPairs {
    Pair start;
    Pair answer;
};

class JobBench {
public:
    JobBench(const BenchRoot& root, std::span<const Payload> payloads)
        : root_(root),
          payloads_(payloads),
          dispatcher_(make_command_dispatcher(services(payloads))),
          window_(std::make_shared<CountingWindow>()) {}

    JobBench(const JobBench&) = delete;
    JobBench& operator=(const JobBench&) = delete;

    JobPairs measure(bool job_first) {
        JobPairs pairs{};
        if (job_first) {
            run_job(pairs);
            run_floor(pairs);
        } else {
            run_floor(pairs);
            run_job(pairs);
        }
        return pairs;
    }

private:
    // The program's own services but for the ports; the images, stand-ins or
    // not, say so as the program's do.
    static HostServices services(std::span<const Payload> payloads) {
        HostServices services{std::make_shared<OneBoardPorts>(), platform_port_rule, payloads, [](auto) {}};
        services.stand_in_images = carried_images_are_stand_ins();
        return services;
    }

    void run_job(JobPairs& pairs) {
        clear_tool_log(root_.tool_log());
        const fs::path directory_before = fs::current_path();
        auto answer = std::make_shared<Answer>();
        CommandMessage message{"install_firmware", nlohmann::json::object(), window_,
                               std::make_unique<TimingResponder>(answer)};

        const long long called = monotonic_ns();
        dispatcher_(std::move(message));
        {
            std::unique_lock lock(answer->mutex);
            if (!answer->changed.wait_for(lock, kAnswerLimit, [&] { return answer->given; }))
                fail_bench("install_firmware gave no answer within a minute");
        }
        if (!answer->resolved) fail_bench("install_firmware failed: " + answer->rejection);

        const ToolTimes tool = read_tool_log(root_.tool_log(), kToolRunsPerJob);
        pairs.start.job_ns = tool.starts.front() - called;
        pairs.answer.job_ns = answer->at_ns - tool.ends.back();

        if (fs::current_path() != directory_before)
            fail_bench("the job left the process in " + fs::current_path().string());
        if (!fs::is_empty(root_.staging())) fail_bench("the job left its staging directory behind");
    }

    void run_floor(JobPairs& pairs) {
        clear_tool_log(root_.tool_log());
        const long long started = monotonic_ns();
        const fs::path written = plain_write(root_.staging(), payloads_);
        const std::string tool = (written / "esptool").string();
        char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
        pid_t child = -1;
        if (const int error = ::posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv, environ); error != 0)
            fail_bench("can't start " + tool + ": " + std::strerror(error));
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        const long long reaped = monotonic_ns();
        if (waited < 0) fail_bench(system_error_text("waitpid"));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail_bench("the timing tool failed on its own");

        const ToolTimes times = read_tool_log(root_.tool_log(), 1);
        pairs.start.floor_ns = times.starts.front() - started;
        pairs.answer.floor_ns = reaped - times.ends.front();
        remove_tree(written);
    }

    const BenchRoot& root_;
    std::span<const Payload> payloads_;
    CommandHandler dispatcher_;
    std::shared_ptr<WindowHandle> window_;
};

int parse_runs(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--runs") {
        char* end = nullptr;
        const long runs = std::strtol(argv[2], &end, 10);
        if (end && *end == '\0' && runs > 0 && runs <= 1000) return static_cast<int>(runs);
    }
    std::fprintf(stderr, "usage: %s --runs N (1..1000)\n", argv[0]);
    std::exit(2);
}

// Standard output becomes /dev/null for the job's console lines and the
// tool; the samples go to what standard output was.
FILE* take_results_stream() {
    std::fflush(stdout);
    const int results = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (results < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        std::perror("can't set standard output aside");
        std::exit(1);
    }
    ::close(null);
    ::fcntl(results, F_SETFD, FD_CLOEXEC);
    FILE* stream = ::fdopen(results, "w");
    if (!stream) {
        std::perror("fdopen");
        std::exit(1);
    }
    return stream;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = parse_runs(argc, argv);
    FILE* results = take_results_stream();
    try {
        const BenchRoot root;
        // Before any thread starts: the job stages under TMPDIR, and the tool
        // finds its log through the environment it inherits.
        ::setenv("TMPDIR", root.staging().c_str(), 1);
        ::setenv(kToolLogVariable, root.tool_log().c_str(), 1);
        // A development build carries stand-in images, which the job writes
        // to no board unless told to; the board here is the timing tool.
        ::setenv("TOLVANE_ALLOW_STANDIN_IMAGES", "1", 1);

        const std::span<const Payload> carried = carried_payloads();
        const std::vector<std::byte> timing_tool = read_file(TOLVANE_BENCH_TIMING_TOOL);
        std::vector<Payload> with_timing_tool(carried.begin(), carried.end());
        for (Payload& payload : with_timing_tool)
            if (payload.name == "esptool") payload.bytes = timing_tool;

        // Run -1 warms caches, the allocator and the standard streams and is
        // not reported. Which side goes first alternates.
        for (int run = -1; run < runs; ++run) {
            const StagingPair pair = measure_staging(run % 2 == 0, carried, root.staging());
            if (run < 0) continue;
            std::fprintf(results, "staging %lld %lld\n", pair.time.job_ns, pair.time.floor_ns);
            std::fprintf(results, "heap %zu %zu %zu %zu\n", pair.heap.bytes, pair.heap.allocations, pair.heap.large,
                         total_bytes(carried));
            std::fprintf(results, "removal %lld\n", pair.removal_ns);
        }

        JobBench job(root, with_timing_tool);
        for (int run = -1; run < runs; ++run) {
            const JobPairs pairs = job.measure(run % 2 == 0);
            if (run < 0) continue;
            std::fprintf(results, "start %lld %lld\n", pairs.start.job_ns, pairs.start.floor_ns);
            std::fprintf(results, "answer %lld %lld\n", pairs.answer.job_ns, pairs.answer.floor_ns);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "core benchmark: %s\n", error.what());
        std::fclose(results);
        return 1;
    }
    std::fclose(results);
    return 0;
}
