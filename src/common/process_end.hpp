#pragma once

namespace kestrova {

// Ends the process once a front end is done (the window gone, the console run over), without
// waiting for a worker that may still run: removes the files the worker was in the middle of
// writing, flushes the standard streams and exits without running static destructors or
// library shutdown, which a running worker could still be using.
[[noreturn]] void end_process(int code);

}  // namespace kestrova
