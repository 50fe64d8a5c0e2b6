# Release stamps and the date the man pages carry.
#
# With -DKORVEL_RELEASE_STAMPS=ON, stamps left empty on the command line are
# taken from the project: the proxy version is the project's version, the
# commit and the work-tree state come from git, and the build time is now
# (or SOURCE_DATE_EPOCH when set, for a reproducible build). src/version
# compiles them into stamps.cc.

find_package(Git QUIET)
set(_korvel_commit "")
set(_korvel_commit_day "")
set(_korvel_dirty "")
if(GIT_FOUND)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
            ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} -c log.showsignature=false
            log -1 --format=%H%n%cd --date=format-local:%Y-%m-%d
    OUTPUT_VARIABLE _log RESULT_VARIABLE _rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rc EQUAL 0 AND _log MATCHES "^([0-9a-f]+)\n([0-9-]+)$")
    set(_korvel_commit ${CMAKE_MATCH_1})
    set(_korvel_commit_day ${CMAKE_MATCH_2})
    execute_process(
      COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} status --porcelain
      OUTPUT_VARIABLE _status RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0)
      if(_status STREQUAL "")
        set(_korvel_dirty false)
      else()
        set(_korvel_dirty true)
      endif()
    endif()
  endif()
endif()

# The man pages' date: the day of the commit they were built from.
if(_korvel_commit_day)
  set(KORVEL_MAN_DATE ${_korvel_commit_day})
else()
  string(TIMESTAMP KORVEL_MAN_DATE "%Y-%m-%d" UTC)
endif()

if(KORVEL_RELEASE_STAMPS)
  if(NOT KORVEL_VERSION)
    set(KORVEL_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT KORVEL_COMMIT)
    set(KORVEL_COMMIT "${_korvel_commit}")
  endif()
  if(NOT KORVEL_BUILT_AT)
    string(TIMESTAMP KORVEL_BUILT_AT "%Y-%m-%dT%H:%M:%SZ" UTC)
  endif()
  if(NOT KORVEL_DIRTY)
    set(KORVEL_DIRTY "${_korvel_dirty}")
  endif()
  message(STATUS "Release stamps: proxy ${KORVEL_VERSION}, commit ${KORVEL_COMMIT}, "
                 "built ${KORVEL_BUILT_AT}, dirty ${KORVEL_DIRTY}")
endif()
