/*
 * Copies the installed library and its companions into a fresh folder, loads it from there and
 * gives the tests file and process helpers. A global environment does this before the first test,
 * so folder() is empty and library() null until then. After the last test the folder is deleted
 * while the library stays loaded.
 */
#include "native_harness.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace harness {
namespace {
std::string g_folder;
void* g_library = nullptr;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_folder = tempFolder("native_folder");
    const std::string installed = std::string(LM_TEST_INSTALL_DIR) + "/libnative.so";
    ASSERT_TRUE(exists(installed)) << "install the build first: " << installed;
    ASSERT_EQ(run("cp '" + installed + "' '" + g_folder + "libnative.so'"), 0);
    // libnative.so links the DaHua stand-in, found beside it; the others load from there too.
    ASSERT_EQ(run("cp '" LM_TEST_INSTALL_DIR "'/libDhScalePluNet.so '" LM_TEST_INSTALL_DIR "'/libAclasSDK.so '"
                  LM_TEST_INSTALL_DIR "'/libMTScaleAPI.so '" + g_folder + "'"), 0);
    ASSERT_EQ(run("mkdir -p '" + g_folder + "tmp/IndexedDB'"), 0);
    // RTLD_NOW resolves the functions at load time, so a missing one fails here with a message
    // from dlerror and not in the middle of a test.
    g_library = dlopen((g_folder + "libnative.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(g_library, nullptr) << dlerror();
  }
  void TearDown() override {
    // The library stays loaded, as in the hosts; only its folder goes.
    run("rm -rf '" + g_folder + "'");
  }
};

const auto* g_env = ::testing::AddGlobalTestEnvironment(new Environment);
}  // namespace

const std::string& folder() { return g_folder; }
void* library() { return g_library; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int run(const std::string& command) {
  int rc = system(command.c_str());
  // system returns a wait status, not an exit code. A command ended by a signal gives -1, which
  // callers comparing with 0 see as a failure.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string tempFolder(const char* stem) {
  // Unlike scratchFolder of the device tests, this records nothing; the caller removes the folder.
  std::string tmpl = std::string("/tmp/") + stem + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl + "/";
}

bool waitForFile(const std::string& path, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look covers a file that appeared during the final sleep. The file may still be
  // growing, since only its existence is checked.
  return exists(path);
}

std::string take(char* text) {
  // The text is copied before the library frees it. Null becomes "<null>", so a test can tell it
  // from an empty result.
  std::string out = text ? text : "<null>";
  fn<void (*)(char*)>("freeStr")(text);
  return out;
}

}  // namespace harness
