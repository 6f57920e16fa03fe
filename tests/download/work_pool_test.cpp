#include "download/work_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Jobs run side by side only as far as the budget allows, one beyond it alone, the large ones
// all on one thread; every job handed over runs, also when the pool goes right after.
TEST(WorkPool, KeepsToItsBudget) {
    struct Seen {
        std::mutex mutex;
        std::uint64_t running = 0;
        std::uint64_t most = 0;
        int at_once = 0;
        int most_at_once = 0;
        std::vector<std::thread::id> large_threads;
        int done = 0;
    } seen;
    std::atomic<int> woken{0};
    const std::uint64_t costs[] = {10, 3, 3, 9, 4, 12, 1, 1, 6, 2, 30, 5, 5};
    {
        WorkPool pool(3, 12, [&] { ++woken; });
        for (const std::uint64_t cost : costs) {
            pool.submit(
                [&seen, cost] {
                    {
                        const std::lock_guard lock(seen.mutex);
                        seen.running += cost;
                        seen.most = std::max(seen.most, cost > 12 ? 0 : seen.running);
                        ++seen.at_once;
                        seen.most_at_once = std::max(seen.most_at_once, seen.at_once);
                        if (cost > 6)
                            seen.large_threads.push_back(std::this_thread::get_id());
                        if (cost > 12) {
                            EXPECT_EQ(seen.at_once, 1) << "beyond the budget, yet not alone";
                        }
                    }
                    std::this_thread::sleep_for(5ms);
                    const std::lock_guard lock(seen.mutex);
                    seen.running -= cost;
                    --seen.at_once;
                    ++seen.done;
                },
                cost);
        }
    }
    EXPECT_EQ(seen.done, static_cast<int>(std::size(costs)));
    EXPECT_EQ(woken.load(), static_cast<int>(std::size(costs)));
    EXPECT_LE(seen.most, 12u);
    EXPECT_LE(seen.most_at_once, 3);
    ASSERT_FALSE(seen.large_threads.empty());
    for (const auto& id : seen.large_threads)
        EXPECT_EQ(id, seen.large_threads.front());
}

}  // namespace
}  // namespace kestrova
