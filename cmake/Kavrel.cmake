# Helpers shared by every subsystem folder.

# The build cache (ccache, see scripts/run-tests) must hit in a clone in another
# folder: no absolute path of the tree may reach an object file or a compile line.
# Debug information and __FILE__ name the tree as "." (ccache's base_dir makes the
# paths on the compile line relative); a debugger run from the tree's root finds
# the sources.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
# A precompiled header is named to clang by the driver's -include (which finds
# <header>.pch beside it), not by -Xclang options: ccache makes the path of a driver
# option relative, not one passed through -Xclang, so the compile lines that use
# a precompiled header are the same in every clone (see kavrel_pch_cache).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

# How CTest runs the GoogleTest programs. By default each program is registered as a
# few shards ("<program>/<i>"; GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX split its test
# cases round-robin), so a run starts a few dozen processes instead of one per test
# case, each paying the sanitizer runtime's start-up. A failing shard prints its whole
# GoogleTest output, which names every failed case. A single case runs with
# "tests/<program> --gtest_filter=Suite.Case"; KAVREL_TEST_PER_CASE=ON registers every
# case as a CTest test of its own again (ctest -R Suite.Case).
option(KAVREL_TEST_PER_CASE "Register every GoogleTest case as its own CTest test" OFF)
# Test sources per shard when a folder does not set TEST_SHARDS.
set(KAVREL_TEST_FILES_PER_SHARD 3 CACHE STRING "Test sources per CTest shard of a test program")
# Compile options of the test programs' own sources, after the tree's (scripts/run-tsan
# builds them with -O0 in its -O1 tree: the code under test stays at -O1, the tests'
# own code compiles in a quarter less time).
set(KAVREL_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test programs' sources")

# Combined compile units. With KAVREL_UNITY=<n> (n > 1) the C++ sources of each
# library and test program are compiled n at a time: one generated source includes n
# of them, so the headers they share (the standard library, GoogleTest, the suite's
# own) are read and their inline code built once per n sources instead of once per
# source. The cold build of scripts/run-tests needs about half the processor time.
# The sources must then keep apart: no two sources of one target may define the same
# name at file scope, even in an anonymous namespace or as static. Every tree uses
# 24 by default, so a user's tree (the run scripts' Release tree, a tree built by
# hand) compiles the units CI compiles; KAVREL_UNITY=0 compiles each source alone, so
# an edit rebuilds one source, not n.
set(KAVREL_UNITY 24 CACHE STRING "C++ sources per combined compile unit (0: every source alone)")
if(KAVREL_UNITY GREATER 1)
  # A test case's class derives from its fixture in the file's anonymous namespace;
  # gcc warns of that in an included file, which is harmless in a combined unit.
  # (clang has no such warning and refuses the unknown option.)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endif()

# The suite's shared libraries are linked with KAVREL_NO_UNDEFINED (-Wl,--no-undefined:
# a name no library defines fails the link, not the load). clang links its sanitizer
# runtimes into programs only, so a sanitized shared library built with clang leaves
# the runtime's names to the program that loads it: there the option is left out.
set(KAVREL_NO_UNDEFINED -Wl,--no-undefined)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND
   (KAVREL_SANITIZE OR KAVREL_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize"))
  set(KAVREL_NO_UNDEFINED "")
endif()

# kavrel_write_units(<out var> <prefix> <snippets>...)
#   Writes the snippets (source text, each including one source) KAVREL_UNITY at a
#   time into generated sources <prefix>_<i>.cpp and sets <out var> to their paths.
function(kavrel_write_units out prefix)
  set(units "")
  set(index 0)
  set(count 0)
  set(content "")
  foreach(snippet IN LISTS ARGN)
    string(APPEND content "${snippet}")
    math(EXPR count "${count} + 1")
    if(count EQUAL KAVREL_UNITY)
      file(CONFIGURE OUTPUT ${prefix}_${index}.cpp CONTENT "${content}" @ONLY)
      list(APPEND units ${prefix}_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(count 0)
      set(content "")
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${prefix}_${index}.cpp CONTENT "${content}" @ONLY)
    list(APPEND units ${prefix}_${index}.cpp)
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# kavrel_unity(<out var> <name> <sources>...)
#   Sets <out var> to <sources> with their C++ sources (*.cpp) replaced by generated
#   sources of KAVREL_UNITY sources each (build/<tree>/<folder>/unity/<name>_<i>.cpp).
#   The generated sources include the originals by their path from the project root,
#   so they are the same in every clone and the build cache hits in all of them.
function(kavrel_unity out name)
  set(all ${ARGN})
  if(NOT KAVREL_UNITY GREATER 1)
    set(${out} ${all} PARENT_SCOPE)
    return()
  endif()
  set(cxx ${all})
  list(FILTER cxx INCLUDE REGEX "\\.cpp$")
  list(REMOVE_ITEM all ${cxx})
  list(SORT cxx)
  set(snippets "")
  foreach(src IN LISTS cxx)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    list(APPEND snippets "#include \"${rel}\"\n")
  endforeach()
  kavrel_write_units(units ${CMAKE_CURRENT_BINARY_DIR}/unity/${name} ${snippets})
  set(${out} ${all} ${units} PARENT_SCOPE)
endfunction()

# Headers compiled alone. With KAVREL_CHECK_HEADERS=ON (scripts/run-tests) every
# project header is compiled as if alone, included twice, so a header that uses a name
# without including what declares it, or that lacks its include guard, fails the
# build. In the combined units (KAVREL_UNITY) such a header compiles as long as an
# earlier source of its unit brought in what it misses, and so does each source
# alone while the headers it includes are whole: the check keeps those
# configurations building without compiling every source alone as well.
#
# The headers are checked in chains (cmake/HeaderCheckChains.py): one generated
# source per chain (build/<tree>/header_check/<last header>.cpp) includes headers
# of which each is included by every later one, so each sees before it only what it
# includes itself; a chain costs what its last header costs alone, and about half as
# many sources as headers are compiled. The chains are parsed only, with -fsyntax-only
# (cmake/HeaderCheckCompile.sh, the targets' compiler launcher): no object code is
# generated for them, ccache still caches them, and their dependency files still
# check a chain again when one of its headers changes.
option(KAVREL_CHECK_HEADERS "Compile every project header alone (a missing include fails the build)" OFF)

# kavrel_check_headers(<name> HEADERS <files>... [DEPS <libs>...] [TEST])
#   With KAVREL_CHECK_HEADERS, the headers are checked in the object library
#   <name>_headers (made by kavrel_finish_header_checks), compiled with the include
#   path and definitions of <libs>. TEST headers see the test programs' generated
#   path names (kavrel_finish_tests) as their sources do.
function(kavrel_check_headers name)
  cmake_parse_arguments(A "TEST" "" "HEADERS;DEPS" ${ARGN})
  if(NOT KAVREL_CHECK_HEADERS OR NOT A_HEADERS)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY KAVREL_HEADER_CHECKS ${name})
  # Made here, where the imported targets of <libs> are seen; its sources come later.
  add_library(${name}_headers OBJECT)
  target_include_directories(${name}_headers PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_headers PRIVATE ${A_DEPS})
  # The headers need only the include path of <libs>, not the libraries built first.
  set_target_properties(${name}_headers PROPERTIES AUTOMOC OFF OPTIMIZE_DEPENDENCIES ON)
  if(A_TEST)
    target_compile_options(${name}_headers PRIVATE
      -include ${PROJECT_BINARY_DIR}/kavrel_test_paths/kavrel_test_paths.h)
  endif()
  # Only the parsing counts: no sanitizer instrumentation or debug information for
  # the little code lone headers make.
  get_target_property(options ${name}_headers COMPILE_OPTIONS)
  if(options)
    list(FILTER options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize|^-fno-omit-frame-pointer$")
    set_target_properties(${name}_headers PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
  target_compile_options(${name}_headers PRIVATE -g0)
  # Parsed only (cmake/HeaderCheckCompile.sh), through the tree's launcher (ccache).
  set(launcher sh ${PROJECT_SOURCE_DIR}/cmake/HeaderCheckCompile.sh ${CMAKE_CXX_COMPILER_LAUNCHER})
  set_target_properties(${name}_headers PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  foreach(header IN LISTS A_HEADERS)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
    set_property(GLOBAL APPEND PROPERTY KAVREL_HEADER_CHECK_ALL ${rel})
    set_property(GLOBAL PROPERTY KAVREL_HEADER_CHECK_OWNER_${rel} ${name})
  endforeach()
endfunction()

# kavrel_finish_header_checks()
#   Called once after every folder was added: the chains and their object libraries.
function(kavrel_finish_header_checks)
  get_property(names GLOBAL PROPERTY KAVREL_HEADER_CHECKS)
  if(NOT names)
    return()
  endif()
  get_property(all GLOBAL PROPERTY KAVREL_HEADER_CHECK_ALL)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(script ${PROJECT_SOURCE_DIR}/cmake/HeaderCheckChains.py)
  set(chains_file ${PROJECT_BINARY_DIR}/header_check/chains.txt)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/header_check)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} ${PROJECT_SOURCE_DIR} ${chains_file} ${all}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake/HeaderCheckChains.py failed (${status})")
  endif()
  # An edit of a header's includes changes the chains: configure again.
  list(TRANSFORM all PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE all_paths)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${script} ${all_paths})
  file(STRINGS ${chains_file} chains)
  foreach(chain IN LISTS chains)
    string(REPLACE " " ";" members "${chain}")
    list(GET members -1 last)
    get_property(owner GLOBAL PROPERTY KAVREL_HEADER_CHECK_OWNER_${last})
    set(content "")
    foreach(header IN LISTS members)
      string(APPEND content "#include \"${header}\"\n#include \"${header}\"\n")
    endforeach()
    set(unit ${PROJECT_BINARY_DIR}/header_check/${last}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    set_property(GLOBAL APPEND PROPERTY KAVREL_HEADER_CHECK_UNITS_${owner} ${unit})
  endforeach()
  foreach(name IN LISTS names)
    get_property(units GLOBAL PROPERTY KAVREL_HEADER_CHECK_UNITS_${name})
    if(NOT units)
      # Every chain of these headers ends in another folder's header.
      set(units ${PROJECT_BINARY_DIR}/header_check/${name}_none.cpp)
      file(CONFIGURE OUTPUT ${units} CONTENT "// No chain ends here.\n" @ONLY)
    endif()
    target_sources(${name}_headers PRIVATE ${units})
  endforeach()
endfunction()

# Every test starts from a clean environment of its own, whatever the caller exported
# (platform/test/support/TestEnvironment.h): a private root folder under which the
# runtime, system runtime, registry and data folders lie, HOME and the XDG folders
# inside it, and none of the caller's KAVREL_* settings. The GoogleTest programs make
# it themselves before main (kavrel_test_root, linked into each, with their main);
# every other test (scripts, Python, cmake -P, benchmarks, fuzz replays) is registered
# with kavrel_test, which runs its command through kavrel_test_env.
# kavrel_check_test_environments refuses a tree with a test registered otherwise.

# kavrel_test_support()
#   The objects every test program links (kavrel_test_root: the clean environment
#   and the programs' main) and the program kavrel_test_env, made once.
function(kavrel_test_support)
  if(TARGET kavrel_test_root)
    return()
  endif()
  set(support ${PROJECT_SOURCE_DIR}/platform/test/support)
  add_library(kavrel_test_root OBJECT ${support}/PrivateTestRoot.cpp ${support}/TestEnvironment.cpp
                                      ${support}/TestMain.cpp)
  target_include_directories(kavrel_test_root PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(kavrel_test_root PRIVATE GTest::gtest)
  add_executable(kavrel_test_env ${support}/RunInTestEnvironment.cpp ${support}/TestEnvironment.cpp)
  target_include_directories(kavrel_test_env PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(kavrel_test_env PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
endfunction()

# kavrel_test(NAME <name> COMMAND <program> [<argument>...] [WORKING_DIRECTORY <dir>])
#   add_test through kavrel_test_env. A <program> that names an executable target is
#   its file, as with add_test.
function(kavrel_test)
  cmake_parse_arguments(A "" "NAME;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  kavrel_test_support()
  list(POP_FRONT A_COMMAND program)
  if(TARGET ${program})
    get_target_property(type ${program} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(program $<TARGET_FILE:${program}>)
    endif()
  endif()
  set(where "")
  if(A_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${A_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${A_NAME} COMMAND $<TARGET_FILE:kavrel_test_env> ${program} ${A_COMMAND} ${where})
  set_property(GLOBAL APPEND PROPERTY KAVREL_CLEAN_TESTS ${A_NAME})
endfunction()

# kavrel_check_test_environments([<directory>])
#   Called once at the end of the top-level CMakeLists.txt: every test of the tree
#   must start from the clean environment (registered by kavrel_test or as a shard
#   of a test program).
function(kavrel_check_test_environments)
  set(dir ${PROJECT_SOURCE_DIR})
  if(ARGC GREATER 0)
    set(dir ${ARGV0})
  endif()
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(clean GLOBAL PROPERTY KAVREL_CLEAN_TESTS)
  foreach(test IN LISTS tests)
    if(NOT test IN_LIST clean)
      message(FATAL_ERROR "test ${test} (${dir}) is registered with add_test: use kavrel_test, "
                          "so that it starts from the clean test environment")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kavrel_check_test_environments(${sub})
  endforeach()
endfunction()

#
# kavrel_subsystem(<target> [RECURSE] [DEPS <public libs>...] [PRIVATE_DEPS <libs>...]
#                  [TEST_DEPS <libs>...] [TEST_SHARDS <n>]
#                  [REALTIME_TESTS <patterns>...] [REALTIME_PROCESSES <n>]
#                  [SERIAL_TESTS <patterns>...] [SERIAL_PROCESSES <n>])
#   Builds every *.cpp / *.c of the calling folder into one static library named
#   <target>, with the project root on the include path (headers are included as
#   "folder/Header.h"). Every test/*.cpp of the folder becomes one GoogleTest
#   program <target>_tests registered with CTest; a test/data folder is found by
#   tests through the KAVREL_TEST_DATA definition. With RECURSE the sources of the
#   folder's sub-folders join the library too (any folder named test/ excepted), and
#   the test/*.cpp of every sub-folder join the test program. TEST_SHARDS sets the
#   number of CTest shards of the program (default: one per
#   KAVREL_TEST_FILES_PER_SHARD test sources). REALTIME_TESTS names GoogleTest filter
#   patterns ("Suite.*") of cases that play a simulated frame in real time or drive a
#   program through one: they spend most of their time waiting on the frame's clock,
#   so they leave the shards and run as "<program>/realtime", REALTIME_PROCESSES
#   processes side by side (default 1; cmake/RunCasesSideBySide.sh), which holds one
#   CTest slot for all of them. Such a case must not need the processor to itself: it
#   plays a lossless frame (a reader that falls behind loses no frame), waits for
#   events rather than for a time, and uses its deadlines only as failure limits.
#   SERIAL_TESTS names the cases that need the processors to themselves (what they judge
#   follows the program's clock as it reads the frames): they run as "<program>/serial",
#   SERIAL_PROCESSES processes side by side (default 1), which CTest runs with nothing
#   beside it. Both groups carry the CTest label realtime, which scripts/run-tests runs
#   once more under load (scripts/with-load), as every test that plays a frame in real
#   time should (the program tests that do carry it too).
function(kavrel_subsystem target)
  cmake_parse_arguments(A "RECURSE" "TEST_SHARDS;REALTIME_PROCESSES;SERIAL_PROCESSES"
                        "DEPS;PRIVATE_DEPS;TEST_DEPS;REALTIME_TESTS;SERIAL_TESTS" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${here} ${here}/*.cpp ${here}/*.c)
    list(FILTER srcs EXCLUDE REGEX "(^|/)test/")
    list(TRANSFORM srcs PREPEND ${here}/)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${here}/*.cpp ${here}/*.c)
  endif()
  if(srcs)
    kavrel_unity(srcs ${target} ${srcs})
    if(CMAKE_AUTOMOC AND KAVREL_UNITY GREATER 1)
      # Qt's moc finds Q_OBJECT in the headers it is given (the combined units name
      # none): a folder's classes declare it in their headers only.
      file(GLOB moc_headers CONFIGURE_DEPENDS ${here}/*.h)
      list(APPEND srcs ${moc_headers})
    endif()
    add_library(${target} STATIC ${srcs})
    if(KAVREL_UNITY GREATER 1)
      # The standard headers precompiled once (kavrel_finish_libraries).
      set_property(GLOBAL APPEND PROPERTY KAVREL_LIBRARY_TARGETS ${target})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads PRIVATE ${A_PRIVATE_DEPS})
  else()
    # A folder with headers only (so far) is an interface library.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
  if(A_RECURSE)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${here} ${here}/*.h)
    set(test_headers ${headers})
    list(FILTER headers EXCLUDE REGEX "(^|/)test/")
    list(FILTER test_headers INCLUDE REGEX "(^|/)test/")
    list(TRANSFORM headers PREPEND ${here}/)
    list(TRANSFORM test_headers PREPEND ${here}/)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${here}/*.h)
    file(GLOB_RECURSE test_headers CONFIGURE_DEPENDS ${here}/test/*.h)
  endif()
  # The headers see the include path of the folder's libraries, not the folder's own
  # target (whose code generators, Qt's moc, would have to run first).
  set(header_deps ${A_DEPS} ${A_PRIVATE_DEPS} Threads::Threads)
  kavrel_check_headers(${target} HEADERS ${headers} DEPS ${header_deps})
  if(BUILD_TESTING)
    kavrel_check_headers(${target}_tests TEST HEADERS ${test_headers}
                         DEPS ${header_deps} ${A_TEST_DEPS} GTest::gmock GTest::gtest)
    if(A_RECURSE)
      file(GLOB_RECURSE tests CONFIGURE_DEPENDS RELATIVE ${here} ${here}/*.cpp)
      list(FILTER tests INCLUDE REGEX "(^|/)test/[^/]+$")
      list(TRANSFORM tests PREPEND ${here}/)
    else()
      file(GLOB tests CONFIGURE_DEPENDS ${here}/test/*.cpp)
    endif()
    if(tests)
      kavrel_unity(test_units ${target}_tests ${tests})
      add_executable(${target}_tests ${test_units})
      # For its subset program (kavrel_fast_subsets).
      set_target_properties(${target}_tests PROPERTIES
        KAVREL_TEST_FILES "${tests}" KAVREL_TEST_UNITS "${test_units}")
      target_link_libraries(${target}_tests PRIVATE ${target} ${A_TEST_DEPS}
                            GTest::gmock GTest::gtest)
      # A clean environment with private runtime, system runtime, registry and data
      # folders for every test program (kavrel_test_support).
      kavrel_test_support()
      target_link_libraries(${target}_tests PRIVATE kavrel_test_root)
      target_compile_options(${target}_tests PRIVATE ${KAVREL_TEST_COMPILE_OPTIONS})
      target_compile_definitions(${target}_tests PRIVATE
        KAVREL_TEST_DATA="${here}/test/data"
        KAVREL_BIN_DIR="${KAVREL_BIN_DIR}")
      set_target_properties(${target}_tests PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
      if(KAVREL_TEST_PER_CASE)
        gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
          PROPERTIES TIMEOUT 300)
      else()
        set(shards ${A_TEST_SHARDS})
        if(NOT shards)
          list(LENGTH tests count)
          math(EXPR shards "(${count} + ${KAVREL_TEST_FILES_PER_SHARD} - 1) / ${KAVREL_TEST_FILES_PER_SHARD}")
        endif()
        math(EXPR last "${shards} - 1")
        set(filter "")
        set(own_entries ${A_REALTIME_TESTS} ${A_SERIAL_TESTS})
        if(own_entries)
          list(JOIN own_entries ":" own_entries)
          set(filter "GTEST_FILTER=-${own_entries}")
        endif()
        foreach(kind serial realtime)
          string(TOUPPER ${kind} KIND)
          if(NOT A_${KIND}_TESTS)
            continue()
          endif()
          list(JOIN A_${KIND}_TESTS ":" cases)
          set(processes 1)
          if(A_${KIND}_PROCESSES)
            set(processes ${A_${KIND}_PROCESSES})
          endif()
          kavrel_test(NAME ${target}_tests/${kind}
                      COMMAND ${PROJECT_SOURCE_DIR}/cmake/RunCasesSideBySide.sh $<TARGET_FILE:${target}_tests>
                              ${processes} ${cases})
          set_tests_properties(${target}_tests/${kind} PROPERTIES LABELS realtime)
          set_tests_properties(${target}_tests/${kind} PROPERTIES TIMEOUT 300)
          if(kind STREQUAL "serial")
            set_tests_properties(${target}_tests/${kind} PROPERTIES RUN_SERIAL TRUE)
          endif()
        endforeach()
        foreach(i RANGE ${last})
          add_test(NAME ${target}_tests/${i} COMMAND ${target}_tests)
          set(env "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${i}" ${filter})
          set_tests_properties(${target}_tests/${i} PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}")
          # The program cleans its environment itself (platform/test/support).
          set_property(GLOBAL APPEND PROPERTY KAVREL_CLEAN_TESTS ${target}_tests/${i})
        endforeach()
      endif()
      set_property(GLOBAL APPEND PROPERTY KAVREL_TEST_TARGETS ${target}_tests)
    endif()
  endif()
endfunction()

# The standard headers most of the libraries' sources include, precompiled once for
# all of their combined units (kavrel_finish_libraries).
set(KAVREL_LIBRARY_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)

# kavrel_finish_libraries()
#   Called once after every folder was added. With combined units (KAVREL_UNITY), the
#   libraries' sources share one precompiled header of the standard headers
#   (KAVREL_LIBRARY_PCH_HEADERS), which took about a third of a library unit's compile
#   time: the first library builds it and the others with the same compile options
#   reuse it, as the test programs do theirs (kavrel_finish_tests; a precompiled
#   header must match -fPIC or -fPIE, visibility and sanitizers). Each
#   source alone (KAVREL_UNITY=0) is compiled without it, so that tree still shows a
#   source that misses an include.
function(kavrel_finish_libraries)
  get_property(targets GLOBAL PROPERTY KAVREL_LIBRARY_TARGETS)
  if(NOT targets)
    return()
  endif()
  # C sources take none.
  set(headers "")
  foreach(h IN LISTS KAVREL_LIBRARY_PCH_HEADERS)
    string(REPLACE ">" "$<ANGLE-R>" h "${h}")
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  # Libraries with compile options of their own (hidden visibility) must not share
  # the header with the others: one header per set of options.
  set(keys "")
  foreach(t IN LISTS targets)
    get_target_property(options ${t} COMPILE_OPTIONS)
    string(MD5 key "${options}")
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
    endif()
    set_property(GLOBAL APPEND PROPERTY KAVREL_LIBRARY_PCH_${key} ${t})
  endforeach()
  foreach(key IN LISTS keys)
    get_property(group GLOBAL PROPERTY KAVREL_LIBRARY_PCH_${key})
    list(POP_FRONT group first)
    target_precompile_headers(${first} PRIVATE ${headers})
    foreach(t IN LISTS group)
      target_precompile_headers(${t} REUSE_FROM ${first})
    endforeach()
    kavrel_pch_cache(${first} "${KAVREL_LIBRARY_PCH_HEADERS}" ${group})
  endforeach()
endfunction()

# kavrel_pch_cache(<owner> <headers> <targets>...)
#   ccache caches compiles that use a precompiled header only with these settings
#   (the header is made by the build itself, just before its users), and with clang
#   only when the header holds no time stamp of its own. <owner> builds the header
#   of <headers>, the others reuse it.
#
#   The precompiled header holds the absolute paths of the tree, so its bytes differ
#   from clone to clone, and ccache would miss every compile that uses it in another
#   clone. ccache hashes a checksum file beside it instead (pch_external_checksum):
#   it names what the header was made of, while the files it was made of are hashed
#   anyway (the compiler's list of dependencies names them) and its compile options
#   are those of the compile lines that use it. Only the header's own compile misses
#   in another clone.
function(kavrel_pch_cache owner headers)
  set(targets ${owner} ${ARGN})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(t IN LISTS targets)
      target_compile_options(${t} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endforeach()
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_PCH_EXTSUM=true ${CMAKE_CXX_COMPILER_LAUNCHER})
    set_target_properties(${targets} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
    get_target_property(dir ${owner} BINARY_DIR)
    file(GENERATE OUTPUT ${dir}/CMakeFiles/${owner}.dir/cmake_pch.hxx${CMAKE_PCH_EXTENSION}.sum
         CONTENT "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} precompiled ${headers}\n")
  endif()
endfunction()

# kavrel_program(<target> SOURCES <files>... [DEPS <libs>...])
#   A program of the suite, built into the program folder.
function(kavrel_program target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS})
endfunction()

# kavrel_usage_test(<program> BAD <argument>...)
#   A test that the program answers --help and --version and refuses each BAD argument
#   with exit status 2 (cmake/CheckProgramUsage.cmake).
function(kavrel_usage_test target)
  cmake_parse_arguments(A "" "" "BAD" ${ARGN})
  list(JOIN A_BAD "|" bad)
  kavrel_test(NAME ${target}_usage
              COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target} "-DBAD=${bad}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckProgramUsage.cmake)
endfunction()

# kavrel_bench(<target> SOURCES <files>... [DEPS <libs>...])
function(kavrel_bench target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# kavrel_finish_tests()
#   Called once after every folder was added.
#
#   A test program's string definitions (KAVREL_TEST_DATA="/abs/path",
#   "$<TARGET_FILE:...>", ...) would put absolute paths on the compile line of each of
#   its sources, so that no clone in another folder could reuse their cached objects.
#   They move into one generated source per program (the only object that differs
#   between clones); a generated header declares them under the same names.
#
#   That header is part of one precompiled header shared by every test program, with
#   GoogleTest and GoogleMock (which take most of a test source's compile time). It
#   declares the names of every program; a program defines only its own, so a name
#   used where it is not defined fails at the link. The first test program builds the
#   precompiled header and the others reuse it, so all of them must keep the same
#   compile options (an unusable one fails the build through -Winvalid-pch).
function(kavrel_finish_tests)
  kavrel_fast_subsets()
  get_property(targets GLOBAL PROPERTY KAVREL_TEST_TARGETS)
  if(NOT targets)
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/kavrel_test_paths)
  set(header "#pragma once\n// Generated by kavrel_finish_tests (cmake/Kavrel.cmake).\n")
  set(declared)
  foreach(t IN LISTS targets)
    get_target_property(defs ${t} COMPILE_DEFINITIONS)
    if(NOT defs)
      set(defs)
    endif()
    set(kept)
    set(source "// Generated by kavrel_finish_tests (cmake/Kavrel.cmake).\n")
    foreach(def IN LISTS defs)
      if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(\".*\")$")
        set(name ${CMAKE_MATCH_1})
        set(value ${CMAKE_MATCH_2})
        if(NOT name IN_LIST declared)
          list(APPEND declared ${name})
          string(APPEND header "extern const char kavrel_path_${name}[];\n#define ${name} kavrel_path_${name}\n")
        endif()
        string(APPEND source "extern const char kavrel_path_${name}[];\n")
        string(APPEND source "const char kavrel_path_${name}[] = ${value};\n")
      else()
        list(APPEND kept "${def}")
      endif()
    endforeach()
    file(GENERATE OUTPUT ${dir}/${t}.cpp CONTENT "${source}")
    set_property(TARGET ${t} PROPERTY COMPILE_DEFINITIONS "${kept}")
    target_sources(${t} PRIVATE ${dir}/${t}.cpp)
    set_source_files_properties(${dir}/${t}.cpp TARGET_DIRECTORY ${t}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
  file(GENERATE OUTPUT ${dir}/kavrel_test_paths.h CONTENT "${header}")

  list(POP_FRONT targets first)
  # The generated header by name, not by its path in the tree (kavrel_pch_cache).
  target_include_directories(${first} PRIVATE ${dir})
  target_precompile_headers(${first} PRIVATE <gmock/gmock.h> <gtest/gtest.h>
                            <kavrel_test_paths.h>)
  foreach(t IN LISTS targets)
    target_precompile_headers(${t} REUSE_FROM ${first})
  endforeach()
  kavrel_pch_cache(${first} "<gmock/gmock.h> <gtest/gtest.h> kavrel_test_paths.h" ${targets})
  # C sources of a test program (header checks) take no C++ precompiled header: they
  # are built as an object library of their own, with the program's include path.
  foreach(t IN ITEMS ${first} ${targets})
    get_target_property(sources ${t} SOURCES)
    set(c_sources ${sources})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    if(c_sources)
      list(REMOVE_ITEM sources ${c_sources})
      set_property(TARGET ${t} PROPERTY SOURCES ${sources})
      get_target_property(t_dir ${t} SOURCE_DIR)
      list(TRANSFORM c_sources PREPEND ${t_dir}/ REGEX "^[^/]")
      add_library(${t}_c OBJECT ${c_sources})
      target_include_directories(${t}_c PRIVATE $<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>)
      target_compile_definitions(${t}_c PRIVATE $<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>)
      target_sources(${t} PRIVATE $<TARGET_OBJECTS:${t}_c>)
    endif()
  endforeach()
endfunction()

# The test programs of which the quick ThreadSanitizer run (scripts/run-tsan --fast) runs
# only the cases that scripts/tsan-fast-filter names.
set(KAVREL_FAST_SUBSET_PROGRAMS device_tests helper_tests)

# kavrel_fast_subsets()
#   Called by kavrel_finish_tests. For each program of KAVREL_FAST_SUBSET_PROGRAMS, the
#   program <name>_fast (not built by default): the same program made of only the test
#   sources that define a case whose name ("Suite.Case") matches a pattern of
#   scripts/tsan-fast-filter, so the quick ThreadSanitizer run compiles what it runs and
#   not the whole program. Its sources are listed in <tree>/tests/<name>_fast.sources;
#   the test tsan_fast_sources (scripts/check-test-subset) checks on the whole program
#   that every case the patterns select is defined in one of them.
function(kavrel_fast_subsets)
  file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/tsan-fast-filter patterns REGEX "^[^#]")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/scripts/tsan-fast-filter)
  set(regexes "")
  foreach(pattern IN LISTS patterns)
    # Patterns of letters, "*" and "?" (a "." matches itself too).
    string(REPLACE "*" ".*" regex "${pattern}")
    string(REPLACE "?" "." regex "${regex}")
    list(APPEND regexes "^${regex}$")
  endforeach()
  set(case_regex "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\n]*([A-Za-z0-9_]+)[ \t\n]*,[ \t\n]*([A-Za-z0-9_]+)")
  foreach(t IN LISTS KAVREL_FAST_SUBSET_PROGRAMS)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(files ${t} KAVREL_TEST_FILES)
    get_target_property(units ${t} KAVREL_TEST_UNITS)
    # A case added or renamed can change the subset: configure again.
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
    set(subset "")
    foreach(file IN LISTS files)
      file(READ ${file} text)
      string(REGEX MATCHALL "${case_regex}" cases "${text}")
      foreach(case IN LISTS cases)
        string(REGEX REPLACE "${case_regex}" "\\2.\\3" name "${case}")
        foreach(regex IN LISTS regexes)
          if(name MATCHES "${regex}")
            list(APPEND subset ${file})
            break()
          endif()
        endforeach()
        if(file IN_LIST subset)
          break()
        endif()
      endforeach()
    endforeach()
    list(JOIN subset "\n" listing)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/tests/${t}_fast.sources CONTENT "${listing}\n" @ONLY)

    get_target_property(sources ${t} SOURCES)
    list(REMOVE_ITEM sources ${units})
    get_target_property(dir ${t} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/$]")
    kavrel_unity(subset_units ${t}_fast ${subset})
    add_executable(${t}_fast EXCLUDE_FROM_ALL ${subset_units} ${sources})
    foreach(property IN ITEMS LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                              COMPILE_OPTIONS LINK_OPTIONS RUNTIME_OUTPUT_DIRECTORY)
      get_target_property(value ${t} ${property})
      if(value)
        set_property(TARGET ${t}_fast PROPERTY ${property} "${value}")
      endif()
    endforeach()
    get_target_property(deps ${t} MANUALLY_ADDED_DEPENDENCIES)
    if(deps)
      add_dependencies(${t}_fast ${deps})
    endif()
    set_property(GLOBAL APPEND PROPERTY KAVREL_TEST_TARGETS ${t}_fast)
    find_program(KAVREL_PYTHON3 python3 REQUIRED)
    kavrel_test(NAME tsan_fast_sources/${t}
                COMMAND ${KAVREL_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-test-subset
                     ${PROJECT_SOURCE_DIR} $<TARGET_FILE:${t}>
                     ${PROJECT_SOURCE_DIR}/scripts/tsan-fast-filter
                     ${PROJECT_BINARY_DIR}/tests/${t}_fast.sources)
  endforeach()
endfunction()
