// Standard output, standard error and the terminal behind them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// True when standard output is a terminal whose size can be read; width and
// rows then hold it (0 falls back to COLUMNS/LINES, then 80 x 25).
bool console_probe(int* width, int* rows);
// Buffered standard output; CR LF becomes LF. A reader that has gone ends the
// process quietly. The UTF-16 form converts straight into the buffer, with
// the bytes utf16_to_utf8 gives.
void stdout_write(const void* bytes, size_t n);
void stdout_write_utf16_as_utf8(const char16_t* text, size_t n);
// As stdout_write_utf16_as_utf8, ending at the text's first NUL if it comes
// before n units; returns the units written. The NUL is found by the
// conversion itself, so a text whose length is only bounded is read once.
size_t stdout_write_utf16_as_utf8_to_nul(const char16_t* text, size_t n);
void stdout_flush();
// Standard output of the calling thread gathered in memory, for threads that
// make parts of the output side by side while one writes them out in order:
// from stdout_capture_begin on, what the thread writes to standard output is
// appended to *into (CR LF already as LF), and stdout_capture_end adds what is
// still buffered and ends the capture. stdout_flush adds it too, so that one
// capture can serve many parts, each taken out of *into after its flush. A
// part should end with a line end, so that no CR waits for the next part's
// first byte.
void stdout_capture_begin(std::string* into);
void stdout_capture_end();
// Writes the bytes of a capture as they are: the CR LF rule was applied
// within them when they were captured.
void stdout_write_captured(const std::string& bytes);
// A write to standard output that fails for any reason but a reader that has
// gone (a full disk, an I/O error) drops what is buffered and what comes
// later, and calls the handler once.
void stdout_on_write_failure(void (*handler)());
// True when standard error is a terminal (a progress line can be redrawn).
bool stderr_is_terminal();
// Standard error in one write, after standard output has been written out.
void stderr_write(const void* bytes, size_t n);
// UTF-16 to the terminal as UTF-8; control characters other than CR and LF
// show as '?'.
void console_write_utf16(const char16_t* text, size_t n);
// As console_write_utf16 for a text from outside (a name, a path, another
// field): CR and LF show as '?' too, so that a name with a line break cannot
// break the rows. Only the line ends the program writes pass.
void console_write_field_utf16(const char16_t* text, size_t n);
// The attribute as an SGR sequence on the terminal (none with NO_COLOR,
// TERM=dumb or redirected output); colours equal to the default's become the
// terminal's own.
void console_set_attribute(uint16_t attribute, uint16_t default_attribute);
// Test hook: drops buffered output and forgets what was learned about the
// terminal and the environment.
void console_reset_for_tests();
