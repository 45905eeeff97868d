# Helpers shared by every folder of the build.

# tovi_add_library(NAME <target> SOURCES ... [DEPS ...] [PKG ...])
# One library per top folder; headers are included as "<folder>/<file>.h"
# from the repository root.
function(tovi_add_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  if(L_DEPS)
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  endif()
endfunction()

# tovi_add_test_suite(NAME <target> SOURCES ... [LIBS ...])
# A GoogleTest executable whose cases run (and are discovered) through
# <build>/tovi-env, so they see the build's settings and data kit. It is
# built by the `tests` target, not by the default build.
function(tovi_add_test_suite)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} EXCLUDE_FROM_ALL ${T_SOURCES})
  add_dependencies(tests ${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TOVI_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOVI_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TOVI_DATA_DIR="${TOVI_DATA_DIR}")
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/tovi-env)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# tovi_add_cli_test(NAME <name> COMMAND ...): a command-line test run through tovi-env.
function(tovi_add_cli_test)
  cmake_parse_arguments(C "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${C_NAME} COMMAND ${CMAKE_BINARY_DIR}/tovi-env ${C_COMMAND})
endfunction()

# tovi_add_benchmark(NAME <target> SOURCES ... [LIBS ...])
# Built by the `benchmarks` target, not by the default build.
function(tovi_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${B_NAME} PRIVATE TOVI_DATA_DIR="${TOVI_DATA_DIR}"
                                               TOVI_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(benchmarks ${B_NAME})
endfunction()

# tovi_split_sources(REGEX <file-name regex> MATCHING <var> REST <var>)
# The folder's *.cpp, split by file name, for a folder that holds two layers.
function(tovi_split_sources)
  cmake_parse_arguments(S "" "REGEX;MATCHING;REST" "" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(matching)
  set(rest)
  foreach(src ${all_sources})
    get_filename_component(name ${src} NAME)
    if(name MATCHES "${S_REGEX}")
      list(APPEND matching ${src})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  set(${S_MATCHING} ${matching} PARENT_SCOPE)
  set(${S_REST} ${rest} PARENT_SCOPE)
endfunction()

# tovi_depend_on_folder(TARGET <target> DIRECTORY <dir>)
# Makes <target> build every target defined in <dir> and its subfolders,
# however each folder made them, so nothing a test needs is left unbuilt.
function(tovi_depend_on_folder)
  cmake_parse_arguments(A "" "TARGET;DIRECTORY" "" ${ARGN})
  set(pending ${A_DIRECTORY})
  set(found)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
  endwhile()
  if(found)
    add_dependencies(${A_TARGET} ${found})
  endif()
endfunction()
