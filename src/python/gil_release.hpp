// Native work with the GIL released, shared by the extension modules.
#pragma once

#include <Python.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace velmora::glue {

// A daemon thread that tries to take the GIL back while the interpreter shuts down is ended by
// Python with pthread_exit, which unwinds its stack. Unwinding further would run destructors of
// Python objects without the GIL (a crash at exit) or through noexcept frames (std::terminate),
// so the thread stays here until the process is gone, as newer Pythons do themselves.
[[noreturn]] inline void park_until_process_exit() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

inline void take_gil_back(PyThreadState* state) {
#ifdef __GLIBCXX__
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        park_until_process_exit();
    }
#else
    PyEval_RestoreThread(state);
#endif
}

// fn(arg) for a thread of our own that holds the GIL: a new reference, or null with the error
// set. Python code may hand the GIL on and ask for it back; a thread that Python ends then
// stays here, since the C++ frames above would drop Python references without the GIL.
inline PyObject* call_one_arg(PyObject* fn, PyObject* arg) {
#ifdef __GLIBCXX__
    try {
        return PyObject_CallOneArg(fn, arg);
    } catch (abi::__forced_unwind&) {
        park_until_process_exit();
    }
#else
    return PyObject_CallOneArg(fn, arg);
#endif
}

// Runs f() with the GIL released and returns its result; an exception of f() reaches the caller
// after the GIL is taken back.
template <class F>
auto without_gil(F&& f) {
    using Result = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    std::optional<Stored> result;
    std::exception_ptr error;
    PyThreadState* state = PyEval_SaveThread();
    try {
        if constexpr (std::is_void_v<Result>) {
            f();
            result.emplace(true);
        } else {
            result.emplace(f());
        }
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        park_until_process_exit();  // f() itself tried to take the GIL during shutdown
#endif
    } catch (...) {
        error = std::current_exception();
    }
    take_gil_back(state);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

}  // namespace velmora::glue
