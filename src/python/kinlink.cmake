# extension module kinlink: IKFastSolver over the kinematics library, loaded at run time.
pybind11_add_module(kinlink MODULE
  kinlink.cpp
  kinlink_convert.cpp
  kinlink_lib_object.cpp
  kinlink_library.cpp
  kinlink_search.cpp
  kinlink_solver.cpp
  # The joint convention is plain C++ of the core layer, compiled in here so that this module
  # does not depend on the controller's core target.
  ${PROJECT_SOURCE_DIR}/src/core/kinematics_convention.cpp
)
target_include_directories(kinlink PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src/core)
target_link_libraries(kinlink PRIVATE ${CMAKE_DL_LIBS})
# Joint-convention arithmetic must round exactly as numpy's array arithmetic does.
target_compile_options(kinlink PRIVATE -ffp-contract=off)
velmora_warnings(kinlink)
install(TARGETS kinlink LIBRARY DESTINATION velmora_servodeck/ik_solver)
