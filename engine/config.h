// The engine's configuration file, kestrin.conf: the folders to index and
// what to leave out, read when the command line names neither folders nor
// file lists.
#pragma once
#include <string>
#include <vector>

struct EngineConfig {
  std::vector<std::string> folders;   // as written, '~' expanded
  std::vector<std::string> excludes;  // names, or paths that start with '/'
};

// $XDG_CONFIG_HOME/kestrin/kestrin.conf (~/.config/kestrin/kestrin.conf when
// XDG_CONFIG_HOME is unset or empty), for the given home folder.
std::string engine_config_file(const std::string& home);
// Parses the text of a configuration. Each line is blank, a comment that
// starts with '#', "folder = PATH" or "exclude = PATTERN"; a '~' at the start
// of a value followed by '/' or nothing is the home folder. False, with
// "line N: what is wrong" in error, at the first line that does not parse.
bool parse_engine_config(const std::string& text, const std::string& home, EngineConfig* config,
                         std::string* error);
// Reads and parses the file; a missing file is an empty configuration. False,
// with "FILE: what is wrong" or "FILE:N: what is wrong" in error, otherwise.
bool read_engine_config(const std::string& path, const std::string& home, EngineConfig* config,
                        std::string* error);
