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
