# Building blocks of the two table plug-ins.
#
# Each plug-in carries its own copy of the frame, the SQL request layer and the result tables: the
# common code is a static library that both shared libraries link whole into themselves.  Everything is
# compiled with hidden visibility; a version script leaves cnt1entd as the only export.
#
# Two variants of the common code exist: vex_common for the plug-ins, and vex_common_testhooks, built
# with VEX_TEST_HOOKS, whose heap goes through the fault simulator of util/heap.h.  Test hooks exist only
# in the latter.

set(VEX_PLUGIN_VERSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/plugin.map")

function(vex_plugin_code_options target)
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# vex_add_plugin(NAME SOURCES...): the shared library NAME, made of every object of the table's code
# (NAME_code, which benchmarks and fuzzers link too), and the static library NAME_testlib for tests that
# drive the table's code directly.
function(vex_add_plugin name)
  set(sources ${ARGN})
  add_library(${name}_code STATIC ${sources})
  vex_plugin_code_options(${name}_code)
  target_link_libraries(${name}_code PUBLIC vex_common)

  if(VEX_PLUGINS_ONLY)
    return()
  endif()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_code>)
  vex_plugin_code_options(${name})
  set_target_properties(${name} PROPERTIES PREFIX "lib" LINK_DEPENDS "${VEX_PLUGIN_VERSION_SCRIPT}"
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/plugins")
  target_link_libraries(${name} PRIVATE vex_common rastrc plugreg hostbase hostreq)
  target_link_options(${name} PRIVATE "-Wl,--version-script=${VEX_PLUGIN_VERSION_SCRIPT}" "-Wl,-z,relro,-z,now")
  # Every symbol resolved at link time, except under clang's sanitizers: their runtime is in the
  # executable that loads the library, not in the library.
  if(NOT (VEX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${name} PRIVATE "-Wl,--no-undefined")
  endif()

  add_library(${name}_testlib STATIC ${sources})
  vex_plugin_code_options(${name}_testlib)
  target_compile_definitions(${name}_testlib PUBLIC VEX_TEST_HOOKS)
  target_link_libraries(${name}_testlib PUBLIC vex_common_testhooks rastrc plugreg hostbase hostreq)
endfunction()
