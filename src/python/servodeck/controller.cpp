#include "python/servodeck/controller.hpp"

#include "python/common/gil_release.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {

Controller::Controller(PyObject* self, std::unique_ptr<core::BusPort> native_port,
                       py::object wrapper, py::object handle)
    : self_(self),
      sink_(self),
      port_(self, std::move(native_port), std::move(wrapper), std::move(handle)),
      host_frames_(self),
      link_(port_, sink_, pause_) {
    glue::Constructed<Controller>::note(this);
    link_.set_host_frames(&host_frames_);
    drive_starts_->set_abandon([this] { link_.gate().cancel_planned_work(); });
}

namespace {

// The state an __init__ of this thread hands to pybind11's constructor.
std::unique_ptr<Controller>& handed_over() {
    thread_local std::unique_ptr<Controller> state;
    return state;
}

// pybind11's constructor that takes it; never released, as the class lives on.
PyObject* take_state = nullptr;

}  // namespace

void accept_handed_over_state(py::class_<Controller>& cls) {
    cls.def(py::init([] { return std::move(handed_over()); }));
    take_state = py::object(cls.attr("__init__")).release().ptr();
    py::delattr(cls, "__init__");
}

void hand_over_state(py::handle self, std::unique_ptr<Controller> state) {
    handed_over() = std::move(state);
    try {
        py::handle{take_state}(self);
    } catch (...) {
        handed_over().reset();  // releases the channel it opened
        throw;
    }
    handed_over().reset();  // not taken: the object has its state from an earlier __init__
}

Controller* state_of(py::handle self) {
    auto* state = self.cast<Controller*>();
    return glue::Constructed<Controller>::holds(state) ? state : nullptr;
}

void Controller::finish() {
    glue::without_gil([&] { drive_starts_->wait_all(); });
    release_channel();
}

Controller::~Controller() {
    glue::Constructed<Controller>::forget(this);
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

bool Controller::refuse_without_channel(std::uint8_t function_code, core::Priority priority) {
    if (link_.gate().verdict(function_code, priority) != core::GateVerdict::Pass) return false;
    return refuse_without_channel();
}

void route_frames(Controller& c) {
    c.port().follow();
    const bool writes = static_cast<bool>(override_of(c.self(), Own::WriteMessages));
    const bool reads = static_cast<bool>(override_of(c.self(), Own::ReadMessages));
    c.link().use_host_frames(writes, reads);
}

}  // namespace velmora::servodeck
