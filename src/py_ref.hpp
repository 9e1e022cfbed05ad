// Owners of Python resources, released on every path out. `Ref` owns one strong
// reference: `steal` takes over a new reference, `borrow` adds one. `BufferGuard` owns
// one held buffer-protocol view: the only place in the binding that releases a Py_buffer.
#pragma once

#include <Python.h>

#include <utility>

namespace orvek::py {

class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    static Ref borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }

    Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

// One buffer-protocol view of an object, released when the guard goes. Moving the
// guard moves the view: its data, shape and strides stay where the exporter put them.
class BufferGuard {
public:
    BufferGuard() noexcept = default;
    BufferGuard(BufferGuard&& other) noexcept
        : view_(other.view_), held_(std::exchange(other.held_, false)) {}
    BufferGuard& operator=(BufferGuard&& other) noexcept {
        if (this != &other) {
            release();
            view_ = other.view_;
            held_ = std::exchange(other.held_, false);
        }
        return *this;
    }
    ~BufferGuard() { release(); }

    // Asks `object` for a view (PyObject_GetBuffer with `flags`). False, with the
    // exporter's exception set, when it refuses.
    [[nodiscard]] bool acquire(PyObject* object, int flags) noexcept {
        release();
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }
    void release() noexcept {
        if (held_) PyBuffer_Release(&view_);
        held_ = false;
    }

    bool held() const noexcept { return held_; }
    // The view while held() is true.
    const Py_buffer& view() const noexcept { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace orvek::py
