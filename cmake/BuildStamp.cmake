# Generates the build-stamp source that fills the BuildInfo record.  The date and time honour
# SOURCE_DATE_EPOCH (string(TIMESTAMP) reads it), and every machine-dependent field can be pinned with
# a cache variable, so that two builds of the same tree can be made byte for byte alike.
string(TIMESTAMP VEX_BUILD_DATE "%b %d %Y" UTC)
string(TIMESTAMP VEX_BUILD_TIME "%H:%M:%S" UTC)
string(TIMESTAMP VEX_BUILD_NUMBER_DEFAULT "%Y%m%d" UTC)

if(DEFINED ENV{USER} AND NOT "$ENV{USER}" STREQUAL "")
  set(_vex_user "$ENV{USER}")
else()
  set(_vex_user "unknown")
endif()
cmake_host_system_information(RESULT _vex_host QUERY HOSTNAME)

set(VEX_BUILD_USER "${_vex_user}" CACHE STRING "Builder's user id recorded in BuildInfo")
set(VEX_BUILD_HOST "${_vex_host}" CACHE STRING "Build host name recorded in BuildInfo")
set(VEX_BUILD_NUMBER "${VEX_BUILD_NUMBER_DEFAULT}" CACHE STRING "Build number recorded in BuildInfo (digits)")
set(VEX_BUILD_CODE "DV" CACHE STRING "Two-character build code recorded in BuildInfo")

if(NOT VEX_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "VEX_BUILD_NUMBER must be decimal digits, not '${VEX_BUILD_NUMBER}'")
endif()
string(LENGTH "${VEX_BUILD_CODE}" _vex_code_length)
if(NOT _vex_code_length EQUAL 2)
  message(FATAL_ERROR "VEX_BUILD_CODE must be two characters, not '${VEX_BUILD_CODE}'")
endif()

set(VEX_BUILD_PLATFORM "${CMAKE_HOST_SYSTEM_PROCESSOR}")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VEX_TARGET_PLATFORM "i686")
else()
  set(VEX_TARGET_PLATFORM "${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(VEX_BUILD_OS "${CMAKE_HOST_SYSTEM_NAME}")
set(VEX_TARGET_OS "${CMAKE_SYSTEM_NAME}")

set(VEX_BUILDSTAMP_SOURCE "${CMAKE_BINARY_DIR}/generated/buildstamp.cpp")
# The path recorded is relative to the build tree, so it does not depend on where the tree lies.
set(VEX_BUILDSTAMP_PATH "generated/buildstamp.cpp")
configure_file("${CMAKE_CURRENT_LIST_DIR}/buildstamp.cpp.in" "${VEX_BUILDSTAMP_SOURCE}" @ONLY)
