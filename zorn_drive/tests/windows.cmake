# The drive's tests in the Windows build: the unit tests of the libraries that build there,
# and the tests of the Windows platform layer, in test programs of the same names as on
# Linux. CTest runs them through wine (CMAKE_CROSSCOMPILING_EMULATOR); scripts/test's
# `windows` job gives wine a prefix of its own in the build folder.
#
# Tests are listed when ctest runs, not when they are built: listing runs the program, and
# only the test run has wine's prefix set up.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

set(zorn_tests ${CMAKE_CURRENT_LIST_DIR})

add_executable(zorn_drive_core_tests
  ${zorn_tests}/base/compact_text_test.cpp
  ${zorn_tests}/base/context_test.cpp
  ${zorn_tests}/base/json_document_test.cpp
  ${zorn_tests}/base/tasks_test.cpp
  ${zorn_tests}/base/platform_windows_test.cpp
)
target_include_directories(zorn_drive_core_tests PRIVATE ${zorn_tests}/support)
# The program the interrupt test sends a console control event to, beside the test program.
add_executable(zorn_interrupt_helper ${zorn_tests}/base/interrupt_helper.cpp)
target_link_libraries(zorn_interrupt_helper PRIVATE zorn_base zorn_warnings)
add_dependencies(zorn_drive_core_tests zorn_interrupt_helper)
target_link_libraries(zorn_drive_core_tests PRIVATE zorn_base GTest::gtest_main zorn_warnings)
zorn_discover_tests(zorn_drive_core_tests LABEL unit)

add_executable(zorn_drive_http_tests
  ${zorn_tests}/http/form_encoding_test.cpp
  ${zorn_tests}/http/service_config_test.cpp
)
target_compile_definitions(zorn_drive_http_tests PRIVATE ${ZORN_DRIVE_ADDRESS_DEFAULTS})
target_link_libraries(zorn_drive_http_tests PRIVATE zorn_http GTest::gtest_main zorn_warnings)
zorn_discover_tests(zorn_drive_http_tests LABEL unit NO_PRETTY_VALUES)

add_executable(zorn_binding_tests
  ${zorn_tests}/binding/results_test.cpp
  ${zorn_tests}/binding/dokan_library_test.cpp
)
target_link_libraries(zorn_binding_tests PRIVATE zorn_binding_dokan GTest::gtest_main
  zorn_warnings)
zorn_discover_tests(zorn_binding_tests LABEL unit)

# Stand-ins for the file-system library: a current one beside the test program (where the
# drive must not look) and an old one in a folder of its own.
function(zorn_planted_library target version folder)
  add_library(${target} SHARED ${zorn_tests}/binding/planted_library.cpp)
  target_compile_definitions(${target} PRIVATE ZORN_PLANTED_VERSION=${version})
  target_link_libraries(${target} PRIVATE zorn_warnings)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME dokan1 PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${folder} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_dependencies(zorn_binding_tests ${target})
endfunction()
zorn_planted_library(zorn_planted_library_current 190 ${CMAKE_BINARY_DIR}/bin)
zorn_planted_library(zorn_planted_library_old 100 ${CMAKE_BINARY_DIR}/bin/planted-old)
