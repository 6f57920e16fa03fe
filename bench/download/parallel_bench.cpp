// parallel_bench <table.csv> <output folder> <jobs> [compress]: the items of a "url,sku" table
// fetched with up to <jobs> requests in flight on one session, each body written to its
// temporary file and saved as "<sku>.jpg", and with "compress" each saved image compressed on
// the pool of image workers while the fetching goes on. Prints "items=<n> success=<n>
// run_seconds=<s> peak_rss_kb=<n>".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/whole_file.hpp"
#include "download/http_session.hpp"
#include "download/multi_fetch.hpp"
#include "download/work_pool.hpp"
#include "imaging/image_processor.hpp"
#include "imaging/image_size.hpp"
#include "peak_rss.hpp"

namespace {

struct Row {
    std::string url;
    std::string sku;
};

std::vector<Row> read_table(const char* path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        if (comma != std::string::npos)
            rows.push_back({line.substr(0, comma), line.substr(comma + 1)});
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: parallel_bench <table.csv> <output folder> <jobs> [compress]\n");
        return 2;
    }
    using namespace kestrova;
    const std::vector<Row> rows = read_table(argv[1]);
    const std::string out = argv[2];
    const int jobs = std::stoi(argv[3]);
    const bool compress = argc > 4 && std::string(argv[4]) == "compress";
    imaging_startup(argv[0]);

    const auto t0 = std::chrono::steady_clock::now();
    HttpSession session;
    MultiFetch fetch(session, {.jobs = jobs});
    std::mutex mutex;
    int success = 0;
    {
        WorkPool pool(WorkPool::default_threads(), WorkPool::IMAGE_PIXEL_BUDGET,
                      [&fetch] { fetch.wake(); });
        // Bodies that wait for a worker stay in their files; a few more than the workers keep
        // every worker busy while the next body arrives.
        const std::size_t most_in_hand = 2 * pool.threads();
        std::vector<std::optional<WholeFile>> files(rows.size());
        std::size_t next = 0;
        fetch.run([&](MultiFetch::Request& r) {
            if (next == rows.size())
                return MultiFetch::Supply::none;
            if (compress && pool.in_hand() >= most_in_hand)
                return MultiFetch::Supply::later;
            const std::size_t i = next++;
            r.url = rows[i].url;
            r.on_head = [&, i](const HttpSession::Head&) {
                files[i].emplace(out + "/" + rows[i].sku + ".jpg");
            };
            r.on_body = [&, i](const char* data, std::size_t n) {
                files[i]->write(data, n);
                return true;
            };
            r.on_done = [&, i](const HttpSession::Result& result, std::exception_ptr error) {
                if (error || !result.complete || !files[i]) {
                    files[i].reset();
                    return;
                }
                const std::string saved = files[i]->commit(WholeFile::Flush::no);
                files[i].reset();
                if (!compress) {
                    const std::lock_guard lock(mutex);
                    ++success;
                    return;
                }
                const auto work = [&, saved] {
                    ImageProcessor::compress_image(saved);
                    const std::lock_guard lock(mutex);
                    ++success;
                };
                // One at a time is one at a time: the image is worked on before the next
                // request.
                if (jobs == 1)
                    work();
                else
                    pool.submit(work, image_pixels(saved));
            };
            return MultiFetch::Supply::request;
        });
        pool.wait_idle();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    std::printf("items=%zu success=%d run_seconds=%.6f peak_rss_kb=%ld\n", rows.size(), success,
                took.count(), kestrova::bench::peak_rss_kib());
    return success == static_cast<int>(rows.size()) ? 0 : 1;
}
