// What the interpreter needs of a MotorControl object beyond pybind11's defaults: where its
// attribute dictionary lives and how the collector sees it, its finalizer before deallocation,
// and the name its own error messages give the class.
#include <pybind11/pybind11.h>

#include "python/servodeck/controller.hpp"

namespace velmora::servodeck {
namespace {

// The name a class of this qualified name shows in the interpreter's own messages ("'MotorControl'
// object has no attribute …"), as a class written in Python does; the module stays in
// __module__, where repr() and pickle take it from.
constexpr const char* kShownName = "MotorControl";

destructor pybind_dealloc = nullptr;

// pybind11 deallocates instances without calling their finalizer, and it
// clears the attribute dictionary before the C++ destructor runs; a pending
// drive start that reads an attribute then would revive a dying object.
void dealloc_after_finalizer(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // revived by its finalizer
    pybind_dealloc(self);
}

// Where the attribute dictionary sits in every object of the class and of its subclasses.
Py_ssize_t dict_offset = 0;

PyObject*& attribute_dict(PyObject* self) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + dict_offset);
}

// The collector must meet each reference exactly once, or a cycle through the object never looks
// unreachable. A subclass written in Python traverses through subtype_traverse, which leaves the
// dictionary to this function (it sits at the class's own offset) and, before 3.9, visits the
// type itself.
int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(attribute_dict(self));
#if PY_VERSION_HEX < 0x03090000
    if (Py_TYPE(self)->tp_traverse != &traverse) return 0;
#endif
    Py_VISIT(Py_TYPE(self));  // an object of a heap type holds its type
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(attribute_dict(self));
    return 0;
}

// From 3.11 on pybind11 gives the class a dictionary that the interpreter manages, and traverses
// it itself as well; the interpreter's traversal of a subclass written in Python may meet it too
// (3.11's does), and then the subclass's cycles are never collected and its channel stays taken.
// A dictionary at a fixed offset, as every Python before 3.11 has it, is traversed and cleared
// the same way on each of them, through public API alone.
void keep_attribute_dict_at_fixed_offset(PyTypeObject* type) {
#ifdef Py_TPFLAGS_MANAGED_DICT
    if ((type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0) {
        type->tp_flags &= ~Py_TPFLAGS_MANAGED_DICT;
        type->tp_dictoffset = type->tp_basicsize;
        type->tp_basicsize += static_cast<Py_ssize_t>(sizeof(PyObject*));
    }
#endif
    if (type->tp_dictoffset <= 0) py::pybind11_fail("MotorControl: no attribute dictionary");
    dict_offset = type->tp_dictoffset;
    type->tp_traverse = &traverse;
    type->tp_clear = &clear;
}

}  // namespace

void keep_attribute_names(py::handle self) {
    static PyObject* kept = PySet_New(nullptr);  // never released: the names live on
    if (kept == nullptr) throw py::error_already_set();
    PyObject* dict = attribute_dict(self.ptr());
    if (dict == nullptr) return;
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &name, &value) != 0) {
        if (PySet_Add(kept, name) != 0) throw py::error_already_set();
    }
}

py::custom_type_setup motor_control_type_setup() {
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
        // The class is not ready yet: its own deallocation would be inherited from its base.
        PyTypeObject* type = &heap_type->ht_type;
        pybind_dealloc = type->tp_base->tp_dealloc;
        type->tp_dealloc = &dealloc_after_finalizer;
        keep_attribute_dict_at_fixed_offset(type);
        type->tp_name = kShownName;
    });
}

}  // namespace velmora::servodeck
