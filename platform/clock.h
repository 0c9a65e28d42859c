// Tick count and sleep.
#pragma once
#include <cstdint>

// CLOCK_MONOTONIC in milliseconds, kept to 32 bits.
uint32_t tick_count();
// Writes out buffered standard output first, since the process blocks.
void sleep_ms(uint32_t milliseconds);
