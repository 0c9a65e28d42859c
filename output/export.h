// Export writers: CSV, KFL, TXT, M3U and M3U8.
#pragma once
#include <cstdint>

struct ResultListV2;

constexpr int kExportBufferSize = 65536;

void export_prepare();
void write_export_row(const ResultListV2* list, uint32_t index);
void export_write_text(const char16_t* text);
void export_write_quoted(const char16_t* text);
void export_flush();
// End of run: flush, free the buffer, close the file (Error 10 on failure).
void export_finish();
