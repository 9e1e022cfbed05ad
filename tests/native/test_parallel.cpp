// The block queue of whole-profile kernels: every block exactly once whatever the thread
// count, a worker's exception rethrown on the calling thread, and a stop request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dsp/parallel.hpp"

namespace {

using orvek::dsp::Blocks;
using orvek::dsp::run_blocks;
using orvek::dsp::Stopped;
using orvek::dsp::Threading;

TEST(RunBlocks, VisitsEveryBlockOnce) {
    for (std::size_t threads : {1u, 2u, 3u, 16u}) {
        for (std::size_t n_blocks : {0u, 1u, 5u, 1000u}) {
            // Atomics cannot be moved, so the vector is built at its final size. A block visited
            // twice or not at all shows up as a count other than 1.
            std::vector<std::atomic<int>> visits(n_blocks);
            run_blocks(n_blocks, Threading{threads, {}}, [&](Blocks& blocks) {
                std::size_t block;
                while (blocks.next(block)) visits[block].fetch_add(1);
            });
            // With 0 blocks nothing is checked here beyond run_blocks returning.
            for (auto& v : visits) EXPECT_EQ(v.load(), 1) << threads << " threads, " << n_blocks << " blocks";
        }
    }
}

TEST(RunBlocks, RethrowsAWorkersExceptionOnTheCaller) {
    std::atomic<std::size_t> done{0};
    EXPECT_THROW(run_blocks(100, Threading{4, {}},
                            [&](Blocks& blocks) {
                                std::size_t block;
                                while (blocks.next(block)) {
                                    if (block == 37) throw std::runtime_error("block 37");
                                    done.fetch_add(1);
                                }
                            }),
                 std::runtime_error);
    // Block 37 throws before its increment, so done can reach at most 99 however the other workers
    // fare.
    EXPECT_LT(done.load(), 100u);
}

TEST(RunBlocks, StopsWhenTheCallerSaysSo) {
    for (std::size_t threads : {1u, 2u}) {
        int asked = 0;
        std::atomic<std::size_t> done{0};
        // The predicate answers true twice, then false on the third call. The test expects exactly
        // three calls and a Stopped exception, so run_blocks must not ask again after the false.
        Threading threading{threads, [&] { return ++asked < 3; }};
        EXPECT_THROW(run_blocks(1000, threading,
                                [&](Blocks& blocks) {
                                    std::size_t block;
                                    while (blocks.next(block)) {
                                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                                        done.fetch_add(1);
                                    }
                                }),
                     Stopped);
        EXPECT_EQ(asked, 3);
        EXPECT_LT(done.load(), 1000u);
    }
}

}  // namespace
