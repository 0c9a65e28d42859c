// Argument tokenizer and switch matcher.
#pragma once
#include <cstdint>

#include "base/bounded_text.h"  // the number parser and bounded texts the switches use

// The last token read, NUL-terminated; nullptr when absent. Owned by the
// tokenizer: every read frees the previous one.
extern char16_t* current_token;

// Reads one token from pos, quotes kept. Returns the position where the scan
// stopped, or nullptr (and no token) when pos is at the terminator.
const char16_t* next_arg(const char16_t* pos);
// As next_arg, with double quotes removed.
const char16_t* next_param(const char16_t* pos);
// First position that is not a space, tab, CR or LF.
const char16_t* skip_blanks(const char16_t* pos);
// Case-sensitive exact match; a '-' of the pattern may be left out in the text.
bool match_name(const char16_t* text, const char16_t* pattern);
// Token starts with '-' or '/' and the rest matches name.
bool match_switch(const char16_t* token, const char16_t* name);
// Frees current_token (end of run).
void tokenizer_free();
