# Helpers that give every folder the same shape: one library from the folder's sources, and one
# GoogleTest executable per tests/*_test.cpp file.

# zanfo_library(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# Sources: every .cpp and .c under the folder except tests/, fuzz/, bench/ and the subfolders
# that have a CMakeLists.txt of their own (they make their own library).
function(zanfo_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "/(tests|fuzz|bench)/")
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(own_list IN LISTS own_lists)
    get_filename_component(own_dir "${own_list}" DIRECTORY)
    string(LENGTH "${own_dir}/" own_dir_length)
    foreach(src IN LISTS sources)
      string(SUBSTRING "${src}" 0 ${own_dir_length} src_head)
      if(src_head STREQUAL "${own_dir}/")
        list(REMOVE_ITEM sources "${src}")
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZANFO_LIBRARIES ${ARG_NAME})
  if(NOT sources)
    # A folder with headers only (or none yet) is an interface library over its dependencies.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zanfo_test_code_options(<target> [HELPERS])
# Options of test code: debug line tables only (-g1), -Og and no fuzzer coverage. Under sanitizers,
# test executables compile at -O0 (instrumented test bodies compile three times faster than at
# -O1); HELPERS (a folder's tests/support library, where comparison and search loops live) keep
# -Og. Tests are mostly calls into the libraries, which keep the build's optimisation.
function(zanfo_test_code_options target)
  cmake_parse_arguments(ARG "HELPERS" "" "" ${ARGN})
  # The fuzzers' coverage feedback is for library code; test code compiles without it (a third
  # of its compile time), keeping the memory and undefined-behaviour checks.
  if(ZANFO_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(ZANFO_SANITIZE AND NOT ARG_HELPERS)
    target_compile_options(${target} PRIVATE -O0 -g1)
  elseif(ZANFO_SANITIZE OR CMAKE_BUILD_TYPE MATCHES "Deb")
    target_compile_options(${target} PRIVATE -Og -g1)
  endif()
endfunction()

# zanfo_tests(<library> [LABELS <labels...>] [TSAN] [TSAN_MATCH <regex>] [DEPS <targets...>]
#             [TIMEOUT <s>])
# TIMEOUT defaults to 300 s; slow files get at least 900 s.
# Each tests/<name>_test.cpp becomes the test <library>_<name>, run in a process of its own. The
# files share executables: one for the folder's plain tests (<library>_tests) and one each for the
# files labelled "slow" (named *_slow_test.cpp) and "tsan" (<library>_slow_tests,
# <library>_tsan_tests, <library>_tsan_slow_tests), so that the ThreadSanitizer build links only
# its own. A file that counts allocations (testing/AllocationCounter.h replaces operator new) gets
# an executable of its own, <library>_<name>. Files under tests/support/ form a helper library
# linked into every test of the folder; every test also links the project-wide test kit (testing/,
# zanfo_testkit) and its main (zanfo_testkit_main). TSAN adds the tests to the ThreadSanitizer run
# of CI; TSAN_MATCH adds only the tests whose short name matches the regex.
function(zanfo_tests lib)
  cmake_parse_arguments(ARG "TSAN" "TIMEOUT;TSAN_MATCH" "LABELS;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(support_target "")
  file(GLOB support_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
  if(support_sources)
    set(support_target ${lib}_testsupport)
    add_library(${support_target} STATIC ${support_sources})
    target_link_libraries(${support_target} PUBLIC ${lib} ${ARG_DEPS} zanfo_testkit GTest::gtest)
    zanfo_test_code_options(${support_target} HELPERS)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  set(exes "")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" short ${stem})
    set(labels ${ARG_LABELS})
    set(group "")
    if(ARG_TSAN OR (ARG_TSAN_MATCH AND short MATCHES "${ARG_TSAN_MATCH}"))
      list(APPEND labels tsan)
      string(APPEND group "_tsan")
    endif()
    set(timeout ${ARG_TIMEOUT})
    if(stem MATCHES "_slow_test$")
      list(APPEND labels slow)
      string(APPEND group "_slow")
      # Slow suites share a loaded machine in CI: the bound only catches a hung test.
      if(timeout LESS 900)
        set(timeout 900)
      endif()
    endif()
    file(STRINGS ${src} counts_allocations REGEX "#include \"testing/AllocationCounter.h\"")
    if(counts_allocations)
      set(exe ${lib}_${short})
    else()
      set(exe ${lib}${group}_tests)
    endif()
    if(NOT TARGET ${exe})
      list(APPEND exes ${exe})
      add_executable(${exe})
      target_link_libraries(${exe} PRIVATE ${lib} ${support_target} ${ARG_DEPS} zanfo_testkit
                            zanfo_testkit_main GTest::gtest GTest::gmock)
      zanfo_test_code_options(${exe})
      if(group MATCHES "_tsan")
        add_dependencies(zanfo_tsan_tests ${exe})
      endif()
    endif()
    target_sources(${exe} PRIVATE ${src})
    add_test(NAME ${lib}_${short} COMMAND ${exe} --zanfo_test_file=${stem}.cpp)
    set_tests_properties(${lib}_${short} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                         ENVIRONMENT "ZANFO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
  # The executables just made, for checks over them (zanfo_check_links).
  set(ZANFO_TEST_EXECUTABLES ${exes} PARENT_SCOPE)
endfunction()

# zanfo_check_links(<test name> TARGETS <executables...> FORBID <library stems...>
#                   SYMBOLS <regex>)
# A test that fails when one of the executables needs a shared library whose file name starts
# with lib<stem> (ldd), or holds a symbol, defined or undefined, whose whole name matches the
# regex (nm). Keeps a layer from linking what belongs to a higher one.
function(zanfo_check_links name)
  cmake_parse_arguments(ARG "" "SYMBOLS" "TARGETS;FORBID" ${ARGN})
  find_program(ZANFO_LDD ldd REQUIRED)
  find_program(ZANFO_NM nm REQUIRED)
  set(files "")
  foreach(target IN LISTS ARG_TARGETS)
    list(APPEND files "$<TARGET_FILE:${target}>")
  endforeach()
  list(JOIN ARG_FORBID "|" forbid)
  add_test(NAME ${name}
           COMMAND "${PROJECT_SOURCE_DIR}/cmake/check-links.sh" "${ZANFO_LDD}" "${ZANFO_NM}"
                   "${forbid}" "${ARG_SYMBOLS}" ${files})
  set_tests_properties(${name} PROPERTIES LABELS "layers")
endfunction()

# zanfo_fuzzers(<library> [DEPS <targets...>])
# Each fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput(const uint8_t*, size_t).
# - Always: the test <library>_corpus_<name> replays every file of fuzz/corpus/<name>/ through the
#   entry point (plain build, so the sanitizer configurations run it too).
# - With ZANFO_FUZZ=ON (clang only): the libFuzzer executable <library>_fuzz_<name>, built with
#   AddressSanitizer and UndefinedBehaviorSanitizer, part of the target zanfo_fuzzers.
function(zanfo_fuzzers lib)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp")
  # The replay main is compiled once for all the replays.
  if(fuzz_sources AND NOT TARGET zanfo_fuzz_replay_main)
    add_library(zanfo_fuzz_replay_main OBJECT "${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp")
  endif()
  foreach(src IN LISTS fuzz_sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" short ${stem})
    set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${short}")
    set(replay ${lib}_corpus_${short})
    add_executable(${replay} ${src} $<TARGET_OBJECTS:zanfo_fuzz_replay_main>)
    target_link_libraries(${replay} PRIVATE ${lib} ${ARG_DEPS})
    add_test(NAME ${replay} COMMAND ${replay} "${corpus}")
    set_tests_properties(${replay} PROPERTIES LABELS "fuzz_corpus" TIMEOUT 300)
    if(ZANFO_FUZZ)
      set(fuzzer ${lib}_fuzz_${short})
      add_executable(${fuzzer} ${src})
      target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fuzzer} PRIVATE ${lib} ${ARG_DEPS})
      target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      add_dependencies(zanfo_fuzzers ${fuzzer})
      set_property(GLOBAL APPEND PROPERTY ZANFO_FUZZERS "${fuzzer}|${corpus}")
    endif()
  endforeach()
endfunction()

# zanfo_unity_batches(<source folder>)
# Replaces the C++ sources of every target made in the folder and its subfolders by batches of
# eight, each a generated file that includes its sources by paths relative to itself, so that the
# compiler cache serves a checkout at any path (CMake's own batches include absolute paths). Like
# CMake's batching, sources with compile settings of their own compile alone.
function(zanfo_unity_batches dir)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zanfo_unity_batches("${subdir}")
  endforeach()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(kept "")
    set(batched "")
    foreach(src IN LISTS sources)
      if(src MATCHES "\\$<" OR NOT src MATCHES "\\.cpp$")
        list(APPEND kept "${src}")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${source_dir}/${src}")
      endif()
      set(own_settings FALSE)
      foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                       SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(value "${src}" TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(own_settings TRUE)
        endif()
      endforeach()
      if(own_settings)
        list(APPEND kept "${src}")
      else()
        list(APPEND batched "${src}")
      endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
      continue()
    endif()
    set(batch_dir "${binary_dir}/unity/${target}")
    set(batch_files "")
    set(content "")
    set(index 0)
    foreach(src IN LISTS batched)
      file(RELATIVE_PATH relative "${batch_dir}" "${src}")
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR index "${index} + 1")
      math(EXPR position "${index} % 8")
      if(position EQUAL 0 OR index EQUAL count)
        math(EXPR batch "(${index} - 1) / 8")
        set(batch_file "${batch_dir}/batch_${batch}.cpp")
        # Written only when changed, so that a new configure rebuilds nothing.
        file(CONFIGURE OUTPUT "${batch_file}" CONTENT "${content}" @ONLY)
        list(APPEND batch_files "${batch_file}")
        set(content "")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
  endforeach()
endfunction()

# zanfo_header_check()
# One translation unit that includes every header of every zanfo_library folder (not tests/,
# fuzz/ or bench/), so that two headers that cannot be included together (one name declared
# twice, clashing macros) fail the build. Built with the libraries' usage requirements, without
# optimisation or debug information.
function(zanfo_header_check)
  get_property(libraries GLOBAL PROPERTY ZANFO_LIBRARIES)
  set(headers "")
  foreach(library IN LISTS libraries)
    get_target_property(source_dir ${library} SOURCE_DIR)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${source_dir}/*.h")
    list(FILTER found EXCLUDE REGEX "/(tests|fuzz|bench)/")
    list(APPEND headers ${found})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  set(content "")
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${header}")
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  set(check_file "${CMAKE_BINARY_DIR}/header_check/all_headers.cpp")
  file(CONFIGURE OUTPUT "${check_file}" CONTENT "${content}" @ONLY)
  add_library(zanfo_header_check OBJECT "${check_file}")
  target_link_libraries(zanfo_header_check PRIVATE ${libraries})
  target_compile_options(zanfo_header_check PRIVATE -O0 -g0)
endfunction()
