// Transfers against the test web service on 127.0.0.1.
#include "update/http_transfer.h"

#include <chrono>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "update_test_support.h"

using namespace lm::update;
using namespace updtest;

namespace {
struct Service {
  TempDir root;
  ReleaseServer server{root.path(), "abcde"};
};
}  // namespace

TEST(HttpTransfer, DownloadCreatesFoldersAndCountsBytes) {
  Service s;
  writeFile(s.root / "files/新 文件.bin", std::string(5000, 'z'));
  TempDir out;
  double before = downloadedBytes.load();
  // Backslashes in the address and the target are separators.
  EXPECT_EQ(downloadFile(s.server.base() + "files\\新 文件.bin", out / "a\\b\\c.bin"), CURLE_OK);
  EXPECT_EQ(readFile(out / "a/b/c.bin"), std::string(5000, 'z'));
  EXPECT_DOUBLE_EQ(downloadedBytes.load() - before, 5000.0);

}

TEST(HttpTransfer, ErrorBodiesAndRedirectsAreWhatArrived) {
  Service s;
  writeFile(s.root / "behaviour.txt", "err error\nmoved redirect\n");
  TempDir out;
  writeFile(out / "t.bin", "previous content, longer");
  downloadFile(s.server.base() + "err", out / "t.bin");
  EXPECT_EQ(readFile(out / "t.bin"), "server error page");
  std::string answer;
  EXPECT_EQ(httpGet(s.server.base() + "moved", answer), CURLE_OK);
  EXPECT_EQ(answer, "");  // the redirect is not followed
  EXPECT_EQ(readFile(s.root / "gets.log"), "err\nmoved\n");
}

TEST(HttpTransfer, OnlyWebAddressesAndNoTarget) {
  TempDir out;
  writeFile(out / "secret", "s");
  std::string answer;
  EXPECT_NE(httpGet("file://" + out / "secret", answer), CURLE_OK);
  EXPECT_EQ(answer, "");
  EXPECT_NE(downloadFile("file://" + out / "secret", out / "copy"), CURLE_OK);
  EXPECT_EQ(readFile(out / "copy"), "");
  // A target that cannot be opened: no transfer, nothing created.
  EXPECT_NE(downloadFile("http://127.0.0.1:1/x", out / "secret/inside"), CURLE_OK);
  EXPECT_FALSE(exists(out / "secret/inside"));
}

TEST(HttpTransfer, TextTransfersGiveUpAfterThreeSeconds) {
  Service s;
  writeFile(s.root / "slow", std::string(100, 'x'));
  writeFile(s.root / "behaviour.txt", "slow stall\n");
  std::string answer;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(httpGet(s.server.base() + "slow", answer), CURLE_OPERATION_TIMEDOUT);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(answer, "");  // half an answer is none
  EXPECT_GT(seconds, 2.5);   // the transfer's limit of 3 s was waited for
  EXPECT_LT(seconds, 60.0);  // and it gave up (a guard: the server never answers)
}

TEST(HttpTransfer, PostSendsTheBodyUnchanged) {
  Service s;
  writeFile(s.root / "answer.txt", "{base}m.xml");
  std::string answer;
  // Not a codec text of the service's key: empty answer.
  EXPECT_EQ(httpPost(s.server.base() + "server/shop/web/pos/v1/version/index", "data=abc+/=", answer), CURLE_OK);
  EXPECT_EQ(answer, "");
}
