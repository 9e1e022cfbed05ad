// What orvek_core shares with the extension modules built beside it (orvek._profile)
// without adding a name that Python code could see: its module state, which those
// modules read through the limited API's PyModule_GetState.
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvek::py {

struct CoreSharedState {
    // Identifies this layout: a module built from other sources never matches it.
    static constexpr std::uint64_t kTag = 0x6f72766b2d636f72ULL;
    static constexpr std::uint32_t kVersion = 1;

    std::uint64_t tag;
    std::uint32_t version;
    // The InternalFault class that orvek_core raises (created on first use), as
    // internal_fault_type() returns it: borrowed, or null with an exception set.
    PyObject* (*internal_fault_type)() noexcept;
};

}  // namespace orvek::py
