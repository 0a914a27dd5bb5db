# One INTERFACE target carries the language level, warnings and sanitizers;
# every target of the project links it.
add_library(sifter_options INTERFACE)
add_library(sifter::options ALIAS sifter_options)
target_compile_features(sifter_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(sifter_options INTERFACE
  -Wall -Wextra -Wno-reserved-identifier
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(SIFTER_WERROR)
  target_compile_options(sifter_options INTERFACE -Werror)
endif()
target_compile_definitions(sifter_options INTERFACE
  SIFTER_VERSION="${PROJECT_VERSION}")

if(SIFTER_SANITIZE)
  target_compile_options(sifter_options INTERFACE
    -fsanitize=${SIFTER_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(sifter_options INTERFACE -fsanitize=${SIFTER_SANITIZE})
endif()

# Fuzz builds: everything gets coverage for libFuzzer; the targets link it.
if(SIFTER_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SIFTER_BUILD_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(sifter_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# sifter_add_fuzz(NAME SOURCES... LIBS ...) makes one fuzz target. With
# SIFTER_BUILD_FUZZ it is a libFuzzer program; otherwise it is built with a
# replay driver and CTest runs it over its seed corpus (tests/fuzz/corpus/NAME),
# so every build keeps the target compiling and its seeds passing.
function(sifter_add_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(SIFTER_BUILD_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_replay.cpp)
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
  endif()
  target_link_libraries(${name} PRIVATE sifter::options ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# sifter_add_test(NAME SOURCES... LIBS ...) makes one GoogleTest program and
# registers its cases with CTest.
function(sifter_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sifter::options ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE SIFTER_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
