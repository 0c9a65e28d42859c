// Interactive pager.
#pragma once

struct ResultListV2;

void run_pager(const ResultListV2* list);
bool pager_running();
// Called by render_rows for each line while the pager runs.
void pager_row_start();
void pager_row_flush();
// True when standard output is a terminal and a terminal for keys can be opened.
bool pager_available();
