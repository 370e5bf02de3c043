// The job stages exactly what the program carries: each image whole, at the
// manifest's size, and the tool executable before the first run.

#include <gtest/gtest.h>

#include "digest.hpp"
#include "fake_esptool.hpp"
#include "fakes.hpp"
#include "install_job.hpp"
#include "payload_manifest.hpp"
#include "platform/port_rules.hpp"
#include "temp_tree.hpp"

namespace {

TEST(StagedPayloads, EveryCarriedImageIsWrittenWholeUnderItsName) {
    TempTree tree;
    const auto tmp = tree.path() / "tmp";
    std::filesystem::create_directories(tmp);
    const std::string record = (tree.path() / "runs.txt").string();
    ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    ScopedEnv record_env("FAKE_ESPTOOL_RECORD", record.c_str());

    // The carried images, with the recording stand-in in place of the tool.
    std::vector<Payload> payloads(carried_payloads().begin(), carried_payloads().end());
    const std::string_view tool = kFakeEsptool;
    for (Payload& p : payloads)
        if (p.name == "esptool") p.bytes = std::as_bytes(std::span(tool.data(), tool.size()));

    auto ports = std::make_shared<FakeSerialPorts>();
    ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
    RecordingWindow window;
    auto result = install_firmware_sync(window, HostServices{ports, keep_linux_port, payloads, nullptr});
    ASSERT_TRUE(result.ok()) << result.error();

    const auto runs = read_esptool_runs(record);
    ASSERT_FALSE(runs.empty());
    const EsptoolRun& first = runs.front();
    ASSERT_EQ(first.digests.size(), 6u);
    for (const auto& entry : payload_manifest) {
        SCOPED_TRACE(std::string(entry.name));
        const auto carried = std::find_if(payloads.begin(), payloads.end(),
                                          [&](const Payload& p) { return p.name == entry.name; });
        ASSERT_NE(carried, payloads.end());
        EXPECT_EQ(first.digests.at(std::string(entry.name)), sha256_hex(carried->bytes));
        if (entry.name != "esptool") {
            EXPECT_EQ(carried->bytes.size(), entry.size);
        }
    }
    const auto tool_line = std::find_if(first.files.begin(), first.files.end(),
                                        [](const std::string& f) { return f.rfind("esptool ", 0) == 0; });
    ASSERT_NE(tool_line, first.files.end());
    EXPECT_EQ(tool_line->substr(tool_line->rfind(' ') + 1), "755");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
