# extension module PCANBasic: the CAN adapter layer (SocketCAN and the simulated arm).
pybind11_add_module(PCANBasic MODULE
  pcanbasic_channel.cpp
  pcanbasic_message.cpp
  pcanbasic_module.cpp
  pcanbasic_simulation.cpp
  pcanbasic_values.cpp
)
target_link_libraries(PCANBasic PRIVATE velmora_can)
velmora_warnings(PCANBasic)
install(TARGETS PCANBasic LIBRARY DESTINATION velmora_servodeck)
