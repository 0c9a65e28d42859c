// SearchText and FilterText, composed during the walk of the command line.
#pragma once

constexpr int kSearchCapacity = 65536;  // units, terminator included

extern char16_t* search_text;    // buffer start; unterminated during the walk
extern char16_t* search_pos;     // end of the text written so far
extern char16_t* filter_text;    // always terminated

// Reserves both buffers; FilterText empty.
void search_buffers_reserve();
// A space unless at the start, then the text, all bounded by the buffer.
void search_append(const char16_t* text);
// A space unless empty, then the text, bounded at 65536 units.
void filter_append(const char16_t* text);
// Terminates SearchText at search_pos.
void search_terminate();
// "<" FilterText "><" SearchText ">" into a new SearchText buffer.
void merge_filter_text();
void search_buffers_free();
