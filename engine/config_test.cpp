/*
 * Checks the configuration parser on texts in memory, then the file reader on a temporary folder.
 * The parser cases compare the collected folders and excludes, or the exact error text with its
 * line number; the reader cases check how the file name is put in front of it.
 */
#include "engine/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace {

using Strings = std::vector<std::string>;

TEST(EngineConfig, ParsesFoldersAndExcludes) {
  EngineConfig c;
  std::string error;
  // Mixes spaces, tabs, a CRLF ending and a last line without a newline.
  ASSERT_TRUE(parse_engine_config("# what to index\n\n  folder = ~ \nfolder=/srv/my data\r\n"
                                  "exclude = node_modules\n\texclude\t=\t.cache\nexclude = ~/tmp\n"
                                  "folder = ~user/x\n# folder = /nope",
                                  "/home/u", &c, &error));
  EXPECT_EQ(c.folders, (Strings{"/home/u", "/srv/my data", "~user/x"}));
  EXPECT_EQ(c.excludes, (Strings{"node_modules", ".cache", "/home/u/tmp"}));
}

TEST(EngineConfig, ALineThatDoesNotParseNamesItsNumber) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"folder = /a\nfolders = /b\n", "line 2: unknown setting \"folders\""},
      {"\n\n/srv\n", "line 3: expected \"folder = PATH\" or \"exclude = PATTERN\""},
      {"exclude =   \n", "line 1: \"exclude\" needs a value"},
      {" = /x\n", "line 1: unknown setting \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh config for each row, since the parser appends to what it is given.
    EngineConfig config;
    std::string error;
    EXPECT_FALSE(parse_engine_config(c.text, "/h", &config, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(EngineConfig, FileIsReadWithItsNameInErrors) {
  TempDir temp("kqconf");
  EngineConfig c;
  std::string error;
  EXPECT_TRUE(read_engine_config(temp.path + "/missing.conf", "/h", &c, &error));
  // A missing file counts as success and adds nothing.
  EXPECT_TRUE(c.folders.empty());
  std::string path = temp.path + "/kestrin.conf";
  write_file(path, "folder = /a\nbad line\n");
  EXPECT_FALSE(read_engine_config(path, "/h", &c, &error));
  EXPECT_EQ(error, path + ":2: expected \"folder = PATH\" or \"exclude = PATTERN\"");
  // Only the result is checked here, not the error text.
  EXPECT_FALSE(read_engine_config(temp.path, "/h", &c, &error));  // a folder
}

}  // namespace
