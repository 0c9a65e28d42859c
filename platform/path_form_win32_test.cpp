#include <gtest/gtest.h>

#include <string>

#include "platform/path_form.h"

TEST(PathFormWin32, PathsComeInWithSlashesAndAKnownDrive) {
  struct Case {
    std::string given, inside;
    size_t drive;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\x\\y", "C:/x/y", 2, true},
      {"c:/x\\y/", "c:/x/y/", 2, true},
      {"C:", "C:", 2, true},      // a drive's root
      {"C:x", "C:x", 2, false},   // the drive's current folder, not its root
      {"\\x", "/x", 0, true},
      {"/tmp/x", "/tmp/x", 0, true},
      {"list.kfl", "list.kfl", 0, false},
      {"1:\\x", "1:/x", 0, false},
      {"\\\\srv\\share\\x", "//srv/share/x", 11, true},  // a share roots its paths as a drive
      {"//srv/share", "//srv/share", 11, true},
      {"\\\\?\\C:\\x", "//?/C:/x", 0, true},            // device forms are no share
      {"//srv", "//srv", 0, true},
      {"", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string inside = inside_path(c.given);
    EXPECT_EQ(inside, c.inside);
    EXPECT_EQ(path_drive_length(inside), c.drive);
    EXPECT_EQ(path_is_absolute(inside), c.absolute);
    std::u16string units(c.given.begin(), c.given.end());
    inside_path_units(units.data(), units.size());
    EXPECT_EQ(units, std::u16string(c.inside.begin(), c.inside.end()));
  }
}

TEST(PathFormWin32, PathsGoOutWithBackslashesWhenTheyHaveADrive) {
  EXPECT_EQ(outside_path("Z:/tmp/a b/list.kfl"), "Z:\\tmp\\a b\\list.kfl");
  EXPECT_EQ(outside_path("C:"), "C:\\");
  EXPECT_EQ(outside_path("/data/x"), "/data/x");  // no drive: as written
  EXPECT_EQ(outside_path("//srv/share/a"), "\\\\srv\\share\\a");
  EXPECT_EQ(outside_path("//srv/share"), "\\\\srv\\share");
  // In a reply's text (little-endian units, highlight marks among them),
  // every '/' of an item below a drive, and nothing else.
  auto out = [](std::u16string_view folder, std::u16string text) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    outside_path_text(folder, reinterpret_cast<uint8_t*>(bytes.data()), text.size());
    std::u16string back;
    for (size_t i = 0; i < bytes.size(); i += 2)
      back += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    return back;
  };
  EXPECT_EQ(out(u"C:/x", u"C:/x/*a*/b"), u"C:\\x\\*a*\\b");
  EXPECT_EQ(out(u"C:", u"C:/n"), u"C:\\n");
  EXPECT_EQ(out(u"/data", u"/data/n"), u"/data/n");
  EXPECT_EQ(out(u"//srv/share", u"//srv/share/n"), u"\\\\srv\\share\\n");
  EXPECT_EQ(out(u"C:/x", u"C:/\u012F/\u2F2F"), u"C:\\\u012F\\\u2F2F");  // '/' in a unit's high byte is not one
}
