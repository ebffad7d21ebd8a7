# Helpers shared by every subsystem folder.
#
# kavrel_subsystem(<target> [DEPS <public libs>...] [PRIVATE_DEPS <libs>...])
#   Builds every *.cpp / *.c of the calling folder into one static library named
#   <target>, with the project root on the include path (headers are included as
#   "folder/Header.h"). Every test/*.cpp of the folder becomes one GoogleTest
#   program <target>_tests registered with CTest; a test/data folder is found by
#   tests through the KAVREL_TEST_DATA definition.
function(kavrel_subsystem target)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  else()
    # A folder with headers only (so far) is an interface library.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
  if(BUILD_TESTING)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} ${A_TEST_DEPS}
                            GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
        KAVREL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/test/data"
        KAVREL_BIN_DIR="${KAVREL_BIN_DIR}")
      set_target_properties(${target}_tests PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()

# kavrel_program(<target> SOURCES <files>... [DEPS <libs>...])
#   A program of the suite, built into the program folder.
function(kavrel_program target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
endfunction()

# kavrel_bench(<target> SOURCES <files>... [DEPS <libs>...])
function(kavrel_bench target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
