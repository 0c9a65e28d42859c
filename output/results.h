// The ReplyWindow's procedure, where the reply lists are printed.
#pragma once
#include <cstdint>

// Copy-data id 0 is a ResultListV1, 1 a ResultListV2; each is checked by the
// decoder gate, written out, and ends the run's pump. Other messages go to
// the default procedure.
int64_t reply_window_proc(uint32_t window, uint32_t message, uint64_t wparam, int64_t lparam);
