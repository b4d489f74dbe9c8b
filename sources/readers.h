// The three source readers. Each fills the sensors of a reading whose sensor
// block is all zeros and returns true when the reading is to be queued
// (possibly without sensors), false when the source delivered nothing.
// Readers never touch the reading's source name.
#pragma once

#include "reading.h"

namespace kelvix::sources {

using reader = bool (*)(reading& into);

bool read_speedfan(reading& into);
bool read_coretemp(reading& into);
bool read_nvgpu(reading& into);

} // namespace kelvix::sources
