# Helpers shared by every component's CMakeLists.txt.
#
#   korvel_library(brokeruds SOURCES frame.cc ... DEPS korvel::base)
#     -> static library korvel_brokeruds, alias korvel::brokeruds,
#        include root src/ so headers are included as "brokeruds/frame.h".
#   korvel_test(brokeruds_test SOURCES frame_test.cc DEPS korvel::brokeruds)
#     -> a GoogleTest executable registered with CTest under that name.

set(KORVEL_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

if(KORVEL_SANITIZE)
  add_compile_options(-fsanitize=${KORVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KORVEL_SANITIZE})
  # Sanitizer instrumentation makes g++ 12 see uninitialised reads in Beast
  # and libstdc++ headers that are not there.
  add_compile_options(-Wno-maybe-uninitialized)
  if(KORVEL_SANITIZE MATCHES "thread")
    # Asio's fences are fine under TSan; g++ warns about every one of them.
    add_compile_options(-Wno-tsan)
  endif()
endif()

function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()

function(korvel_library name)
  cmake_parse_arguments(K "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT K_SOURCES)  # headers only, so far
    add_library(korvel_${name} INTERFACE)
    add_library(korvel::${name} ALIAS korvel_${name})
    target_include_directories(korvel_${name} INTERFACE ${KORVEL_SRC_ROOT})
    target_link_libraries(korvel_${name} INTERFACE ${K_DEPS})
    return()
  endif()
  add_library(korvel_${name} STATIC ${K_SOURCES})
  add_library(korvel::${name} ALIAS korvel_${name})
  target_include_directories(korvel_${name} PUBLIC ${KORVEL_SRC_ROOT})
  target_link_libraries(korvel_${name} PUBLIC ${K_DEPS})
  korvel_warnings(korvel_${name})
endfunction()

function(korvel_test name)
  if(NOT KORVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(K "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${KORVEL_SRC_ROOT} ${CMAKE_SOURCE_DIR}/tests)
  korvel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${K_TIMEOUT}
    ENVIRONMENT "KORVEL_BIN=${CMAKE_BINARY_DIR}/src/cli/korvel;KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(K_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${K_LABELS}")
  endif()
endfunction()

# One component = one folder under src/. Every *.cc except *_test.cc and
# main.cc goes into the library korvel_<name>; every *_test.cc beside it goes
# into the test executable <name>_test. Adding a file needs no CMake edit.
#
#   korvel_component(brokeruds DEPS korvel::base TEST_DEPS korvel::testing)
function(korvel_component name)
  cmake_parse_arguments(K "" "TIMEOUT" "DEPS;TEST_DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_srcs)
  set(test_srcs)
  foreach(f ${srcs})
    if(f MATCHES "_test\\.cc$")
      list(APPEND test_srcs ${f})
    elseif(NOT f MATCHES "/main\\.cc$")
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()
  korvel_library(${name} SOURCES ${lib_srcs} DEPS ${K_DEPS})
  if(test_srcs)
    korvel_test(${name}_test SOURCES ${test_srcs} DEPS korvel::${name} ${K_TEST_DEPS}
      TIMEOUT ${K_TIMEOUT} LABELS ${K_LABELS})
  endif()
endfunction()
