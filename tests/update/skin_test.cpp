/*
 * Checks the skin reader from the archive built into the program down to single attribute values.
 * A SkinArchive is opened over bytes in memory, its "ui.xml" goes through parseSkin, and the
 * resulting nodes answer typed lookups. Broken input shows up as valid() being false or as an
 * empty optional.
 */
#include "update/skin.h"

#include <gtest/gtest.h>

using namespace lm::update;

TEST(Skin, BuiltInArchiveHoldsTheSkinAndItsImages) {
  size_t size = 0;
  const unsigned char* bytes = builtInSkin(size);
  SkinArchive archive(bytes, size);
  ASSERT_TRUE(archive.valid());
  auto text = archive.read("ui.xml");
  ASSERT_TRUE(text.has_value());
  auto root = parseSkin(*text);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->get("size"), "430,430");
  // The names mix both separators and differing letter case, and each must still be found.
  for (const char* image : {"BtnStyle\\BDKV\\update.png", "btnstyle/bdkv/BUTTON_OK.png", "Progress/progress_fore.png",
                            "ScrollBar/scroll.png", "BtnStyle/BDKV/button_close.png"}) {
    auto png = archive.read(image);
    ASSERT_TRUE(png.has_value()) << image;
    // A PNG file starts with the byte 0x89, so the letters begin at index 1.
    EXPECT_EQ(png->substr(1, 3), "PNG");
  }
  EXPECT_FALSE(archive.read("missing.png").has_value());
}

TEST(Skin, BrokenArchivesAndTexts) {
  // A zip entry signature with no directory behind it.
  const unsigned char junk[] = "PK\x03\x04 not really a zip";
  SkinArchive broken(junk, sizeof junk);
  EXPECT_FALSE(broken.valid());
  EXPECT_FALSE(broken.read("ui.xml").has_value());
  SkinArchive empty(nullptr, 0);
  EXPECT_FALSE(empty.valid());
  EXPECT_FALSE(parseSkin("<Window><unclosed></Window>").has_value());
  // Well-formed, but the root is not a Window.
  EXPECT_FALSE(parseSkin("<Dialog/>").has_value());
  auto node = parseSkin("<Window a=\"1\"><Label name=\"x\" float=\"true\"/></Window>");
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->children.size(), 1u);
  EXPECT_TRUE(node->children[0].getBool("float"));
  EXPECT_EQ(node->getInt("a"), 1);
  EXPECT_EQ(node->getInt("b", 5), 5);
}

TEST(Skin, ColoursAndNumbers) {
  // Eight digits put alpha first: 80 is 128 of 255, then FF, 00 and 10 give 255, 0 and 16.
  auto c = parseColour("#80FF0010");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->r, 255);
  EXPECT_EQ(c->g, 0);
  EXPECT_EQ(c->b, 16);
  EXPECT_NEAR(c->a, 128 / 255.0, 1e-9);
  EXPECT_EQ(parseColour("#e2e2e2")->r, 0xe2);
  // Empty, no leading #, five digits, and digits that are not hexadecimal.
  for (const char* bad : {"", "e2e2e2", "#12345", "#GG0000"}) EXPECT_FALSE(parseColour(bad).has_value()) << bad;
  EXPECT_EQ(parseNumbers("30,20,30,20"), (std::vector<int>{30, 20, 30, 20}));
  EXPECT_EQ(parseNumbers("4"), (std::vector<int>{4}));
}
