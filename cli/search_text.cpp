// Placeholder until this unit is written.
#include "cli/search_text.h"
char16_t* search_text = nullptr;
// Equal to search_text from the start and moved by nothing here, which the run reads as no search
// words.
char16_t* search_pos = nullptr;
char16_t* filter_text = nullptr;
void search_buffers_reserve() {}
void search_append(const char16_t*) {}
void filter_append(const char16_t*) {}
void search_terminate() {}
void merge_filter_text() {}
void search_buffers_free() {}
