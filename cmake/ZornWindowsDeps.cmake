# The drive's dependencies in the Windows cross build. Debian ships none of them built for
# mingw-w64, but the ones the Windows build uses are usable from their headers alone: the
# JSON library, the log library with its formatting library compiled in, and GoogleTest,
# whose sources Debian ships. Only their own folders are put on the include path, never the
# host's /usr/include, so no Linux system header can reach a Windows object.
set(zorn_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir nlohmann spdlog fmt)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/install-deps installs it)")
  endif()
  file(MAKE_DIRECTORY ${zorn_host_headers})
  file(CREATE_LINK /usr/include/${dir} ${zorn_host_headers}/${dir} SYMBOLIC)
endforeach()

add_library(zorn_host_header_libs INTERFACE)
target_include_directories(zorn_host_header_libs SYSTEM INTERFACE ${zorn_host_headers})
target_compile_definitions(zorn_host_header_libs INTERFACE
  SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json ALIAS zorn_host_header_libs)
add_library(spdlog::spdlog ALIAS zorn_host_header_libs)

if(ZORN_BUILD_TESTS)
  set(zorn_gtest_src /usr/src/googletest/googletest)
  if(NOT EXISTS ${zorn_gtest_src}/src/gtest-all.cc)
    message(FATAL_ERROR "${zorn_gtest_src} is missing (scripts/install-deps installs googletest)")
  endif()
  add_library(zorn_gtest STATIC ${zorn_gtest_src}/src/gtest-all.cc)
  target_include_directories(zorn_gtest SYSTEM PUBLIC ${zorn_gtest_src}/include
    PRIVATE ${zorn_gtest_src})
  target_link_libraries(zorn_gtest PUBLIC Threads::Threads)
  add_library(zorn_gtest_main STATIC ${zorn_gtest_src}/src/gtest_main.cc)
  target_link_libraries(zorn_gtest_main PUBLIC zorn_gtest)
  set_target_properties(zorn_gtest zorn_gtest_main PROPERTIES ZORN_THIRD_PARTY ON)
  add_library(GTest::gtest ALIAS zorn_gtest)
  add_library(GTest::gtest_main ALIAS zorn_gtest_main)
endif()
