#include "python/servodeck/controller.hpp"

#include "python/common/gil_release.hpp"

namespace velmora::servodeck {

bool truthy(py::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

Controller::Controller(PyObject* self, std::unique_ptr<core::BusPort> native_port,
                       py::object wrapper, py::object handle)
    : self_(self),
      sink_(self),
      port_(self, std::move(native_port), std::move(wrapper), std::move(handle)),
      host_frames_(self),
      link_(port_, sink_, pause_) {
    link_.set_host_frames(&host_frames_);
    drive_starts_->set_abandon([this] { link_.gate().cancel_planned_work(); });
}

namespace {

destructor pybind_dealloc = nullptr;

// pybind11 deallocates instances without calling their finalizer, and it
// clears the attribute dictionary before the C++ destructor runs; a pending
// drive start that reads an attribute then would revive a dying object.
void dealloc_after_finalizer(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // revived by its finalizer
    pybind_dealloc(self);
}

}  // namespace

void finalize_before_dealloc(py::class_<Controller>& cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (type->tp_finalize == nullptr || pybind_dealloc != nullptr) return;
    pybind_dealloc = type->tp_dealloc;
    type->tp_dealloc = &dealloc_after_finalizer;
}

void Controller::finish() {
    glue::without_gil([&] { drive_starts_->wait_all(); });
    release_channel();
}

Controller::~Controller() {
    // Pending drive starts still go out, as the host asked for them, and
    // before the channel is released; they may need the GIL to do so.
    if (PyGILState_Check() != 0) {
        glue::without_gil([&] { drive_starts_->wait_all(); });
    } else {
        drive_starts_->wait_all();
    }
    drive_starts_->set_abandon(nullptr);  // the registry may hold the starts a moment longer
    try {
        release_channel();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("releasing the CAN channel of a MotorControl");
    }
}

void Controller::set_emergency_value(py::object value) {
    const bool active = truthy(value);
    emergency_value_ = std::move(value);
    link_.gate().set_emergency_stop_active(active);
}

void Controller::adopt_channel(py::object wrapper, py::object handle) {
    wrapper_ = std::move(wrapper);
    handle_ = std::move(handle);
}

bool Controller::release_channel() {
    if (!wrapper_) return false;
    wrapper_.attr("Uninitialize")(handle_);
    wrapper_ = py::object();
    handle_ = py::object();
    return true;
}

void Controller::set_channel_failure(core::MessageKey key, py::dict fields) {
    port_.refuse_all();
    channel_failure_key_ = key;
    channel_failure_fields_ = std::move(fields);
}

py::object Controller::channel_failure_text() const {
    if (!channel_failure_key_) return py::none();
    return translate(self_, key_text(*channel_failure_key_), channel_failure_fields_);
}

bool Controller::refuse_without_channel() const {
    const py::object text = channel_failure_text();
    if (text.is_none()) return false;
    print_line(py::str(text));
    return true;
}

}  // namespace velmora::servodeck
