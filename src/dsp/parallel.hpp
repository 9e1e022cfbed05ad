// Whole-profile work split across threads: blocks of traces handed out one at a time to
// threads created for the call and joined before it returns (no pool, so nothing is left
// running across a fork).
#pragma once

#include <cstddef>
#include <functional>

namespace orvek::dsp {

// How a call runs: on `threads` threads (the calling thread being one of them; fewer
// when there are fewer blocks or the system refuses more), and `keep_going`, when set,
// asked by the calling thread between its blocks whether to go on.
struct Threading {
    std::size_t threads = 1;
    std::function<bool()> keep_going;
};

// Thrown by run_blocks when keep_going said to stop: no result exists.
struct Stopped {};

// The blocks one thread takes, one at a time, until none is left or the call stops.
class Blocks {
public:
    // The next block into `block`; false when the thread should end.
    bool next(std::size_t& block);

private:
    friend void run_blocks(std::size_t, const Threading&, const std::function<void(Blocks&)>&);
    struct Shared;
    Blocks(Shared& shared, bool caller) noexcept : shared_(shared), caller_(caller) {}
    Shared& shared_;
    bool caller_;
};

// Runs `work` on every thread of the call; each one takes blocks 0 … n_blocks − 1 from
// the same Blocks queue and keeps its scratch to itself. An exception in any thread
// stops the others after their current block and is thrown here, on the calling
// thread, once every thread has ended; Stopped when keep_going said no.
void run_blocks(std::size_t n_blocks, const Threading& threading, const std::function<void(Blocks&)>& work);

}  // namespace orvek::dsp
