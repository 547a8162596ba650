// A test with a fresh folder of its own below the temporary folder, named
// for the test, removed afterwards; touch() makes a small script in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

class FolderTest : public testing::Test {
protected:
    explicit FolderTest(std::string prefix) : prefix(std::move(prefix)) {}

    std::filesystem::path dir;

    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              (prefix + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void touch(const std::string& name)
    {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << "return 1\n";
    }

private:
    std::string prefix;
};
