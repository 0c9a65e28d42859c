// Placeholder until this unit is written.
#include "output/export.h"
void export_prepare() {}
void write_export_row(const ResultListV2*, uint32_t) {}
void export_write_text(const char16_t*) {}
void export_write_quoted(const char16_t*) {}
void export_flush() {}
void export_finish() {}
