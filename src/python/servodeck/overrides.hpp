// Methods of MotorControl that its own methods call on the object: a host's
// subclass or instance attribute in their place is called instead. Our own,
// unreplaced method is told by identity, and its native code is run directly.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "core/bus/drive_link.hpp"
#include "core/drive/homing.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

class Controller;

enum class Own {
    WriteMessages,
    ReadMessages,
    position_mode,
    motor_start,
    delayed_motor_start,
    execute_motors_for_all_steps,
    reCalculateTime,
    enable_motors,
    emergency_stop,
    read_motor_angles,
    trigger_home,
    check_home_status,
    select_nearest_ik_solution,
    calculate_T_based_on_degrees,
    translate,  // _t; the last
};

// `self.<name>` for a name the class does not define, such as the attributes
// the constructor stores. Raises what getattr raises.
py::object instance_attribute(py::handle self, py::handle name);

// Notes the class's own function of every name above; once, after they are defined.
void remember_own_methods(py::handle cls);

// What `self.<name>` gives when it is not our own method bound to `self`, else
// an empty object. Raises what the lookup raises.
py::object override_of(py::handle self, Own method);

// `self.<name>(*args, **kwargs)`, looked up now; for threads of our own, which
// take the GIL for the call.
py::object call_on(py::handle self, Own method, const py::tuple& args,
                   const py::dict& kwargs = py::dict());

// Points the controller's frames at the host's WriteMessages and ReadMessages
// when it has replaced them, and back at the bus when not; and the bus at the
// object's m_objPCANBasic and PcanHandle of the moment. Every method that
// reaches the bus does this first, so that work running later on threads of
// our own goes by what the host's object held at the last call.
void route_frames(Controller& c);

// The object's WriteMessages and ReadMessages as the core's frame writer and reader.
class HostFramesOfObject final : public core::HostFrames {
public:
    explicit HostFramesOfObject(PyObject* self) : self_(self) {}
    bool write(std::uint32_t id, const core::Payload& payload, core::Priority priority) override;
    std::optional<core::ReceivedFrame> read() override;

private:
    PyObject* self_;  // borrowed: it lives inside the object it serves
};

// The homing steps of sequential_home_all: the object's trigger_home and
// check_home_status where the host has replaced them, our own otherwise.
// Made in the caller's thread; the steps run without the GIL.
class HomingStepsOfObject final : public core::HomingSteps {
public:
    HomingStepsOfObject(Controller& c);
    bool trigger(std::uint32_t address, std::uint8_t home_mode) override;
    std::optional<bool> poll(std::uint32_t address) override;

private:
    py::handle self_;
    core::LinkHomingSteps own_;
    bool host_trigger_;
    bool host_poll_;
};

}  // namespace velmora::servodeck
