/*
 * Checks the folder test that both systems share, running each case through the narrow and the
 * UTF-16 overload.
 */
#include "platform/path_form.h"

#include <gtest/gtest.h>

TEST(PathForm, AtOrBelowTakesWholeComponentsInBothForms) {
  struct Case {
    const char* path;
    const char* folder;
    bool expected;
  };
  // A bare prefix is not enough: "/ab" fails for "/a" because the unit after the prefix is 'b',
  // while "/a" passes for "/" because that folder ends in '/'.
  const Case cases[] = {
      {"/a", "/a", true},     {"/a/b", "/a", true},  {"/a/b/c", "/a", true}, {"/ab", "/a", false},
      {"/a", "/a/b", false},  {"/b/a", "/a", false}, {"/a", "", true},       {"", "", true},
      {"a", "", false},       {"/a", "/", true},     {"/", "/", true},       {"/ab/c", "/a/", false},
      {"/a/", "/a", true},    {"C:/x", "C:", true},  {"C:x", "C:", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_at_or_below(std::string_view(c.path), std::string_view(c.folder)), c.expected)
        << '"' << c.path << "\" in \"" << c.folder << '"';
    // Widens char by char, which is right only while the cases stay ASCII.
    std::u16string path(c.path, c.path + std::char_traits<char>::length(c.path));
    std::u16string folder(c.folder, c.folder + std::char_traits<char>::length(c.folder));
    EXPECT_EQ(path_at_or_below(path, folder), c.expected) << "UTF-16: \"" << c.path << "\" in \"" << c.folder << '"';
  }
}
