// The C++ state behind one MotorControl object: its bus port, the core's drive
// link with the safety flags, and the channel it opened. Everything else of
// the object lives in its attribute dictionary.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>

#include "core/bus/drive_link.hpp"
#include "core/cartesian/kinematics_library.hpp"
#include "core/motion/motion_threads.hpp"
#include "python/common/constructed.hpp"
#include "python/common/interruptible_wait.hpp"
#include "python/servodeck/ports.hpp"
#include "python/servodeck/printing.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

class Controller {
public:
    // `native_port` is the native channel opened with `wrapper` and `handle`, or
    // empty when the object's wrapper is not our own.
    Controller(PyObject* self, std::unique_ptr<core::BusPort> native_port, py::object wrapper,
               py::object handle);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    py::handle self() const { return self_; }
    core::DriveLink& link() { return link_; }
    ChannelPort& port() { return port_; }
    // The drive starts of point-to-point moves, which run on after the call.
    const std::shared_ptr<core::DetachedStarts>& drive_starts() const { return drive_starts_; }

    // What the host last stored as emergency_stop_active (its truth drives the gate).
    py::object emergency_value() const { return emergency_value_; }
    void set_emergency_value(py::object value);

    // This object opened `handle` on `wrapper`, and only this channel is its to release.
    void adopt_channel(py::object wrapper, py::object handle);
    // Uninitialize the adopted channel, once; false when there was none.
    bool release_channel();
    // The object's last moment with its attributes intact: pending drive
    // starts go out (they may read the attributes), then the channel is released.
    void finish();

    // The construction's message (catalogue key and fields) when the channel did not open.
    void set_channel_failure(core::MessageKey key, py::dict fields);
    // That message in the current language, or None when the channel opened.
    py::object channel_failure_text() const;
    // Motion has nowhere to go on a channel that never opened: true, after
    // printing that message again, when it did not.
    bool refuse_without_channel() const;
    // The same for a call whose frames begin with `function_code`, where they
    // would pass the gate: a frame the gate holds back (refused by a stop,
    // deferred while a position command is written) never meets the channel, and
    // the call goes on to be held back there as it is on an open one.
    bool refuse_without_channel(std::uint8_t function_code,
                                core::Priority priority = core::Priority::Normal);

    // The IKFastSolver the constructor made and the kinematics library it loaded
    // for the controller to solve through (none when it did not).
    struct OwnSolver {
        py::object solver;
        std::shared_ptr<const core::KinematicsLibrary> library;
    };
    const OwnSolver& own_solver() const { return own_solver_; }
    void set_own_solver(OwnSolver own) { own_solver_ = std::move(own); }

private:
    PyObject* self_;
    PythonSink sink_;
    glue::InterruptiblePause pause_;
    ChannelPort port_;
    HostFramesOfObject host_frames_;
    core::DriveLink link_;
    // Joined before anything above is torn down: the starts use the link.
    std::shared_ptr<core::DetachedStarts> drive_starts_ = std::make_shared<core::DetachedStarts>();
    py::object emergency_value_ = py::bool_(false);
    std::optional<core::MessageKey> channel_failure_key_;
    py::dict channel_failure_fields_;
    py::object wrapper_;
    py::object handle_;
    OwnSolver own_solver_;
};

// Points the controller's frames at the host's WriteMessages and ReadMessages
// when it has replaced them, and back at the bus when not; and the bus at the
// object's m_objPCANBasic and PcanHandle of the moment. Every method that
// reaches the bus does this first, so that work running later on threads of
// our own goes by what the host's object held at the last call.
void route_frames(Controller& c);

// For the class's creation (object_type.cpp): its instances run __del__ (finish) whenever they
// are deallocated, before anything of them is torn down; the collector meets their attribute
// dictionary once on every Python; the interpreter's messages name the class as Python would.
py::custom_type_setup motor_control_type_setup();

// Keeps the names in the object's attribute dictionary interned for the process's life, as a
// class written in Python keeps them in its code. Otherwise the last dictionary that holds a name
// takes it out of the interpreter's table of interned strings when its object goes, the next
// object puts it back, and the table, filling with the gaps, grows by steps of about 1 MB.
void keep_attribute_names(py::handle self);

// Makes `cls` able to take the C++ state of an object under construction from
// hand_over_state. Call before the class defines its own __init__.
void accept_handed_over_state(py::class_<Controller>& cls);

// Gives `self`, whose __init__ runs, `state` as its C++ state; a second
// __init__ of the object keeps the first one's.
void hand_over_state(py::handle self, std::unique_ptr<Controller> state);

// The C++ state of a MotorControl, or nullptr when its __init__ never completed.
Controller* state_of(py::handle self);

// The object's state for one of its methods; TypeError when its __init__ never completed.
inline Controller& checked(Controller* c) {
    return glue::Constructed<Controller>::checked(c, "MotorControl");
}

// `F(Controller&, args...)` bound as a method of MotorControl: `method<&F>`. The
// object is checked first, as pybind11 hands over the storage of an object
// whose __init__ never ran. The call is asked for as it is entered, before any
// host code it runs (an argument's conversion, an attribute, a hook): a stop
// raised from then on ends it, and none of its frames reaches the bus after the
// stop's release.
template <auto F>
struct Method;
template <typename R, typename... A, R (*F)(Controller&, A...)>
struct Method<F> {
    static R call(Controller* c, A... args) {
        Controller& controller = checked(c);
        const core::FrameGate::CallScope call(controller.link().gate());
        return F(controller, std::forward<A>(args)...);
    }
};
template <auto F>
inline constexpr auto method = &Method<F>::call;

}  // namespace velmora::servodeck
