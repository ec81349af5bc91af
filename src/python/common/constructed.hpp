// Which objects of a bound class have run their __init__. pybind11 hands a
// method of an object made by __new__ alone freshly allocated storage that was
// never constructed; the class's methods ask here first and refuse such an
// object. Its C++ state notes itself when made and forgets itself when destroyed.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <unordered_set>

namespace velmora::glue {

namespace py = pybind11;

template <typename T>
class Constructed {
public:
    static void note(const T* value) {
        const std::lock_guard lock(mutex());
        values().insert(value);
    }
    static void forget(const T* value) {
        const std::lock_guard lock(mutex());
        values().erase(value);
    }
    static bool holds(const T* value) {
        const std::lock_guard lock(mutex());
        return value != nullptr && values().contains(value);
    }
    // `*value`, or a TypeError naming `class_name` when its __init__ never ran
    // (a subclass's own __init__ may have run without it).
    template <typename U>  // T, or const T
    static U& checked(U* value, const char* class_name) {
        if (!holds(value)) {
            throw py::type_error(std::string(class_name) +
                                 ".__init__() was not called: the instance is uninitialized");
        }
        return *value;
    }

private:
    // Never destroyed: objects may be freed during the interpreter's teardown.
    static std::unordered_set<const T*>& values() {
        static auto* made = new std::unordered_set<const T*>;
        return *made;
    }
    static std::mutex& mutex() {
        static auto* made = new std::mutex;
        return *made;
    }
};

}  // namespace velmora::glue
