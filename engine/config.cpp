// kestrin.conf: a few "key = value" lines, strict, so that a typo is an error
// with its line number instead of a folder quietly left out.
#include "engine/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// '\r' counts as blank so that lines ending in CRLF parse like the others.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// For a text of blanks only, a meets b and the result is empty.
std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) a++;
  while (b > a && blank(s[b - 1])) b--;
  return s.substr(a, b - a);
}

// substr(1) keeps the slash: with home /home/u, ~/tmp becomes /home/u/tmp. A value such as ~user/x
// stays as written.
std::string expand_home(const std::string& value, const std::string& home) {
  if (value == "~") return home;
  if (value.compare(0, 2, "~/") == 0) return home + value.substr(1);
  return value;
}

}  // namespace

std::string engine_config_file(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder = config && config[0] ? std::string(config) : home + "/.config";
  return folder + "/kestrin/kestrin.conf";
}

// Entries are appended as lines are read, so after a failure config still holds those of the
// earlier lines.
bool parse_engine_config(const std::string& text, const std::string& home, EngineConfig* config,
                         std::string* error) {
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    // Counted before blank lines and comments are skipped, so the number fits what an editor
    // shows.
    number++;
    if (line.empty() || line[0] == '#') continue;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    // Only the first '=' splits, so a path may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected \"folder = PATH\" or \"exclude = PATTERN\"");
    std::string key = trimmed(line.substr(0, eq));
    std::string value = expand_home(trimmed(line.substr(eq + 1)), home);
    if (key != "folder" && key != "exclude") return fail("unknown setting \"" + key + "\"");
    // Tested after the expansion, so a "~" with an empty home is refused too.
    if (value.empty()) return fail("\"" + key + "\" needs a value");
    if (value.find('\0') != std::string::npos) return fail("a NUL byte in the value");
    (key == "folder" ? config->folders : config->excludes).push_back(value);
  }
  return true;
}

bool read_engine_config(const std::string& path, const std::string& home, EngineConfig* config,
                        std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  // Must be asked before fclose, after which the stream may not be used.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    *error = path + ": cannot be read";
    return false;
  }
  // Every failure text of the parser starts with "line ", the five characters that substr drops;
  // change the two together.
  std::string why;
  if (!parse_engine_config(text, home, config, &why)) {
    // "line N: ..." becomes "FILE:N: ...", as compilers write it.
    *error = path + ":" + why.substr(5);
    return false;
  }
  return true;
}
