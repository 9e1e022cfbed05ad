// Threads per call over an atomic block counter; the first failure wins and is rethrown
// on the calling thread.
#include "dsp/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvek::dsp {

struct Blocks::Shared {
    std::size_t n_blocks = 0;
    const Threading* threading = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    bool stopped = false;  // written by the calling thread only
    std::mutex mutex;
    std::exception_ptr error;
};

bool Blocks::next(std::size_t& block) {
    if (shared_.stop.load(std::memory_order_relaxed)) return false;
    if (caller_ && shared_.threading->keep_going && !shared_.threading->keep_going()) {
        shared_.stopped = true;
        shared_.stop.store(true, std::memory_order_relaxed);
        return false;
    }
    block = shared_.next.fetch_add(1, std::memory_order_relaxed);
    return block < shared_.n_blocks;
}

void run_blocks(std::size_t n_blocks, const Threading& threading, const std::function<void(Blocks&)>& work) {
    if (n_blocks == 0) return;
    // A thread more than there are blocks would find nothing to do.
    const std::size_t count = std::clamp<std::size_t>(threading.threads, 1, n_blocks);
    Blocks::Shared shared;
    shared.n_blocks = n_blocks;
    shared.threading = &threading;
    auto body = [&](bool caller) noexcept {
        Blocks blocks(shared, caller);
        try {
            work(blocks);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            if (!shared.error) shared.error = std::current_exception();
            shared.stop.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(count - 1);
    for (std::size_t t = 1; t < count; ++t) {
        try {
            helpers.emplace_back(body, false);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: the ones running share the blocks
        }
    }
    body(true);
    for (std::thread& helper : helpers) helper.join();
    if (shared.error) std::rethrow_exception(shared.error);
    if (shared.stopped) throw Stopped{};
}

}  // namespace orvek::dsp
