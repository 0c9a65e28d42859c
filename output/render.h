// Result table renderer.
#pragma once
#include <cstdint>

struct ResultListV2;

// Renders at most count items from first on: console lines, or export rows
// for OutputMode 1 to 5.
void render_rows(const ResultListV2* list, uint32_t first, uint32_t count);
