// Every file of a page directory is carried, and decompresses to exactly its
// bytes. Built once per page-files library, with PAGES_DIR naming the
// directory that library was made from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "shell/page_files.hpp"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files["/" + entry.path().lexically_relative(root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

TEST(CarriedPages, HoldEveryFileOfTheDirectoryByteForByte) {
    const auto expected = files_under(PAGES_DIR);
    ASSERT_FALSE(expected.empty());

    std::map<std::string, std::string> carried;
    for (const PageFile& file : carried_page_files()) {
        auto bytes = decompress_page_file(file);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        carried[std::string(file.path)] = std::string(bytes.value().begin(), bytes.value().end());
    }
    EXPECT_EQ(carried.size(), expected.size());
    for (const auto& [path, content] : expected) {
        auto found = carried.find(path);
        ASSERT_NE(found, carried.end()) << path << " is not carried";
        EXPECT_TRUE(found->second == content) << path << " differs from its source";
    }
}

}  // namespace
