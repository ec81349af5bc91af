// Native work with the GIL released, and calls into Python, for threads that Python may end at
// its exit. Shared by the extension modules.
#pragma once

#include <pybind11/pybind11.h>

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

// The GIL, taken for a call into Python from a thread of the core's (a hook) and
// given back at the end of the scope. A daemon thread that Python ends while it
// waits for the GIL at its exit stays here: the core's frames above it must not
// unwind (they would drop Python references without the GIL, or end in a catch
// that cannot let an unwinding pass).
class HeldGil {
public:
    HeldGil() : state_(ensure()) {}
    ~HeldGil() { PyGILState_Release(state_); }
    HeldGil(const HeldGil&) = delete;
    HeldGil& operator=(const HeldGil&) = delete;

private:
    static PyGILState_STATE ensure() {
#ifdef __GLIBCXX__
        try {
            return PyGILState_Ensure();
        } catch (abi::__forced_unwind&) {
            park_until_process_exit();
        }
#else
        return PyGILState_Ensure();
#endif
    }

    PyGILState_STATE state_;
};

// fn(*args, **kwargs), called with the GIL held. Python code may hand the GIL on and ask for it
// back; a daemon thread that Python ends there at its exit stays here, since the C++ frames above
// would drop their Python references without the GIL.
inline pybind11::object call_python(pybind11::handle fn, const pybind11::tuple& args,
                                    const pybind11::dict& kwargs = pybind11::dict()) {
    PyObject* result = nullptr;
#ifdef __GLIBCXX__
    try {
        result = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
    } catch (abi::__forced_unwind&) {
        park_until_process_exit();
    }
#else
    result = PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr());
#endif
    if (result == nullptr) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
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
