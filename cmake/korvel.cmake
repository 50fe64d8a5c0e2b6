# Helpers shared by every component's CMakeLists.txt.
#
#   korvel_library(brokeruds SOURCES frame.cc ... DEPS korvel::base)
#     -> static library korvel_brokeruds, alias korvel::brokeruds,
#        include root src/ so headers are included as "brokeruds/frame.h".
#   korvel_test(brokeruds_test SOURCES frame_test.cc DEPS korvel::brokeruds)
#     -> a GoogleTest executable registered with CTest under that name.
#   korvel_component(brokeruds DEPS korvel::base TEST_DEPS korvel::testing)
#     -> both of the above from the folder's *.cc files.
#
# Every target made here gets the project's warnings and precompiled headers
# (see korvel_precompile below); targets made elsewhere get the headers from
# korvel_precompile_remaining() at the end of the top-level CMakeLists.txt.

set(KORVEL_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KORVEL_GCC ON)
else()
  set(KORVEL_GCC OFF)
endif()

if(KORVEL_SANITIZE)
  add_compile_options(-fsanitize=${KORVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KORVEL_SANITIZE})
  if(KORVEL_SANITIZE MATCHES "undefined")
    # The dynamic-type check probes memory through a pipe it opens; in a
    # process out of descriptors (which the proxy's tests bring about on
    # purpose) every probe fails and any virtual call is reported as a call
    # on a wrong object. AddressSanitizer still catches use after free.
    add_compile_options(-fno-sanitize=vptr)
    add_link_options(-fno-sanitize=vptr)
  endif()
  if(KORVEL_GCC)
    # Sanitizer instrumentation makes g++ 12 see uninitialised reads in Beast
    # and libstdc++ headers that are not there.
    add_compile_options(-Wno-maybe-uninitialized)
    if(KORVEL_SANITIZE MATCHES "thread")
      # Asio's fences are fine under TSan; g++ warns about every one of them.
      add_compile_options(-Wno-tsan)
    endif()
  endif()
endif()

# Warnings are errors only where asked for (the CI script does): a user's
# build must not fail on a warning that another compiler version invents.
function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wno-missing-field-initializers)
  if(KORVEL_GCC AND KORVEL_UNITY)
    # A unity source includes the .cc files, which g++ then takes for
    # headers whose types must not use a file's anonymous namespace.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(KORVEL_GCC)
    # At -O3 g++ 12 inlines the code with which fmt reads a replacement
    # field's fill and alignment, and then reports a write past the end of
    # its fill buffer (fmt::detail::fill_t) that cannot happen.
    target_compile_options(${target} PRIVATE -Wno-stringop-overflow)
  endif()
  if(KORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ---------------------------------------------------------------------------
# Code layout. A run of korvel first executes static initialisers,
# libstdc++'s locale set-up, the argument parser and, for --version or help,
# little else: a few hundred functions spread over a binary of several
# megabytes, each page of them a page fault (and a page fault is the most
# expensive thing a short run does on a virtual machine). A call through
# `korvel dev`'s proxy likewise runs a few hundred functions, spread over a
# hundred and more pages, each a TLB entry and cache lines of their own.
# With every function in a section of its own, lld places the functions
# named in cmake/korvel-startup.order side by side, then those of
# cmake/korvel-serving.order, and drops the sections nothing refers to.
# bench/startup-order.sh and bench/serving-order.sh write those lists; a
# function missing from them (new code) costs no more than before, a name
# that no longer exists is skipped, one already placed stays where it is.
macro(korvel_layout_sections)
  if(KORVEL_LAYOUT)
    find_program(KORVEL_LLD NAMES ld.lld)
    if(KORVEL_LLD)
      add_compile_options(-ffunction-sections -fdata-sections)
    else()
      message(STATUS "ld.lld not found: korvel's code is not laid out")
      set(KORVEL_LAYOUT OFF)
    endif()
  endif()
endmacro()

# ---------------------------------------------------------------------------
# Profile-guided optimisation. A proxied call runs a long chain of small
# functions (HTTP and JSON parsing, coroutines, the call to the platform);
# told which branches a call takes and which calls are hot, g++ inlines and
# orders that code for the path actually taken. KORVEL_PGO=generate builds
# counters into every object and writes them to KORVEL_PGO_DIR when a korvel
# process ends; bench/profile-train.sh has such a korvel dev serve calls from
# the stand-in platform; KORVEL_PGO=use builds with the counts taken
# (scripts/test.sh does all three for its optimised tree). An object finds
# its counts by its path below the build tree, so configure both trees
# alike. A function the run never reached is optimised as without a profile;
# a function changed since the counts were taken is compiled without them,
# and a call to it draws a warning (see CONTRIBUTING.md).
macro(korvel_profile)
  if(KORVEL_PGO)
    if(NOT KORVEL_PGO MATCHES "^(generate|use)$")
      message(FATAL_ERROR "KORVEL_PGO is generate, use or empty, not '${KORVEL_PGO}'")
    endif()
    if(KORVEL_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      message(FATAL_ERROR "KORVEL_PGO needs g++ and no sanitizer")
    endif()
    if(NOT KORVEL_PGO_DIR)
      set(KORVEL_PGO_DIR ${CMAKE_BINARY_DIR}/profile)
    endif()
    add_compile_options(-fprofile-prefix-path=${CMAKE_BINARY_DIR})
    if(KORVEL_PGO STREQUAL "generate")
      add_compile_options(-fprofile-generate=${KORVEL_PGO_DIR} -fprofile-update=atomic)
      add_link_options(-fprofile-generate=${KORVEL_PGO_DIR})
    else()
      add_compile_options(-fprofile-use=${KORVEL_PGO_DIR} -fprofile-partial-training
        -Wno-missing-profile -Wno-coverage-mismatch)
    endif()
  endif()
endmacro()

function(korvel_layout target)
  if(KORVEL_LAYOUT)
    set(lists ${CMAKE_SOURCE_DIR}/cmake/korvel-startup.order
      ${CMAKE_SOURCE_DIR}/cmake/korvel-serving.order)
    set(order ${CMAKE_CURRENT_BINARY_DIR}/korvel.order)
    set(text "")
    foreach(listFile ${lists})
      file(READ ${listFile} t)
      string(APPEND text "${t}")
    endforeach()
    # Rewritten only when a list changed, so that configuring relinks nothing.
    file(CONFIGURE OUTPUT ${order} CONTENT "${text}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lists})
    target_link_options(${target} PRIVATE -fuse-ld=lld -Wl,--gc-sections
      -Wl,--symbol-ordering-file=${order} -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  endif()
endfunction()

# ---------------------------------------------------------------------------
# Third-party libraries linked into the korvel binary from their static
# archives (KORVEL_STATIC), so that starting it maps no shared library but
# the C library's. Called after the find_package() calls, except for OpenSSL,
# which reads OPENSSL_USE_STATIC_LIBS itself.
#
# Debian ships fmt as headers and a shared library only. A static build
# compiles fmt's implementation from its headers once, into korvel_fmt (the
# same object libfmt.so is made of), instead of in header-only mode, which
# would compile the formatting engine into every file that formats (measured:
# twice the compile time of such a file).
#
# Sets KORVEL_BASE_DEPS, what korvel::base links; every other component gets
# these through base.
macro(korvel_prefer_static_archives)
  if(KORVEL_STATIC)
    find_library(KORVEL_RE2_ARCHIVE NAMES libre2.a REQUIRED)
    set_target_properties(PkgConfig::RE2 PROPERTIES
      INTERFACE_LINK_LIBRARIES "${KORVEL_RE2_ARCHIVE};Threads::Threads")
    korvel_fmt_library()
    set(KORVEL_FMT korvel_fmt)
  else()
    set(KORVEL_FMT fmt::fmt)
  endif()
  set(KORVEL_BASE_DEPS ${KORVEL_FMT} Threads::Threads ${CMAKE_DL_LIBS} OpenSSL::Crypto
    PkgConfig::RE2)
endmacro()

function(korvel_fmt_library)
  set(src ${CMAKE_BINARY_DIR}/fmt/fmt.cc)
  file(WRITE ${src}.new [=[
// fmt's implementation, compiled from the installed headers as fmt's own
// src/format.cc does (generated by cmake/korvel.cmake).
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

#ifndef FMT_STATIC_THOUSANDS_SEPARATOR
template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;
#endif

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view,
                                 basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);

}  // namespace detail
FMT_END_NAMESPACE
]=])
  file(COPY_FILE ${src}.new ${src} ONLY_IF_DIFFERENT)
  add_library(korvel_fmt STATIC ${src})
  get_target_property(inc fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(korvel_fmt SYSTEM PUBLIC ${inc})
  set_property(TARGET korvel_fmt PROPERTY KORVEL_PCH_KIND none)
endfunction()

# yaml-cpp's package file knows only the shared library; a target of the same
# name defined first takes its place (the package file then leaves it alone).
macro(korvel_static_yaml_cpp)
  if(KORVEL_STATIC AND NOT TARGET yaml-cpp)
    find_library(KORVEL_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a REQUIRED)
    find_path(KORVEL_YAML_CPP_INCLUDE yaml-cpp/yaml.h REQUIRED)
    add_library(yaml-cpp STATIC IMPORTED)
    set_target_properties(yaml-cpp PROPERTIES
      IMPORTED_LOCATION "${KORVEL_YAML_CPP_ARCHIVE}"
      INTERFACE_INCLUDE_DIRECTORIES "${KORVEL_YAML_CPP_INCLUDE}")
  endif()
endmacro()

# ---------------------------------------------------------------------------
# Precompiled headers. The third-party headers every file of a kind of target
# includes are compiled once per build tree, in a small target of their own,
# and every target of that kind reuses the result. The kinds:
#   lib         the standard library and fmt
#   lib_boost   ... and Boost.Asio/Beast, for targets most of whose files use
#               Boost (see korvel_precompile_by_use)
#   test        the standard library, fmt, GoogleTest and GoogleMock
#   test_boost  ... and Boost.Asio/Beast
# A reused header must have been compiled with the target's own compile
# flags, so each kind's donor links what its users link.
set(KORVEL_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
  <functional> <map> <memory> <mutex> <optional> <ostream> <set> <span> <sstream>
  <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(KORVEL_PCH_BOOST
  <boost/asio.hpp> <boost/beast/core.hpp> <boost/beast/http.hpp>)
set(KORVEL_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# Flags only the tests' own code is compiled with (e.g. -O0: the code under
# test keeps the build type's optimisation, the test bodies need none).
set(KORVEL_TEST_FLAGS "" CACHE STRING "Extra compile flags for test code only")
separate_arguments(_korvel_test_flags UNIX_COMMAND "${KORVEL_TEST_FLAGS}")

function(korvel_pch_donor kind out)
  set(donor korvel_pch_${kind})
  set(${out} ${donor} PARENT_SCOPE)
  if(TARGET ${donor})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/pch/${kind}.cc)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// Compiles the precompiled headers of kind ${kind}.\n")
  endif()
  add_library(${donor} STATIC EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${donor} PRIVATE ${KORVEL_BASE_DEPS})
  set(headers ${KORVEL_PCH_STD} <fmt/format.h>)
  if(kind MATCHES "boost")
    target_link_libraries(${donor} PRIVATE Boost::headers)
    list(APPEND headers ${KORVEL_PCH_BOOST})
  endif()
  if(kind MATCHES "test")
    target_link_libraries(${donor} PRIVATE GTest::gtest GTest::gmock)
    target_include_directories(${donor} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_options(${donor} PRIVATE ${_korvel_test_flags})
    list(APPEND headers ${KORVEL_PCH_GTEST})
  endif()
  korvel_warnings(${donor})
  target_precompile_headers(${donor} PRIVATE ${headers})
endfunction()

# korvel_precompile(target lib|lib_boost|test|test_boost)
function(korvel_precompile target kind)
  set_property(TARGET ${target} PROPERTY KORVEL_PCH_KIND ${kind})
  if(NOT KORVEL_PCH)
    return()
  endif()
  korvel_pch_donor(${kind} donor)
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# Whether `file` includes a Boost header, itself or through the project's
# own headers (quoted includes, looked up beside the file, under src/ and
# under tests/). Results are kept for the whole configure run.
function(korvel_includes_boost file out)
  set(todo ${file})
  set(seen)
  while(todo)
    list(POP_FRONT todo f)
    if(f IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${f})
    get_property(known GLOBAL PROPERTY "KORVEL_BOOST:${f}" SET)
    if(known)
      get_property(hit GLOBAL PROPERTY "KORVEL_BOOST:${f}")
      if(hit)
        set_property(GLOBAL PROPERTY "KORVEL_BOOST:${file}" ON)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    get_filename_component(here ${f} DIRECTORY)
    foreach(line ${lines})
      if(line MATCHES "<boost/")
        set_property(GLOBAL PROPERTY "KORVEL_BOOST:${f}" ON)
        set_property(GLOBAL PROPERTY "KORVEL_BOOST:${file}" ON)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
      if(line MATCHES "\"([^\"]+)\"")
        set(inc ${CMAKE_MATCH_1})
        foreach(root ${here} ${KORVEL_SRC_ROOT} ${CMAKE_SOURCE_DIR}/tests)
          if(EXISTS ${root}/${inc})
            list(APPEND todo ${root}/${inc})
            break()
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  # Nothing reachable from `file` includes Boost.
  foreach(f ${seen})
    set_property(GLOBAL PROPERTY "KORVEL_BOOST:${f}" OFF)
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# korvel_precompile_by_use(target lib|test): the target's kind, with Boost's
# headers when at least half of its files use them. Boost's precompiled
# headers are large enough that loading them costs a file that does not use
# Boost more than it saves, so in a Boost target such files go without.
function(korvel_precompile_by_use target kind)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(with)
  set(without)
  foreach(f ${srcs})
    if(NOT f MATCHES "\\.cc$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${f})
      set(f ${dir}/${f})
    endif()
    if(NOT EXISTS ${f})
      continue()  # generated
    endif()
    korvel_includes_boost(${f} uses)
    if(uses)
      list(APPEND with ${f})
    else()
      list(APPEND without ${f})
    endif()
  endforeach()
  list(LENGTH with n_with)
  list(LENGTH without n_without)
  if(n_with GREATER 0 AND n_with GREATER_EQUAL n_without)
    set_source_files_properties(${without} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    korvel_precompile(${target} ${kind}_boost)
  else()
    korvel_precompile(${target} ${kind})
  endif()
endfunction()

# Gives the precompiled headers to every C++ target under `dir` that was not
# made by the helpers here, by what it links.
function(korvel_precompile_remaining dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(kind ${t} KORVEL_PCH_KIND)
    if(kind OR t MATCHES "^korvel_pch_" OR NOT type MATCHES "EXECUTABLE|STATIC_LIBRARY")
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs MATCHES "GTest::")
      target_compile_options(${t} PRIVATE ${_korvel_test_flags})
      korvel_precompile_by_use(${t} test)
    else()
      korvel_precompile_by_use(${t} lib)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    korvel_precompile_remaining(${d})
  endforeach()
endfunction()

# ---------------------------------------------------------------------------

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
  korvel_precompile_by_use(korvel_${name} lib)
  # Compiled eight files at a time (see korvel_test): names at file scope,
  # anonymous namespaces included, must differ within a folder.
  set_target_properties(korvel_${name} PROPERTIES UNITY_BUILD ${KORVEL_UNITY}
    UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# The program's operator new (src/cli/new_delete.cc), where it is built:
# korvel and every test and benchmark program allocate alike.
function(korvel_block_cache target)
  if(KORVEL_BLOCK_CACHE)
    target_sources(${target} PRIVATE ${KORVEL_SRC_ROOT}/cli/new_delete.cc)
    set_source_files_properties(${KORVEL_SRC_ROOT}/cli/new_delete.cc
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    target_link_libraries(${target} PRIVATE korvel::base)
    target_compile_definitions(${target} PRIVATE KORVEL_BLOCK_CACHE=1)
  endif()
endfunction()

# Test executables by CTest label: building korvel_tests_<label> builds
# every test executable with that label (scripts/test.sh uses it for the
# ThreadSanitizer tree).
function(korvel_test name)
  if(NOT KORVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(K "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${KORVEL_SRC_ROOT} ${CMAKE_SOURCE_DIR}/tests)
  korvel_block_cache(${name})
  target_compile_options(${name} PRIVATE ${_korvel_test_flags})
  korvel_warnings(${name})
  korvel_precompile_by_use(${name} test)
  # All of a test program's files compiled as one: each file alone spends
  # most of its compile time loading the precompiled header and
  # instantiating the same GoogleTest and Asio templates (measured: the
  # proxy's tests compile in a quarter of the CPU time). So names at file
  # scope must differ between the test files of a folder.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KORVEL_UNITY}
    UNITY_BUILD_BATCH_SIZE 0)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${K_TIMEOUT}
    ENVIRONMENT "KORVEL_BIN=${CMAKE_BINARY_DIR}/src/cli/korvel;KORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(K_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${K_LABELS}")
    foreach(label ${K_LABELS})
      if(NOT TARGET korvel_tests_${label})
        add_custom_target(korvel_tests_${label})
      endif()
      add_dependencies(korvel_tests_${label} ${name})
    endforeach()
  endif()
endfunction()

# One component = one folder under src/. Every *.cc except *_test.cc,
# main.cc and new_delete.cc goes into the library korvel_<name>; every
# *_test.cc beside it goes into the test executable <name>_test. Adding a
# file needs no CMake edit.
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
    elseif(NOT f MATCHES "/(main|new_delete)\\.cc$")
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()
  korvel_library(${name} SOURCES ${lib_srcs} DEPS ${K_DEPS})
  if(test_srcs)
    korvel_test(${name}_test SOURCES ${test_srcs} DEPS korvel::${name} ${K_TEST_DEPS}
      TIMEOUT ${K_TIMEOUT} LABELS ${K_LABELS})
  endif()
endfunction()
