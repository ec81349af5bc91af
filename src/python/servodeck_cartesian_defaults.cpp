#include "servodeck_cartesian_defaults.hpp"

#include <string>

namespace velmora::servodeck {
namespace {

constexpr const char* kTypeName = "_method_with_defaults";

struct MethodWithDefaults {
    py::cpp_function impl;
    py::tuple defaults;
    std::string qualname;
};

// A descriptor: read from the class it is itself, read from an object it is a
// bound method, as a Python function would be.
void register_type(py::module_& m) {
    if (py::detail::get_type_info(typeid(MethodWithDefaults)) != nullptr) return;
    py::class_<MethodWithDefaults>(m, kTypeName, py::dynamic_attr())
        .def("__get__", [](py::object self, const py::object& obj, const py::object&) -> py::object {
            if (obj.is_none()) return self;
            return py::module_::import("types").attr("MethodType")(self, obj);
        }, py::arg("obj"), py::arg("type") = py::none())
        .def("__call__", [](const MethodWithDefaults& method, const py::args& args, const py::kwargs& kwargs) {
            return method.impl(*args, **kwargs);
        })
        .def_property_readonly("__defaults__", [](const MethodWithDefaults& method) { return method.defaults; })
        .def("__repr__", [](const MethodWithDefaults& method) { return "<function " + method.qualname + ">"; });
    // Reachable through the methods only; the module's namespace stays as it was.
    py::delattr(m, kTypeName);
}

}  // namespace

void def_with_shared_defaults(py::module_& m, py::class_<Controller>& cls, const char* name,
                              py::cpp_function impl, py::tuple defaults) {
    register_type(m);
    const std::string qualname = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + name;
    py::object method = py::cast(MethodWithDefaults{std::move(impl), std::move(defaults), qualname});
    // A type cannot carry these as properties; the instance holds them.
    method.attr("__name__") = name;
    method.attr("__qualname__") = qualname;
    cls.attr(name) = method;
}

}  // namespace velmora::servodeck
