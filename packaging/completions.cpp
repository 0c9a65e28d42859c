// Prints kq's completion script for bash, zsh or fish, made from the switch
// table that the command-line walk itself uses, so that every switch kq knows
// completes.
//
//   completions bash|zsh|fish > FILE
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/switches.h"

namespace {

struct Switch {
  std::string name;  // without the switch character
  SwitchValue value;
};

// Filled through add_switch and add_sort_name, which main hands over as callbacks; the print
// functions read both lists, so filling must come first.
std::vector<Switch> switches;
std::vector<std::string> sort_names;

// The names are ASCII.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text; text++) out += static_cast<char>(*text);
  return out;
}

void add_switch(const char16_t* name, SwitchValue value) { switches.push_back({narrow(name), value}); }
void add_sort_name(const char16_t* name) { sort_names.push_back(narrow(name)); }

// Words of the given kind, each after both switch characters, single-quoted
// and joined by sep (a '?' would otherwise be a pattern).
std::string names_of(SwitchValue value, const char* sep) {
  // Switches a and b with "|" give '-a'|'/a'|'-b'|'/b', which serves as a case pattern in bash and
  // zsh. A kind without switches gives an empty string, so print_bash needs at least one switch of
  // each kind it asks for.
  std::string out;
  for (const Switch& s : switches) {
    if (s.value != value) continue;
    for (const char* start : {"-", "/"}) {
      if (!out.empty()) out += sep;
      out.append("'").append(start).append(s.name).append("'");
    }
  }
  return out;
}

// Space-separated and unquoted, as the word lists of the scripts need it. A stored name of "-help"
// becomes "--help" when start is "-".
std::string all_names(const char* start) {
  std::string out;
  for (const Switch& s : switches) out.append(out.empty() ? "" : " ").append(start).append(s.name);
  return out;
}

std::string sorts() {
  std::string out;
  for (const std::string& s : sort_names) out.append(out.empty() ? "" : " ").append(s);
  return out;
}

// Offered for both the size format and the date format switches.
const char kFormats[] = "0 1 2 3";

// The previous word is looked at first: if it is a switch that takes a value, only that value is
// completed. Otherwise the first character of the current word decides, and after "/" files are
// offered as well, since the word may be an absolute path. The arguments must stay in the order of
// the %s marks, and a literal percent sign in the script would have to be doubled.
void print_bash() {
  std::printf(
      "# bash completion for kq, made from its switch table\n"
      "_kq() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  case \"$prev\" in\n"
      "    %s) COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return ;;\n"
      "    %s|%s) COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return ;;\n"
      "    %s) compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
      "    %s) return ;;\n"
      "  esac\n"
      "  case \"$cur\" in\n"
      "    -*) COMPREPLY=($(compgen -W '%s' -- \"$cur\")) ;;\n"
      "    /*) compopt -o filenames; COMPREPLY=($(compgen -W '%s' -- \"$cur\") $(compgen -f -- \"$cur\")) ;;\n"
      "  esac\n"
      "}\n"
      "complete -F _kq kq\n",
      names_of(ValueSortName, "|").c_str(), sorts().c_str(), names_of(ValueSizeFormat, "|").c_str(),
      names_of(ValueDateFormat, "|").c_str(), kFormats, names_of(ValueFile, "|").c_str(),
      names_of(ValueText, "|").c_str(), all_names("-").c_str(), all_names("/").c_str());
}

// Follows the same two steps as print_bash. The script has no function around it, because zsh
// loads a #compdef file as the body of the completion function, where return is valid. The "--"
// after compadd keeps words that start with '-' from being read as its own options.
void print_zsh() {
  std::printf(
      "#compdef kq\n"
      "# zsh completion for kq, made from its switch table\n"
      "case $words[CURRENT-1] in\n"
      "  (%s) compadd -- %s; return ;;\n"
      "  (%s|%s) compadd -- %s; return ;;\n"
      "  (%s) _files; return ;;\n"
      "  (%s) return 1 ;;\n"
      "esac\n"
      "if [[ $PREFIX == -* ]]; then\n"
      "  compadd -- %s\n"
      "elif [[ $PREFIX == /* ]]; then\n"
      "  compadd -- %s\n"
      "  _files\n"
      "fi\n",
      names_of(ValueSortName, "|").c_str(), sorts().c_str(), names_of(ValueSizeFormat, "|").c_str(),
      names_of(ValueDateFormat, "|").c_str(), kFormats, names_of(ValueFile, "|").c_str(),
      names_of(ValueText, "|").c_str(), all_names("-").c_str(), all_names("/").c_str());
}

void print_fish() {
  std::printf("# fish completion for kq, made from its switch table\n");
  for (const Switch& s : switches) {
    // "-help" and "-version" are the two-dash --help and --version.
    bool two_dashes = s.name[0] == '-';
    // In fish -l declares a two-dash option and -o a long option with one dash.
    std::string option = two_dashes ? "-l '" : "-o '";
    // Skips the stored dash, so "-help" gives -l 'help'.
    option.append(s.name, two_dashes ? 1 : 0).append("'");
    std::string rest;
    // With -x a value is required and no files are offered; -r -F requires a value and offers
    // files.
    switch (s.value) {
      case ValueNone: break;
      case ValueText: rest = " -x"; break;
      case ValueFile: rest = " -r -F"; break;
      case ValueSortName: rest.append(" -x -a '").append(sorts()).append("'"); break;
      case ValueSizeFormat:
      case ValueDateFormat: rest.append(" -x -a '").append(kFormats).append("'"); break;
    }
    std::printf("complete -c kq %s%s\n", option.c_str(), rest.c_str());
  }
  // The slash forms cannot be declared as fish options, so they are offered as plain arguments,
  // and only while the current word starts with "/".
  std::printf("complete -c kq -n 'string match -q -- \"/*\" (commandline -ct)' -a '%s'\n",
              all_names("/").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  list_switch_names(add_switch);
  list_sort_names(add_sort_name);
  // Any other number of arguments becomes an empty string, which matches no shell and ends in the
  // usage text with exit code 2.
  const char* shell = argc == 2 ? argv[1] : "";
  if (std::strcmp(shell, "bash") == 0) {
    print_bash();
  } else if (std::strcmp(shell, "zsh") == 0) {
    print_zsh();
  } else if (std::strcmp(shell, "fish") == 0) {
    print_fish();
  } else {
    // Goes to standard error because standard output is meant to become the script file.
    std::fprintf(stderr, "usage: completions bash|zsh|fish\n");
    return 2;
  }
  return 0;
}
