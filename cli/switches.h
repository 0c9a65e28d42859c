// The switch table and the walk of the command line.
#pragma once

// True when the first argument (in current_token) is a run-count command; the
// command has then been read from pos and sent.
bool run_count_first_argument(const char16_t* pos);
// Walks every argument, starting with the one in current_token; pos is the
// command-line position after it. Returns true when the run is to end at once
// (help, -clear-settings), false when the post-walk decisions follow.
bool switch_walk(const char16_t* pos);

// What a switch's parameter is, for the shell completions.
enum SwitchValue { ValueNone, ValueText, ValueFile, ValueSortName, ValueSizeFormat, ValueDateFormat };
// Every switch name of the table (without its '-'), the -sort-<name> forms and
// the run-count commands among them, with what follows each; then every name
// that -sort takes. The completions are made from these, so that no switch
// the walk knows can be missing from them.
void list_switch_names(void (*emit)(const char16_t* name, SwitchValue value));
void list_sort_names(void (*emit)(const char16_t* name));
