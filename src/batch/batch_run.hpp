#pragma once

#include "batch/batch_options.hpp"

namespace kestrova {

class Interrupts;

// One console run: the window's run on `options`, shown on standard output. Returns the exit
// status: 0 when every item was saved, 1 when some failed, 2 when the run could not start or
// could not go on or its failed list could not be written, 128 + the signal's number after an
// interrupt.
int run_batch(const BatchOptions& options, Interrupts& interrupts);

}  // namespace kestrova
