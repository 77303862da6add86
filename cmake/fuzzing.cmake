# The fuzz build: every library carries libFuzzer's coverage counters and ASan+UBSan, so that
# the targets in tests/fuzz see the product's branches and any memory or undefined-behaviour
# fault in it aborts the run. Only clang has libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KEYCLACK_FUZZ needs clang, whose libFuzzer it uses; this is "
                      "${CMAKE_CXX_COMPILER_ID}. Configure a fresh build folder with "
                      "CC=clang CXX=clang++.")
endif()
if(KEYCLACK_TSAN)
  message(FATAL_ERROR "KEYCLACK_FUZZ builds with ASan+UBSan, which TSan cannot join")
endif()
if(NOT KEYCLACK_TESTS)
  message(FATAL_ERROR "The fuzz targets drive the product through the test fakes: "
                      "KEYCLACK_FUZZ needs KEYCLACK_TESTS")
endif()

include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,address,undefined")
check_cxx_source_compiles([[
  #include <cstddef>
  #include <cstdint>
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] KEYCLACK_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT KEYCLACK_HAVE_LIBFUZZER)
  string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  message(FATAL_ERROR "clang cannot link -fsanitize=fuzzer: its runtime libraries are missing "
                      "(on Debian, package libclang-rt-${clang_major}-dev; "
                      "scripts/install-deps.sh installs it)")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
