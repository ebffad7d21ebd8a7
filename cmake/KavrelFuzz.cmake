# The fuzz build (KAVREL_FUZZ=ON, tree build/fuzz, made by scripts/run-fuzz).
#
# Every library is compiled with -fsanitize=fuzzer-no-link,address,undefined so
# libFuzzer sees its coverage; each target under fuzz/ links -fsanitize=fuzzer,
# which brings libFuzzer's main. Tests and benchmarks are off in this tree.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR
    "KAVREL_FUZZ=ON needs clang (libFuzzer), found ${CMAKE_CXX_COMPILER_ID}. Configure "
    "a separate tree with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++, "
    "or use scripts/run-fuzz.")
endif()
set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(KAVREL_BENCH OFF CACHE BOOL "" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# kavrel_fuzz_target(<name> SOURCES <files>... [DEPS <libs>...] [REPLAY <program>] [ALONE])
#   One libFuzzer program fuzz_<name> in build/fuzz/targets, part of kavrel_fuzz
#   (REPLAY and ALONE matter only in the test build: cmake/KavrelFuzzReplay.cmake).
function(kavrel_fuzz_target name)
  cmake_parse_arguments(A "ALONE" "REPLAY" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/targets OUTPUT_NAME ${name})
  add_dependencies(kavrel_fuzz fuzz_${name})
endfunction()
