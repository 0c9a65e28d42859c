// Placeholder until this unit is written.
#include "cli/tokenizer.h"
char16_t* current_token = nullptr;
const char16_t* next_arg(const char16_t*) { return nullptr; }
const char16_t* next_param(const char16_t*) { return nullptr; }
const char16_t* skip_blanks(const char16_t* pos) { return pos; }
bool match_name(const char16_t*, const char16_t*) { return false; }
bool match_switch(const char16_t*, const char16_t*) { return false; }
int32_t parse_number(const char16_t*) { return 0; }
void copy_bounded(char16_t* d, const char16_t*) { d[0] = 0; }
void append_bounded(char16_t*, int, const char16_t*) {}
char16_t* dup_text(const char16_t*) { return nullptr; }
void tokenizer_free() {}
