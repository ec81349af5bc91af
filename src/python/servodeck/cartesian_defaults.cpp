/*
 * Binds a Controller method through the shared helper so that its defaults tuple holds the very
 * objects each call receives.
 */
#include "python/servodeck/cartesian_defaults.hpp"

#include "python/common/python_method.hpp"

namespace velmora::servodeck {

void def_with_shared_defaults(py::class_<Controller>& cls, const char* name, py::cpp_function impl,
                              py::tuple defaults) {
    glue::def_python_method(cls, name, std::move(impl), std::move(defaults));
}

}  // namespace velmora::servodeck
