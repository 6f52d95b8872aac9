# How every test program is registered with CTest.
#
# Each test carries one label that says what it needs and how heavy it is:
#   unit     in process, no network or mount
#   wire     real HTTPS against a server on loopback (the emulator or a test server)
#   mount    a real FUSE mount in the test process
#   faults   network faults against the emulator
#   process  the real programs as child processes (drive service, front end, keyring)
#   storage  a real drive service against a broken storage folder
#   crash    a real drive service killed at random moments
#   soak     minutes of mixed load
#   e2e      the real programs together
# scripts/test chooses jobs by label. Tests whose label is in ZORN_WHOLE_MACHINE_LABELS
# take both cores of a CI machine (PROCESSORS 2), so two of them never share it: each
# starts several real programs whose start-up and time limits were sized for a machine of
# their own. The crash and soak loops are bounded by time, not by work, so they do not
# take the whole machine.
set(ZORN_WHOLE_MACHINE_LABELS process e2e)
# Test programs of these labels are not built at all (the ThreadSanitizer tree leaves out the
# process-lifecycle labels it does not run).
set(ZORN_SKIP_TEST_LABELS "" CACHE STRING "Labels whose drive test programs are not built")

# Compile options for test code alone: the test programs and their support libraries. The
# sanitizer trees set -O0 here. The code under test keeps the tree's optimization, and test
# code, which does little work of its own, then compiles about three times faster.
set(ZORN_TEST_CODE_OPTIONS "" CACHE STRING "Compile options for test programs and test support libraries")

# zorn_test_code(TARGET): marks a target as test code (see ZORN_TEST_CODE_OPTIONS).
function(zorn_test_code target)
  if(ZORN_TEST_CODE_OPTIONS)
    target_compile_options(${target} PRIVATE ${ZORN_TEST_CODE_OPTIONS})
  endif()
endfunction()

# zorn_label_properties(OUT label): the test properties that go with a label.
function(zorn_label_properties out label)
  set(props LABELS ${label})
  if(label IN_LIST ZORN_WHOLE_MACHINE_LABELS)
    list(APPEND props PROCESSORS 2)
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# zorn_discover_tests(TARGET LABEL label [TIMEOUT seconds] [NO_PRETTY_VALUES])
# GoogleTest programs: every test of the program is a CTest test with the label.
function(zorn_discover_tests target)
  cmake_parse_arguments(ARG "NO_PRETTY_VALUES" "LABEL;TIMEOUT" "" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "zorn_discover_tests(${target}): every test program needs a LABEL")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra)
  if(ARG_NO_PRETTY_VALUES)
    set(extra NO_PRETTY_VALUES)
  endif()
  zorn_test_code(${target})
  zorn_label_properties(props ${ARG_LABEL})
  gtest_discover_tests(${target} ${extra} DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${props})
endfunction()

# zorn_set_test_label(TEST LABEL label): a test added with add_test.
function(zorn_set_test_label test label)
  zorn_label_properties(props ${label})
  set_tests_properties(${test} PROPERTIES ${props})
endfunction()

# Most of a test program's compile time is spent parsing the same headers (GoogleTest or Qt
# Test and Qt's widgets, and the standard library). The clang trees, which build every test
# program, parse them once per folder: the programs of a folder reuse one precompiled header.
# The GCC tree leaves it off, so a missing include still shows there.
option(ZORN_TEST_PCH "Test programs of a folder share one precompiled header" OFF)

# zorn_share_test_headers(TARGET HEADER header LIBS libraries...): TARGET reuses the
# precompiled HEADER of its folder. LIBS are the libraries TARGET links (other than its
# main function), so the header is compiled with exactly the target's options: clang refuses
# a precompiled header built with other options or other values of the same macros.
function(zorn_share_test_headers target)
  cmake_parse_arguments(ARG "" "HEADER" "LIBS" ${ARGN})
  if(NOT ZORN_TEST_PCH)
    return()
  endif()
  get_filename_component(kind ${ARG_HEADER} NAME_WE)
  string(MD5 folder "${CMAKE_CURRENT_SOURCE_DIR}")
  string(SUBSTRING ${folder} 0 8 folder)
  set(pch zorn_pch_${kind}_${folder})
  if(NOT TARGET ${pch})
    add_library(${pch} OBJECT ${ZORN_TEST_HEADERS_DIR}/precompiled.cpp)
    target_link_libraries(${pch} PRIVATE ${ARG_LIBS})
    target_precompile_headers(${pch} PRIVATE ${ARG_HEADER})
    set_target_properties(${pch} PROPERTIES UNITY_BUILD OFF)
    zorn_test_code(${pch})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()
set(ZORN_TEST_HEADERS_DIR ${CMAKE_CURRENT_LIST_DIR}/test_headers)
