# Extension module velmora_servodeck.servodeck: thin glue over velmora_core.
pybind11_add_module(servodeck MODULE
  servodeck_module.cpp
  servodeck_module_state.cpp
  servodeck_bindings.cpp
  servodeck_construct.cpp
  servodeck_controller.cpp
  servodeck_convert.cpp
  servodeck_messages.cpp
  servodeck_ports.cpp
)
# Only the CAN layer's header: its registry lives in the PCANBasic module.
target_include_directories(servodeck PRIVATE ${PROJECT_SOURCE_DIR}/src/can)
target_link_libraries(servodeck PRIVATE velmora_core)
velmora_warnings(servodeck)
install(TARGETS servodeck LIBRARY DESTINATION velmora_servodeck)
