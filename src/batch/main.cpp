#include <variant>

#include "batch/batch_options.hpp"
#include "batch/batch_run.hpp"
#include "batch/interrupts.hpp"
#include "common/process_end.hpp"

int main(int argc, char** argv) {
    // Before any other thread exists, so that none of them takes the signals.
    kestrova::Interrupts interrupts;
    const auto parsed = kestrova::parse_batch_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        kestrova::end_process(*status);
    kestrova::end_process(
        kestrova::run_batch(std::get<kestrova::BatchOptions>(parsed), interrupts));
}
