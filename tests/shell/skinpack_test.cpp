// The archive packer run as the build runs it, and the demo archive it made.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell/resource_archive.h"

namespace fs = std::filesystem;
using lm::archive::SkinStore;

namespace {

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int runPacker(const std::string& args) {
  std::string command = std::string("'") + LM_SKINPACK_EXE + "' " + args + " 2>/dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the Python script (written to path) with the arguments; its output and errors.
std::string runPython(const fs::path& path, const std::string& script, const std::string& args) {
  writeFile(path, script);
  const std::string command = "python3 '" + path.string() + "' " + args + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "(no python)";
  char buf[512] = {};
  std::string output;
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  ::pclose(p);
  return output;
}

class SkinpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lm-skinpack-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(SkinpackTest, PacksAFolderEncryptedWithTheGbkPassword) {
  const fs::path in = dir_ / "web";
  writeFile(in / "index.html", "<html></html>");
  writeFile(in / "css" / "a.css", "a{}");
  writeFile(in / "js" / "deep" / "b.js", std::string(50000, 'b'));
  writeFile(in / "empty.txt", "");
  writeFile(dir_ / "pw", "收银台密码\n");
  const std::string out = (dir_ / "skin").string();

  ASSERT_EQ(runPacker("--input '" + in.string() + "' --output '" + out + "' --password-file '" +
                      (dir_ / "pw").string() + "'"),
            0);
  EXPECT_FALSE(fs::exists(out + ".partial"));

  SkinStore store(out, lm::archive::passwordFromSetting("收银台密码"));
  EXPECT_EQ(*store.get("css/a.css"), "a{}");
  EXPECT_EQ(*store.get("js/deep/b.js"), std::string(50000, 'b'));
  EXPECT_EQ(*store.get("index.html"), "<html></html>");
  EXPECT_EQ(store.get("empty.txt")->size(), 0u);
  // Entries in byte order of their names: css/a.css, empty.txt, index.html, js/deep/b.js.
  EXPECT_EQ(store.indexed("js/deep/b.js"), 3);

  // Encrypted: another password fails the check.
  SkinStore wrong(out, "lm-demo-skin");
  EXPECT_EQ(wrong.get("css/a.css"), nullptr);
}

TEST_F(SkinpackTest, ArchiveOpensInAnotherZipReader) {
  // Python's zipfile decrypts the traditional encryption on its own: what the
  // packer writes is the standard form, not only what our reader accepts.
  const fs::path in = dir_ / "web";
  writeFile(in / "index.html", "<p>hi</p>");
  writeFile(in / "js" / "app.js", std::string(20000, 'j') + "end");
  writeFile(dir_ / "pw", "收银台密码");
  const std::string out = (dir_ / "skin").string();
  ASSERT_EQ(runPacker("--input '" + in.string() + "' --output '" + out + "' --password-file '" +
                      (dir_ / "pw").string() + "'"),
            0);
  std::string hex;
  for (unsigned char c : lm::archive::passwordFromSetting("收银台密码")) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "pw = bytes.fromhex(sys.argv[2])\n"
      "print(all(i.flag_bits & 1 for i in z.infolist()), len(z.read('js/app.js', pwd=pw)), z.read('index.html', pwd=pw).decode())\n";
  EXPECT_EQ(runPython(dir_ / "check.py", script, "'" + out + "' " + hex), "True 20003 <p>hi</p>\n");
}

// 70,000 entries, more than the classic end record can count: the packer writes ZIP64
// end records, so the reader (and Python's zipfile) see every entry, the start page
// last of all; a name the archive lacks is answered from the index, not by a walk.
TEST_F(SkinpackTest, ArchiveOfSeventyThousandEntries) {
  // The many small files go to memory (tmpfs) where there is one: a disk folder costs seconds.
  char tmpl[] = "/dev/shm/lm-skinpack-test-XXXXXX";
  std::unique_ptr<char, void (*)(char*)> memory(::mkdtemp(tmpl), [](char* p) {
    if (p) fs::remove_all(p);
  });
  const fs::path in = (memory ? fs::path(memory.get()) : dir_) / "web";
  const int kPages = 70000;
  for (int i = 0; i < kPages; ++i) {
    if (i % 1000 == 0) fs::create_directories(in / ("p" + std::to_string(10 + i / 1000)));
    char name[32];
    std::snprintf(name, sizeof name, "p%02d/%05d.css", 10 + i / 1000, i);
    const std::string text = std::to_string(i);
    const int fd = ::open((in / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  writeFile(in / "zz" / "index.html", "<p>start</p>");
  writeFile(dir_ / "pw", "pw");
  const std::string out = (dir_ / "skin").string();
  ASSERT_EQ(runPacker("--input '" + in.string() + "' --output '" + out + "' --password-file '" +
                      (dir_ / "pw").string() + "'"),
            0);

  SkinStore store(out, "pw");
  ASSERT_TRUE(store.get("zz/index.html"));
  EXPECT_EQ(*store.get("zz/index.html"), "<p>start</p>");
  EXPECT_EQ(store.indexed("zz/index.html"), kPages);
  EXPECT_EQ(*store.get("p79/69999.css"), "69999");
  EXPECT_EQ(*store.get("p10/00000.css"), "0");

  // A miss in a 0.6 s walk of every entry before; now a look at the index, which opens
  // no archive.
  const std::uint64_t opened = store.stats().archiveOpens;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(store.get("missing" + std::to_string(i) + ".html"), nullptr);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(store.stats().archiveOpens, opened) << "archives opened by 200 misses";
  EXPECT_LT(spent, std::chrono::seconds(60)) << "200 misses";  // a guard only
  EXPECT_EQ(store.stats().entryOpens, 3u);

  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(len(z.infolist()), z.read('zz/index.html', pwd=b'pw').decode())\n";
  EXPECT_EQ(runPython(dir_ / "check.py", script, "'" + out + "'"), "70001 <p>start</p>\n");
}

TEST_F(SkinpackTest, RefusesBadInputAndLeavesNoArchive) {
  const fs::path in = dir_ / "web";
  writeFile(in / "index.html", "x");
  const std::string out = (dir_ / "skin").string();
  struct Case {
    std::string args;
    int code;
  } cases[] = {
      {"--input '" + (dir_ / "absent").string() + "' --output '" + out + "'", 1},
      {"--input '" + in.string() + "' --output '" + out + "' --password-file '" + (dir_ / "nopw").string() + "'", 1},
      {"--input '" + in.string() + "' --output '" + (dir_ / "no" / "such" / "skin").string() + "'", 1},
      {"--input '" + in.string() + "'", 2},
      {"--bogus x", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runPacker(c.args), c.code) << c.args;
    EXPECT_FALSE(fs::exists(out)) << c.args;
  }
  // A name the reader could never match is refused.
  writeFile(in / std::string(250, 'n') / "file.html", "x");
  EXPECT_EQ(runPacker("--input '" + in.string() + "' --output '" + out + "'"), 1);
  EXPECT_FALSE(fs::exists(out));
}

TEST(DemoSkin, BuiltArchiveServesTheTillPage) {
  std::ifstream pw(LM_DEMO_SKIN_PASSWORD_FILE, std::ios::binary);  // the configured password
  const std::string password(std::istreambuf_iterator<char>(pw), {});
  lm::archive::ArchiveConfig config = lm::archive::cashierConfig(lm::archive::passwordFromSetting(password));
  config.archivePath = LM_DEMO_SKIN;
  config.fontPath = "/nonexistent/MSYH.TTF";
  struct Case {
    const char* url;
    const char* mime;
    const char* contains;
  } cases[] = {
      {"http://local//index.html", "text/html", "device-panel"},
      {"http://local//index", "text/html", "js/till.js"},
      {"http://local//css/till.css", "text/css", ".band"},
      {"http://local//js/till.js", "*/*", "Window.SetTitle:"},
  };
  for (const auto& c : cases) {
    auto r = lm::archive::lookup(c.url, config);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->mimeType, c.mime) << c.url;
    EXPECT_NE(r->data->find(c.contains), std::string::npos) << c.url;
  }
  SkinStore wrong(LM_DEMO_SKIN, "wrong password");
  EXPECT_EQ(wrong.get("index.html"), nullptr);
}
