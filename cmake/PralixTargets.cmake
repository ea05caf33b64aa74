# Helpers shared by the deliverables' build files.

# A run-time loaded plug-in or driver library: exactly the deliverable name with the platform
# suffix (no "lib" prefix), only the C entry points exported, no undefined symbols left.
# cmake/exports/<target>.txt, when present, lists the exports (one name a line; the export check
# reads the same lists): on Linux a version script makes every other symbol local, also the weak
# C++ template instantiations that the standard library's headers mark visible. On Windows only
# the functions marked for export are exported.
function(pralix_plugin target)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  if(NOT PRALIX_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set(list_file ${PROJECT_SOURCE_DIR}/cmake/exports/${target}.txt)
  if(NOT WIN32 AND EXISTS ${list_file})
    file(STRINGS ${list_file} names)
    list(JOIN names ";\n    " joined)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(WRITE ${script} "{\n  global:\n    ${joined};\n  local:\n    *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script} ${list_file})
  endif()
endfunction()

# A GoogleTest program registered with CTest under the given label, or labels separated by ";"
# (e.g. "platform;threads": tests that start threads also carry "threads", which the tsan preset
# runs).
function(pralix_test target label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if("threads" IN_LIST label)
    add_dependencies(thread_tests ${target})
  endif()
  if(WIN32)
    # DLLs are run-time files: they land in bin/ beside the programs. The test programs run
    # under Wine, which shows the build's Linux folders on its drive Z:.
    target_compile_definitions(${target} PRIVATE
      PRALIX_LIB_DIR="Z:${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      PRALIX_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}")
  else()
    target_compile_definitions(${target} PRIVATE
      PRALIX_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}"
      PRALIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under the emulator (Wine) every process start costs about a second: one CTest test per
    # program, which runs all of its cases.
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${label}")
    return()
  endif()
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
