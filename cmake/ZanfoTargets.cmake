# Helpers that give every folder the same shape: one library from the folder's sources, and one
# GoogleTest executable per tests/*_test.cpp file.

# zanfo_library(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# Sources: every .cpp and .c under the folder except tests/, fuzz/ and bench/.
function(zanfo_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  list(FILTER sources EXCLUDE REGEX "/(tests|fuzz|bench)/")
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zanfo_tests(<library> [LABELS <labels...>] [TSAN] [DEPS <targets...>] [TIMEOUT <s>])
# Each tests/<name>_test.cpp becomes the executable and test <library>_<name>. Files under
# tests/support/ form a helper library linked into every test of the folder. Files named
# *_slow_test.cpp are labelled "slow". TSAN adds the tests to the ThreadSanitizer run of CI.
function(zanfo_tests lib)
  cmake_parse_arguments(ARG "TSAN" "TIMEOUT" "LABELS;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(support_target "")
  file(GLOB support_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp")
  if(support_sources)
    set(support_target ${lib}_testsupport)
    add_library(${support_target} STATIC ${support_sources})
    target_link_libraries(${support_target} PUBLIC ${lib} ${ARG_DEPS} GTest::gtest)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "_test$" "" short ${stem})
    set(exe ${lib}_${short})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${lib} ${support_target} ${ARG_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${exe} COMMAND ${exe})
    set(labels ${ARG_LABELS})
    if(stem MATCHES "_slow_test$")
      list(APPEND labels slow)
    endif()
    if(ARG_TSAN)
      list(APPEND labels tsan)
      add_dependencies(zanfo_tsan_tests ${exe})
    endif()
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "ZANFO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
