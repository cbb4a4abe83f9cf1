# Read by ctest when it runs the tests (TEST_INCLUDE_FILES), before the tests' own
# properties: every TIMEOUT given to a test is stretched by MT_TEST_TIME_SCALE, the factor
# the test support code and the peers' scripts read, so the limit a loaded run needs is
# chosen when the suite runs, not when it is configured.
set(mt_time_scale 1)
if(DEFINED ENV{MT_TEST_TIME_SCALE} AND "$ENV{MT_TEST_TIME_SCALE}" MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  set(mt_time_scale ${CMAKE_MATCH_1})
  set(mt_fraction "${CMAKE_MATCH_3}")
  # A fraction rounds up: the limit never shrinks below what the factor asks.
  if(mt_fraction MATCHES "[1-9]")
    math(EXPR mt_time_scale "${mt_time_scale} + 1")
  endif()
  if(mt_time_scale LESS 1)
    set(mt_time_scale 1)
  endif()
endif()

if(mt_time_scale GREATER 1)
  # Each argument is taken one by one so that values holding ";" (ENVIRONMENT) stay whole.
  function(set_tests_properties)
    set(args)
    set(next_is_timeout FALSE)
    math(EXPR last "${ARGC} - 1")
    foreach(k RANGE ${last})
      set(v "${ARGV${k}}")
      if(next_is_timeout AND v MATCHES "^[0-9]+$")
        math(EXPR v "${v} * ${mt_time_scale}")
      endif()
      set(next_is_timeout FALSE)
      if(v STREQUAL "TIMEOUT")
        set(next_is_timeout TRUE)
      endif()
      string(REPLACE ";" "\\;" v "${v}")
      list(APPEND args "${v}")
    endforeach()
    _set_tests_properties(${args})
  endfunction()
endif()
