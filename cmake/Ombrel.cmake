# Per-target build options, so no directory-wide flags leak into Qt or test code.
function(ombrel_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(OMBREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 warns falsely of overlapping copies inside std::string's
    # operator+ (fixed in GCC 13): a warning still, but no failed Release build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
  if(OMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${OMBREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${OMBREL_SANITIZE})
  endif()
endfunction()

# A library of one folder: every .cpp in it, headers included as "folder/Name.h".
function(ombrel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PUBLIC_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} PUBLIC ${ARG_PUBLIC_LINKS})
  ombrel_target_options(${name})
endfunction()

# Registers one test with CTest. KIND is unit, gui, lab or fuzz and becomes a label;
# lab tests run serially because each builds its own namespaces and some time their frames.
# Every test runs with a home folder of its own (tests/own-home), and the suite's
# first and last tests (tests/CMakeLists.txt) check that none left anything behind.
set(OMBREL_SUITE_STATE ${CMAKE_BINARY_DIR}/suite-state)
function(ombrel_add_test name)
  cmake_parse_arguments(ARG "" "KIND;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/own-home ${program} ${ARG_COMMAND})
  set(timeout 120)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  # The window's language follows the locale: every test starts from the original
  # texts, whatever the machine's locale, and a test that wants English says so.
  set(environment LANG=C.UTF-8 LC_ALL= LC_MESSAGES= LANGUAGE= OMBREL_X_RECORD=${OMBREL_SUITE_STATE}/x-servers
                  ${ARG_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_KIND}" TIMEOUT ${timeout} SKIP_RETURN_CODE 77
                       FIXTURES_REQUIRED ombrel_suite_state ENVIRONMENT "${environment}")
  if(ARG_KIND STREQUAL "lab")
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# A GoogleTest executable registered as one CTest test.
function(ombrel_add_gtest name)
  cmake_parse_arguments(ARG "" "KIND;TIMEOUT" "SOURCES;LINKS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main)
  ombrel_target_options(${name})
  set(kind unit)
  if(ARG_KIND)
    set(kind ${ARG_KIND})
  endif()
  ombrel_add_test(${name} KIND ${kind} TIMEOUT ${ARG_TIMEOUT} COMMAND ${name} ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()

# A lab test: an executable that tests/lab/lab-run starts in the tool's namespace
# of a lab of its own. Left out when a target in NEEDS (the programs it starts)
# is not built; those are built before it. SEGMENTS asks lab-run for more than one
# segment, BATCH a batch of terminals on one address (lab-run --batch), WRAPPER is a command the test runs under (inside the lab), and each of
# SCENARIOS becomes a test of its own, NAME_SCENARIO, given the scenario as its argument.
function(ombrel_add_lab_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;SEGMENTS;BATCH" "SOURCES;LINKS;NEEDS;DEFINITIONS;ENVIRONMENT;WRAPPER;SCENARIOS"
                        ${ARGN})
  foreach(needed IN LISTS ARG_NEEDS)
    if(NOT TARGET ${needed})
      return()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  if(ARG_NEEDS)
    add_dependencies(${name} ${ARG_NEEDS})
  endif()
  ombrel_target_options(${name})
  set(lab ${PROJECT_SOURCE_DIR}/tests/lab/lab-run --quiet)
  if(ARG_SEGMENTS)
    list(APPEND lab --segments ${ARG_SEGMENTS})
  endif()
  if(ARG_BATCH)
    list(APPEND lab --batch ${ARG_BATCH})
  endif()
  set(run ${lab} -- ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  if(NOT ARG_SCENARIOS)
    ombrel_add_test(${name} KIND lab TIMEOUT ${ARG_TIMEOUT} COMMAND ${run} ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  foreach(scenario IN LISTS ARG_SCENARIOS)
    ombrel_add_test(${name}_${scenario} KIND lab TIMEOUT ${ARG_TIMEOUT} COMMAND ${run} ${scenario}
                    ENVIRONMENT ${ARG_ENVIRONMENT})
  endforeach()
endfunction()
