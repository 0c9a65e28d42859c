// Placeholder until this unit is written.
#include "output/render.h"
void render_rows(const ResultListV2*, uint32_t, uint32_t) {}
