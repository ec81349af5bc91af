# Extension module velmora_servodeck.servodeck: thin glue over velmora_core.
pybind11_add_module(servodeck MODULE
  servodeck_module.cpp
  servodeck_module_state.cpp
  servodeck_bindings.cpp
  servodeck_construct.cpp
  servodeck_drive_methods.cpp
  servodeck_controller.cpp
  servodeck_convert.cpp
  servodeck_messages.cpp
  servodeck_ports.cpp
  servodeck_motion_common.cpp
  servodeck_motion_plan.cpp
  servodeck_motion_starts.cpp
  servodeck_motion_steps.cpp
  servodeck_motion_stream.cpp
  servodeck_cartesian.cpp
  servodeck_cartesian_convert.cpp
  servodeck_cartesian_defaults.cpp
  servodeck_cartesian_ros2.cpp
  servodeck_robodk.cpp
  servodeck_solver_link.cpp
  # The joint convention of the solver's results, as kinlink compiles it (the shortcut to the
  # kinematics library must give exactly what kinlink gives).
  ${PROJECT_SOURCE_DIR}/src/core/kinematics_convention.cpp
  servodeck_overrides.cpp
  servodeck_arm_config.cpp
)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/core/kinematics_convention.cpp
                            PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
# The CAN layer is reached only through its header pcan_api.hpp and the capsule the
# PCANBasic module publishes; its library stays in that module.
target_link_libraries(servodeck PRIVATE velmora_core)
velmora_warnings(servodeck)
install(TARGETS servodeck LIBRARY DESTINATION velmora_servodeck)
