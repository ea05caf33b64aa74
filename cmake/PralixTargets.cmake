# Helpers shared by the deliverables' build files.

# A run-time loaded plug-in or driver library: exactly the deliverable name with the platform
# suffix (no "lib" prefix), only the C entry points exported, no undefined symbols left.
function(pralix_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  if(NOT PRALIX_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# A GoogleTest program registered with CTest under the given label, or labels separated by ";"
# (e.g. "platform;threads": tests that start threads also carry "threads", which the tsan preset
# runs).
function(pralix_test target label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    PRALIX_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
    PRALIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120)
  # The labels are set by a CTest include file that runs after the discovered tests are added:
  # a label list does not survive being passed through gtest_discover_tests' PROPERTIES.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${label}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
