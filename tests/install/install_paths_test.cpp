// Finding an install's shared folder from the executable's path: found only
// where PREFIX/bin/PROGRAM has PREFIX/share/robot-combat beside it, so a
// build tree keeps its own defaults.
#include "install/install_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class InstallPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("install-paths-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "prefix" / "bin");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(InstallPaths, TheShareFolderBesideBinIsFound) {
  fs::create_directories(root / "prefix" / "share" / "robot-combat");
  auto found = installedDataDirOf(root / "prefix" / "bin" / "arena");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (root / "prefix" / "share" / "robot-combat").lexically_normal());
}

TEST_F(InstallPaths, NothingWithoutTheShareFolderOrAPath) {
  // A build tree: the programs sit in build/, with no share/robot-combat near.
  EXPECT_FALSE(installedDataDirOf(root / "prefix" / "bin" / "arena").has_value());
  EXPECT_FALSE(installedDataDirOf(fs::path()).has_value());
  // A plain file of that name is no folder.
  fs::create_directories(root / "prefix" / "share");
  std::ofstream(root / "prefix" / "share" / "robot-combat") << "not a folder";
  EXPECT_FALSE(installedDataDirOf(root / "prefix" / "bin" / "arena").has_value());
}

TEST(InstallPathsOfThisProgram, ATestInTheBuildTreeIsNotInstalled) {
  EXPECT_FALSE(installedDataDir().has_value());
  EXPECT_FALSE(installedFile("lib/librobot.js").has_value());
}

}  // namespace
