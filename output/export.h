// Export writers: CSV, KFL, TXT, M3U and M3U8. Rows go to the export file
// (run_options.export_file) through a buffer, in the charset of the format,
// or to standard output through the console writer when there is no file.
// A failed write ends the run with Error 10.
#pragma once
#include <cstdint>

struct ResultListV2;

constexpr int kExportBufferSize = 65536;

// Before the first row: no pager, plain columns (exports carry no markup),
// the columns the format wants, the buffer, and the format's header.
void export_prepare();
// Writes the item at index of list as one row of the run's format.
void write_export_row(const ResultListV2* list, uint32_t index);
// Writes text as it stands, converted to the format's charset.
void export_write_text(const char16_t* text);
// Writes text between double quotes, each quote inside it doubled.
void export_write_quoted(const char16_t* text);
// Writes what the buffer holds to the file.
void export_flush();
// End of run: flush, free the buffer, close the file (Error 10 on failure).
void export_finish();
