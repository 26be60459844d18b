/*
 * Tests how local addresses are answered from a password-protected ZIP archive. An address is
 * parsed into an entry name and a MIME type; lookup then asks a store, shared by path and
 * password, which indexes the central directory, reads the wanted entry and caches it. A font on
 * disk comes before the archive and is read anew on each request. The store's counters show
 * whether the archive was opened or an entry read, so the tests can check the caching as well as
 * the content. Most tests build their own archives in a temporary folder that is removed
 * afterwards.
 */
#include "shell/resource_archive.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "zip_writer.h"

namespace fs = std::filesystem;
using lm::archive::ArchiveConfig;
using lm::archive::SkinStore;
using lm::archive::Stats;
using lm::zipwriter::EntryOptions;
using lm::zipwriter::ZipWriter;

namespace {

struct Entry {
  std::string name;
  std::string bytes;
};

std::string randomBytes(std::size_t n, unsigned seed) {
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
  // run. Such content hardly compresses, which makes it a real test for inflating large entries.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the end of an archive (no comment) into ZIP64 form: a ZIP64 end of
// central directory record and its locator, then a classic end record whose
// count, size and offset fields are all 0xFF.. ("look in the ZIP64 record").
// minizip writes these itself only for archives past 4 GiB.
bool useZip64EndRecords(const std::string& path, std::uint64_t entryCount) {
  std::string zip = readFile(path);
  // The end record of an archive without a comment is exactly 22 bytes long, so its signature must
  // stand 22 bytes before the end. Otherwise the file is left as it is.
  if (zip.size() < 22 || zip.compare(zip.size() - 22, 4, "PK\x05\x06", 4) != 0) return false;
  // Reads n bytes at the given offset as a little-endian number, starting from the highest byte.
  auto le = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const std::size_t eocd = zip.size() - 22;
  // In the classic end record the size of the central directory is at offset 12 and its position
  // at offset 16, four bytes each. They are saved here because the new classic record no longer
  // holds them.
  const std::uint64_t cdSize = le(eocd + 12, 4), cdOffset = le(eocd + 16, 4);
  std::string tail;
  // Appends the lowest n bytes of the value, low byte first, as ZIP stores its numbers.
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) tail.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // The new records replace the old one in place, so the ZIP64 record starts where the classic one
  // did. The locator needs that offset.
  const std::uint64_t record = eocd;
  // The size field leaves out the signature and itself: the whole record has 56 bytes, and 56 - 12
  // = 44.
  put(0x06064b50, 4); put(44, 8); put(45, 2); put(45, 2); put(0, 4); put(0, 4);
  put(entryCount, 8); put(entryCount, 8); put(cdSize, 8); put(cdOffset, 8);
  // The locator stands directly before the classic record, where readers look for it, and gives
  // the ZIP64 record's offset and a disk count of 1.
  put(0x07064b50, 4); put(0, 4); put(record, 8); put(1, 4);
  put(0x06054b50, 4); put(0, 2); put(0, 2); put(0xffff, 2); put(0xffff, 2);
  put(0xffffffff, 4); put(0xffffffff, 4); put(0, 2);
  // The tail is 56 + 20 + 22 = 98 bytes long. Everything before it keeps its place, so the entry
  // offsets stay valid.
  zip.replace(eocd, 22, tail);
  writeFile(path, zip);
  return true;
}

// A temporary folder with helpers to build archives in it.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lm-archive-test-XXXXXX";
    // The array is changed in place to the name of the new folder. The check is fatal, since the
    // helpers would otherwise write to paths without a folder.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes the entries in the given order, which is the order of the positions that indexed()
  // reports, and returns the full path. Building under a name already used replaces that archive.
  std::string build(const std::string& name, const std::vector<Entry>& entries, const EntryOptions& options) {
    std::string file = path(name);
    ZipWriter zip(file);
    EXPECT_TRUE(zip.ok());
    for (const auto& e : entries) EXPECT_TRUE(zip.add(e.name, e.bytes, options)) << e.name;
    // Closing writes the central directory; without it the file can't be read as an archive.
    EXPECT_TRUE(zip.close());
    return file;
  }

  ArchiveConfig cashier(const std::string& archive, const std::string& password) const {
    // Starts from the program's own cashier settings and changes only the two paths. The font file
    // doesn't exist until a test writes it, so by default the font comes from the archive.
    ArchiveConfig c = lm::archive::cashierConfig(password);
    c.archivePath = archive;
    c.fontPath = path("MSYH.TTF");
    return c;
  }

  std::string dir_;
};

const std::string kPassword = "secret-pw";

// A small web application: position 0 index.html, a folder entry, then the rest.
std::vector<Entry> sampleEntries() {
  // The index tests rely on this order: img/logo.png is 2, js/app.js is 3 and tail.css is 9, with
  // the folder counted as 1. Eight entries have content, the number of reads that
  // ConcurrentLookupsAgree expects. An insertion would break both.
  return {
      {"index.html", "<html>home</html>"},
      {"img/", ""},
      {"img/logo.png", randomBytes(3000, 1)},
      {"js/app.js", "console.log(1);"},
      {"about.html", "<p>about</p>"},
      {"css/main.css", "body{}"},
      {"fonts/MSYH.TTF", "archive font"},
      {"big.bin", randomBytes(100 * 1024, 2)},
      {"empty.html", ""},
      {"tail.css", "p{}"},
  };
}

}  // namespace

// --- names and MIME types ---

TEST(ResourceName, CashierAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* name;
    const char* mime;
  } cases[] = {
      {"http://local//index.html", true, "index.html", "text/html"},
      {"http://local//img/logo.png", true, "img/logo.png", "image/png"},
      {"http://local//css/main.css", true, "css/main.css", "text/css"},
      {"http://local//js/app.js", true, "js/app.js", "*/*"},
      {"http://local//photo.jpg", true, "photo.jpg", "*/*"},
      {"http://local//about", true, "about.html", "text/html"},
      {"http://local//index.html?x=1#top", true, "index.html", "text/html"},
      {"http://local//index.html#a.png", true, "index.html", "text/html"},
      {"http://local//about?v=1.2", true, "about.html", "text/html"},
      {"http://local//Index.HTML", true, "Index.HTML", "*/*"},
      {"http://local//v1.2/about", true, "v1.2/about", "*/*"},
      {"http://local//fonts/MSYH.TTF", true, "fonts/MSYH.TTF", "*/*"},
      {"http://local//%E4%B8%AD.html", true, "%E4%B8%AD.html", "text/html"},
      {"http://local//a%2Fb.css", true, "a%2Fb.css", "text/css"},
      {"http://local//", true, ".html", "text/html"},
      {"http://local/x", true, ".html", "text/html"},
      {"http://local/", false, "", ""},
      {"http://local/?a.png", false, "", ""},
      {"http://local", false, "", ""},
  };
  for (const auto& c : cases) {
    auto p = lm::archive::parseLocalUrl(c.url);
    EXPECT_EQ(p.ok, c.ok) << c.url;
    EXPECT_EQ(p.name, c.name) << c.url;
    EXPECT_EQ(p.mimeType, c.mime) << c.url;
  }
}

TEST(ResourceName, DisplayAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* name;
    const char* mime;
  } cases[] = {
      {"file:///local//index.html", true, "index.html", "text/html"},
      {"file:///local//media/a.png", true, "media/a.png", "image/png"},
      {"file:///local//about", true, "about.html", "text/html"},
      {"file:///local//index.html?x=1", true, "index.html?x=1", "*/*"},  // the address text, query included
      {"file:///local/", true, "html", "text/html"},
      {"file:///local", false, "", ""},
      {"", false, "", ""},
      {"abcdefghijklm.", false, "", ""},  // a one-character tail with a "." is too short to name anything
      {"abcdefghijklmx", true, "html", "text/html"},
      {"file:///local/.", true, "", "*/*"},
  };
  for (const auto& c : cases) {
    auto p = lm::archive::parseDisplayUrl(c.url);
    EXPECT_EQ(p.ok, c.ok) << c.url;
    EXPECT_EQ(p.name, c.name) << c.url;
    EXPECT_EQ(p.mimeType, c.mime) << c.url;
  }
}

TEST(ResourceName, MimeTable) {
  // The text after the last dot decides, and case matters. "x.png.css" is therefore CSS, and
  // "v1.0/page" has the unknown ending "0/page". Only a path without a dot counts as HTML.
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"a.html", "text/html"}, {"a.png", "image/png"}, {"a.css", "text/css"},  {"a.HTML", "*/*"},
      {"a.js", "*/*"},         {"a.jpg", "*/*"},       {"a.TTF", "*/*"},       {"v1.0/page", "*/*"},
      {"a.", "*/*"},           {"page", "text/html"},  {"a.htm", "*/*"},       {"x.png.css", "text/css"},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::archive::mimeTypeFor(c.path), c.mime) << c.path;
}

TEST(ResourceName, PasswordSettingIsGbk) {
  // ASCII characters have the same bytes in GBK, so such a password comes through unchanged.
  EXPECT_EQ(lm::archive::passwordFromSetting("lm-demo-skin"), "lm-demo-skin");
  // Five Chinese characters are ten GBK bytes.
  EXPECT_EQ(lm::archive::passwordFromSetting("收银台密码"), "\xCA\xD5\xD2\xF8\xCC\xA8\xC3\xDC\xC2\xEB");
}

// --- serving from archives of every form ---

TEST_F(ArchiveTest, ServesEveryEntryOfEveryArchiveForm) {
  struct Form {
    const char* label;
    bool deflate;
    bool encrypt;
    bool zip64;
  } forms[] = {
      {"stored", false, false, false},          {"deflated", true, false, false},
      {"stored-encrypted", false, true, false}, {"deflated-encrypted", true, true, false},
      {"stored-zip64", false, false, true},     {"deflated-encrypted-zip64", true, true, true},
  };
  const auto entries = sampleEntries();
  for (const auto& f : forms) {
    SCOPED_TRACE(f.label);
    EntryOptions o;
    o.deflate = f.deflate;
    o.password = f.encrypt ? kPassword : "";
    o.zip64 = f.zip64;
    // Every form gets a file of its own, so content cached for one form can't answer for the next.
    auto config = cashier(build(std::string(f.label) + ".zip", entries, o), kPassword);
    for (const auto& e : entries) {
      if (e.name.back() == '/') continue;
      auto r = lm::archive::lookup("http://local//" + e.name, config);
      if (e.bytes.empty()) {
        EXPECT_FALSE(r) << e.name;  // cached, but an empty content makes no resource
        continue;
      }
      ASSERT_TRUE(r) << e.name;
      EXPECT_EQ(*r->data, e.bytes) << e.name;
      EXPECT_EQ(r->mimeType, lm::archive::mimeTypeFor(e.name)) << e.name;
    }
    // The address "about" gets its ending added, and the content "<p>about</p>" is 12 bytes long.
    EXPECT_EQ(lm::archive::lookup("http://local//about", config)->data->size(), 12u);
    // "img/" has no dot, so the name asked for is "img/.html", which no entry carries.
    EXPECT_FALSE(lm::archive::lookup("http://local//img/", config));
  }
}

TEST_F(ArchiveTest, AnswersNothingOutsideThePrefixOrForUnknownNames) {
  auto config = cashier(build("a.zip", sampleEntries(), {}), kPassword);
  for (const char* url : {"http://localhost/index.html", "http://localhost//index.html", "HTTP://local//index.html",
                          "https://local//index.html", "file:///local//index.html", "http://local.x//index.html",
                          "http://local//Index.HTML", "http://local//missing.html", "http://local/",
                          "http://local//img"})
    EXPECT_FALSE(lm::archive::lookup(url, config)) << url;
  EXPECT_TRUE(lm::archive::lookup("http://local//index.html", config));
}

TEST_F(ArchiveTest, DisplayConfigServesItsPrefix) {
  ArchiveConfig config = lm::archive::displayConfig(kPassword);
  EntryOptions o;
  // The display's archive is encrypted as well, so this covers its password too. The cashier's
  // address is refused by this configuration, even though the entry exists.
  o.password = kPassword;
  config.archivePath = build("adskin", sampleEntries(), o);
  config.fontPath = path("MSYH.TTF");
  auto r = lm::archive::lookup("file:///local//index.html", config);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->data, "<html>home</html>");
  EXPECT_EQ(r->mimeType, "text/html");
  EXPECT_FALSE(lm::archive::lookup("http://local//index.html", config));
  EXPECT_FALSE(lm::archive::lookup("file:///local", config));
}

// --- cache and index ---

TEST_F(ArchiveTest, IndexHoldsEveryEntryButFoldersAndAMissOpensNoEntry) {
  SkinStore store(build("a.zip", sampleEntries(), {}), "");
  // Asking for a name that isn't there makes the store build its index without reading an entry,
  // so the counters below show the cost of indexing alone.
  EXPECT_EQ(store.get("missing.html"), nullptr);
  // Position 0 is a valid answer and differs from no position, so it is compared with the number
  // and not tested for truth.
  EXPECT_EQ(store.indexed("index.html"), 0);
  EXPECT_FALSE(store.indexed("img/"));  // a folder
  EXPECT_EQ(store.indexed("img/logo.png"), 2);
  EXPECT_EQ(store.indexed("js/app.js"), 3);
  EXPECT_EQ(store.indexed("tail.css"), 9);
  Stats s = store.stats();
  EXPECT_EQ(s.archiveOpens, 1u);  // indexed from the central directory
  EXPECT_EQ(s.entryOpens, 0u);
  EXPECT_EQ(s.entryReads, 0u);
  // A name no entry carries is answered from the index: the archive stays closed.
  EXPECT_EQ(store.get("missing.html"), nullptr);
  EXPECT_EQ(store.stats().archiveOpens, 1u);
  EXPECT_EQ(store.stats().entryOpens, 0u);
}

TEST_F(ArchiveTest, IndexedEntryIsReachedDirectlyAndReadAlone) {
  SkinStore store(build("a.zip", sampleEntries(), {}), "");
  // The index is built first, so the differences between the two sets of counters belong to the
  // wanted entry alone.
  store.get("missing.html");
  Stats before = store.stats();
  ASSERT_TRUE(store.get("css/main.css"));
  Stats after = store.stats();
  EXPECT_EQ(after.archiveOpens - before.archiveOpens, 1u);
  EXPECT_EQ(after.entryOpens - before.entryOpens, 1u);
  EXPECT_EQ(after.entryReads - before.entryReads, 1u);
  EXPECT_EQ(*store.cached("css/main.css"), "body{}");

  // The first entry too.
  ASSERT_TRUE(store.get("index.html"));
  // Position 0 must not be taken for "not indexed", which would cost further entry opens.
  EXPECT_EQ(store.stats().entryOpens - after.entryOpens, 1u);
}

TEST_F(ArchiveTest, CachedEntriesNeverTouchTheArchiveAgain) {
  std::string file = build("a.zip", sampleEntries(), {});
  SkinStore store(file, "");
  ASSERT_TRUE(store.get("js/app.js"));
  ASSERT_TRUE(store.get("empty.html"));
  EXPECT_EQ(store.cached("empty.html")->size(), 0u);
  Stats s = store.stats();
  // With the file gone, whatever is still answered can only come from memory.
  fs::remove(file);
  EXPECT_EQ(*store.get("js/app.js"), "console.log(1);");
  EXPECT_EQ(store.get("empty.html")->size(), 0u);
  EXPECT_EQ(store.stats().archiveOpens, s.archiveOpens);
  // Not cached and no archive: nothing.
  EXPECT_EQ(store.get("about.html"), nullptr);
}

// An entry whose headers declare less than it holds is refused as soon as its content
// passes the declared size: inflating (or reading) never goes much beyond it.
TEST_F(ArchiveTest, EntryLargerThanDeclaredIsRefusedAtItsDeclaredSize) {
  for (bool deflate : {true, false}) {
    for (const std::string& password : {std::string(), kPassword}) {
      SCOPED_TRACE(std::string(deflate ? "deflated" : "stored") + (password.empty() ? "" : ", encrypted"));
      ZipWriter zip(path("lie.zip"));
      EntryOptions lying;
      lying.deflate = deflate;
      lying.password = password;
      lying.declaredSize = 1000;
      // The content is 16 MiB of zeros, declared as 1000 bytes. When deflated it takes little room
      // in the file, so only the count of bytes produced shows where reading stopped.
      ASSERT_TRUE(zip.add("lie.bin", std::string(16 << 20, '\0'), lying));
      EntryOptions honest;
      honest.password = password;
      ASSERT_TRUE(zip.add("ok.txt", "fine", honest));
      ASSERT_TRUE(zip.close());
      SkinStore store(path("lie.zip"), password);
      EXPECT_EQ(store.get("lie.bin"), nullptr);
      // Allows the declared size and 64 KiB more, 66,536 bytes in all, against 16,777,216 bytes of
      // content. The margin lets the reader notice the excess at the end of a block.
      EXPECT_LE(store.stats().bytesProduced, 1000u + 64 * 1024);
      // Refusing one entry must leave the rest of the archive usable.
      EXPECT_EQ(*store.get("ok.txt"), "fine");
    }
  }
}

TEST_F(ArchiveTest, EmptyEntryIsCachedButServesNothing) {
  auto config = cashier(build("a.zip", sampleEntries(), {}), "");
  EXPECT_FALSE(lm::archive::lookup("http://local//empty.html", config));
  // A reference to the store that lookup uses, so the effect of the earlier request can be seen in
  // it.
  auto& store = lm::archive::storeFor(config.archivePath, config.password);
  ASSERT_TRUE(store.cached("empty.html"));
  auto opens = store.stats().archiveOpens;
  // This address also leads to empty.html. The cached empty content answers it, and the unchanged
  // count shows that the archive wasn't opened again.
  EXPECT_FALSE(lm::archive::lookup("http://local//empty", config));
  EXPECT_EQ(store.stats().archiveOpens, opens);
}

TEST_F(ArchiveTest, MissingOrBrokenArchiveServesNothing) {
  writeFile(path("notzip"), "this is not a zip file at all");
  // The end record and the central directory stand at the end of a ZIP file, so the first 200
  // bytes have neither.
  writeFile(path("truncated"), readFile(build("a.zip", sampleEntries(), {})).substr(0, 200));
  for (const char* name : {"absent", "notzip", "truncated"}) {
    SkinStore store(path(name), "");
    EXPECT_EQ(store.get("index.html"), nullptr) << name;
    EXPECT_EQ(store.stats().entryReads, 0u) << name;
  }
}

TEST_F(ArchiveTest, WrongPasswordFailsTheCrcAndStopsTheWalk) {
  std::vector<Entry> entries = {{"first.html", "aaaa"}, {"second.html", randomBytes(5000, 3)}, {"third.html", "cccc"}};
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    EntryOptions o;
    o.deflate = deflate;
    o.password = kPassword;
    std::string file = build(deflate ? "d.zip" : "s.zip", entries, o);

    // Names in the central directory aren't encrypted, so a store with the wrong password still
    // indexes every entry. It fails only when the decrypted content doesn't match its checksum.
    SkinStore wrong(file, "not-the-password");
    EXPECT_EQ(wrong.get("second.html"), nullptr);
    EXPECT_EQ(wrong.cached("second.html"), nullptr);  // failed content is never served
    EXPECT_EQ(wrong.indexed("third.html"), 2);        // the index is the central directory's
    EXPECT_EQ(wrong.stats().entryReads, 1u);          // only the wanted entry was read

    SkinStore right(file, kPassword);
    EXPECT_EQ(*right.get("second.html"), entries[1].bytes);
    EXPECT_EQ(right.indexed("third.html"), 2);
  }
  // Stored and unencrypted entries ignore the password.
  SkinStore plain(build("plain.zip", entries, {}), "any password");
  EXPECT_EQ(*plain.get("third.html"), "cccc");
}

TEST_F(ArchiveTest, ChineseNamesAndPasswordsInGbk) {
  const std::string password = lm::archive::passwordFromSetting("收银台密码");
  ASSERT_EQ(password.size(), 10u);
  const std::string gbkName = "\xD6\xD0\xCE\xC4.html";  // 中文.html in GBK
  const std::string gbkFolder = "\xCD\xBC\xC6\xAC/x.png";  // 图片/x.png
  // The two GBK names stand at positions 1 and 2, between plain ones, so the index has to get past
  // them to reach end.css.
  std::vector<Entry> entries = {{"index.html", "home"}, {gbkName, "zhongwen"}, {gbkFolder, "png"}, {"end.css", "e"}};
  EntryOptions o;
  o.password = password;
  auto config = cashier(build("gbk.zip", entries, o), password);

  auto r = lm::archive::lookup("http://local//end.css", config);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->data, "e");
  auto& store = lm::archive::storeFor(config.archivePath, config.password);
  EXPECT_EQ(store.indexed(gbkName), 1);  // byte names, as the archive holds them
  EXPECT_EQ(store.indexed(gbkFolder), 2);
  // Names are compared byte for byte: the raw GBK bytes match, other forms do not.
  r = lm::archive::lookup("http://local//" + gbkName, config);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->data, "zhongwen");
  // The percent form isn't decoded and the UTF-8 form isn't converted, so neither has the bytes of
  // the stored name.
  EXPECT_FALSE(lm::archive::lookup("http://local//%D6%D0%CE%C4.html", config));
  EXPECT_FALSE(lm::archive::lookup("http://local//中文.html", config));

  // Passwords of any length.
  for (std::size_t n : {1u, 64u, 300u}) {
    std::string pw(n, 'p');
    o.password = pw;
    SkinStore s(build("len" + std::to_string(n) + ".zip", entries, o), pw);
    EXPECT_EQ(*s.get("end.css"), "e") << n;
  }
}

TEST_F(ArchiveTest, Zip64EndRecordsAreRead) {
  // Entries with ZIP64 extra fields, and ZIP64 end records that alone say where
  // the central directory is (the classic record holds only the "see ZIP64" marks).
  std::vector<Entry> entries = {{"index.html", "home"}, {"a.css", "a{}"}, {"deep/b.png", randomBytes(70000, 4)}};
  EntryOptions o;
  o.zip64 = true;
  o.password = kPassword;
  std::string file = build("z64.zip", entries, o);
  // Changes the finished file, so it has to come before the store opens it. The entry count must
  // be right, because the classic record no longer gives it.
  ASSERT_TRUE(useZip64EndRecords(file, entries.size()));
  SkinStore store(file, kPassword);
  EXPECT_EQ(*store.get("deep/b.png"), entries[2].bytes);
  EXPECT_EQ(store.indexed("a.css"), 1);
  EXPECT_EQ(*store.get("a.css"), "a{}");
}

TEST_F(ArchiveTest, ReplacedArchiveWithStaleIndexStillServes) {
  // The position of x.html is 3 here and 1 in the archive built later. There, position 3 holds
  // "c", so trusting the old index would reach the wrong entry.
  std::string file = build("a.zip", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"x.html", "old"}}, {});
  SkinStore store(file, "");
  // Fills the index but not the cache. Had x.html itself been asked for, the cached "old" would be
  // served from then on.
  store.get("missing");
  ASSERT_EQ(store.indexed("x.html"), 3);
  // The archive is replaced while the program runs: "x.html" now lies elsewhere.
  build("a.zip", {{"a", "1"}, {"x.html", "new"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}, {});
  ASSERT_TRUE(store.get("x.html"));
  EXPECT_EQ(*store.cached("x.html"), "new");
  EXPECT_EQ(store.indexed("x.html"), 1);  // the changed file was indexed again
  EXPECT_EQ(store.indexed("d"), 4);
}

// --- the disk font ---

TEST_F(ArchiveTest, DiskFontIsReadOnEveryRequestBeforeTheArchive) {
  auto config = cashier(build("a.zip", sampleEntries(), {}), "");
  const std::string font = config.fontPath;
  writeFile(font, "disk font v1");

  auto r = lm::archive::lookup("http://local//fonts/MSYH.TTF", config);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->data, "disk font v1");
  EXPECT_EQ(r->mimeType, "*/*");
  // Any name containing MSYH.TTF reads the one disk file, whatever the folder.
  EXPECT_EQ(*lm::archive::lookup("http://local//other/dir/MSYH.TTF", config)->data, "disk font v1");
  // Never cached: a changed file is served as it is now.
  writeFile(font, "disk font v2");
  EXPECT_EQ(*lm::archive::lookup("http://local//fonts/MSYH.TTF", config)->data, "disk font v2");

  // Held under an exclusive lock by another process: looked up in the archive.
  {
    int fd = ::open(font.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file, so it also stands against a second opening within the
    // same process. Closing the descriptor below releases it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(*lm::archive::lookup("http://local//fonts/MSYH.TTF", config)->data, "archive font");
    ::close(fd);
  }
  // An empty disk font serves nothing (the archive is not asked).
  writeFile(font, "");
  // An empty file is still a successful read, unlike a locked or missing one, so there is no
  // fallback to the archive.
  EXPECT_FALSE(lm::archive::lookup("http://local//fonts/MSYH.TTF", config));
  // Missing: the archive entry of that name, or nothing when there is none.
  fs::remove(font);
  EXPECT_EQ(*lm::archive::lookup("http://local//fonts/MSYH.TTF", config)->data, "archive font");
  EXPECT_FALSE(lm::archive::lookup("http://local//other/dir/MSYH.TTF", config));
}

TEST_F(ArchiveTest, ConcurrentLookupsAgree) {
  const auto entries = sampleEntries();
  EntryOptions o;
  o.password = kPassword;
  auto config = cashier(build("a.zip", entries, o), kPassword);
  // The threads only count their mismatches; the check is made once, after they have all been
  // joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread starts at its own entry, so different entries are first asked for at the
        // same time. Fifty rounds over ten entries reach each one five times per thread, which
        // mixes first reads with cached answers.
        const auto& e = entries[static_cast<std::size_t>(t + i) % entries.size()];
        // Skips the folder and empty.html, which serve nothing.
        if (e.bytes.empty()) continue;
        auto r = lm::archive::lookup("http://local//" + e.name, config);
        if (!r || *r->data != e.bytes) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lm::archive::storeFor(config.archivePath, config.password).stats().entryReads, 8u);  // each entry once
}
