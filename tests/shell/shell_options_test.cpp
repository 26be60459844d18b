// Program options of the shell that are plain rules: the narrow-screen zoom and the path
// a download's save dialog proposes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "shell/client_handler.h"
#include "shell/downloads.h"
#include "test_process.h"

namespace {

TEST(NarrowScreenZoom, BelowTheWidthOnly) {
  // -1.5 is a zoom level, and 1.2 to the power -1.5 is about 0.7607. Widths 1024 and 1279 give the
  // same factor, so only the threshold matters, and 1280 itself is not narrow.
  EXPECT_NEAR(lm::shell::narrowScreenZoom(1024, 1280, -1.5), 0.7607, 0.0001);
  EXPECT_NEAR(lm::shell::narrowScreenZoom(1279, 1280, -1.5), 0.7607, 0.0001);
  EXPECT_EQ(lm::shell::narrowScreenZoom(1280, 1280, -1.5), 1.0);
  EXPECT_EQ(lm::shell::narrowScreenZoom(1920, 1280, -1.5), 1.0);
}

TEST(DownloadPath, FolderSlashSuggestedName) {
  EXPECT_EQ(lm::shell::downloadPathIn("/home/a/文档", "日报 2024.xlsx"), "/home/a/文档/日报 2024.xlsx");
  // Slashes in the suggested name become underscores, so the result stays one file name directly
  // inside the folder.
  EXPECT_EQ(lm::shell::downloadPathIn("/home/a/Documents", "../x/y.txt"), "/home/a/Documents/.._x_y.txt");
  EXPECT_EQ(lm::shell::downloadPathIn("", "a.txt"), "");
}

TEST(DownloadPath, DocumentsFolderIsCreated) {
  lm::test::TempDir home("docs-home");
  std::filesystem::create_directories(home / "config");
  lm::test::writeFile(home / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/我的文档\"\n");
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // GLib caches the special folders, so the reload must come after the config file and both
  // variables are in place.
  g_reload_user_special_dirs_cache();
  EXPECT_EQ(lm::shell::documentsFolder(), home / "我的文档");
  EXPECT_TRUE(std::filesystem::is_directory(home / "我的文档"));
}

}  // namespace
