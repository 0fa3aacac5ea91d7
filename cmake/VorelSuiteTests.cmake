# Run by CTest (from the include file that vorel_register_suites writes):
# lists the GoogleTest cases of a test executable and registers one CTest test
# per suite ("<prefix><Suite>", running "<Suite>.*"), or one per case with
# PER_CASE ("<prefix><Suite>.<Case>"). A suite's timeout is the per-case
# timeout times its number of cases. The list is made again only when the
# executable is newer than it.
#
# Inputs (set by the include file): VOREL_EXE, VOREL_WORKDIR, VOREL_OUT,
# VOREL_PREFIX, VOREL_FILTER, VOREL_PER_CASE, VOREL_LABELS, VOREL_TIMEOUT,
# VOREL_ENV (a list of NAME=value), VOREL_NAME (the target or the part),
# VOREL_PART (only the suites that VOREL_PART_SOURCES define) and
# VOREL_OTHER_SOURCES (leave out the suites that these files define).

# The suites that the given test files define (TEST, TEST_F, TEST_P,
# TYPED_TEST and TYPED_TEST_P, each written on one line).
function(vorel_suites_of out)
  set(names "")
  foreach(src IN LISTS ARGN)
    file(STRINGS "${src}" lines REGEX "TEST(_F|_P)?\\( *[A-Za-z_][A-Za-z0-9_]* *,")
    foreach(line IN LISTS lines)
      if(line MATCHES "TEST(_F|_P)?\\( *([A-Za-z_][A-Za-z0-9_]*) *,")
        list(APPEND names "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Whether a listed suite ("Suite", "Prefix/Suite", "Suite/0") is one of the
# given names.
function(vorel_suite_in out suite)
  set(found OFF)
  string(REPLACE "/" ";" parts "${suite}")
  foreach(name IN LISTS parts)
    list(FIND ARGN "${name}" at)
    if(at GREATER -1)
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vorel_suite_tests_write)
  set(list_args --gtest_list_tests)
  if(VOREL_FILTER)
    list(APPEND list_args "--gtest_filter=${VOREL_FILTER}")
  endif()
  # The whole list is kept beside the executable, so that its parts take
  # it from there instead of starting the executable again each.
  set(listed "${VOREL_EXE}.cases")
  if(NOT VOREL_FILTER AND EXISTS "${listed}" AND "${listed}" IS_NEWER_THAN "${VOREL_EXE}")
    file(READ "${listed}" out)
    set(rc 0)
  else()
    execute_process(COMMAND "${VOREL_EXE}" ${list_args}
                    WORKING_DIRECTORY "${VOREL_WORKDIR}" TIMEOUT 60
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT VOREL_FILTER AND rc EQUAL 0)
      file(WRITE "${listed}" "${out}")
    endif()
  endif()
  set(content "")
  if(NOT rc EQUAL 0)
    # A visible failing test instead of a silently missing executable.
    string(APPEND content
      "add_test([==[${VOREL_PREFIX}${VOREL_NAME}_LIST_FAILED]==] [==[${VOREL_EXE}]==] --gtest_list_tests)\n"
      "set_tests_properties([==[${VOREL_PREFIX}${VOREL_NAME}_LIST_FAILED]==] PROPERTIES LABELS [==[${VOREL_LABELS}]==])\n")
    file(WRITE "${VOREL_OUT}" "${content}")
    return()
  endif()
  # Only the names matter: brackets and semicolons in the parameter
  # comments must not confuse the list.
  string(REGEX REPLACE "[][;]" "_" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
      set(cases_${suite} "")
    elseif(suite AND line MATCHES "^  ([^ #]+)")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
        math(EXPR count_${suite} "${count_${suite}} + 1")
        list(APPEND cases_${suite} "${case}")
      endif()
    endif()
  endforeach()
  if(VOREL_PART)
    vorel_suites_of(part_suites ${VOREL_PART_SOURCES})
  endif()
  if(VOREL_OTHER_SOURCES)
    vorel_suites_of(other_suites ${VOREL_OTHER_SOURCES})
  endif()
  foreach(suite IN LISTS suites)
    if(count_${suite} EQUAL 0)
      continue()
    endif()
    if(VOREL_PART)
      vorel_suite_in(in "${suite}" ${part_suites})
      if(NOT in)
        continue()
      endif()
    endif()
    if(VOREL_OTHER_SOURCES)
      vorel_suite_in(in "${suite}" ${other_suites})
      if(in)
        continue()
      endif()
    endif()
    if(VOREL_PER_CASE)
      set(runs ${cases_${suite}})
    else()
      set(runs "*")
    endif()
    foreach(case IN LISTS runs)
      if(VOREL_PER_CASE)
        set(name "${VOREL_PREFIX}${suite}.${case}")
        set(timeout ${VOREL_TIMEOUT})
      else()
        set(name "${VOREL_PREFIX}${suite}")
        math(EXPR timeout "${VOREL_TIMEOUT} * ${count_${suite}}")
      endif()
      string(APPEND content
        "add_test([==[${name}]==] [==[${VOREL_EXE}]==] [==[--gtest_filter=${suite}.${case}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${VOREL_WORKDIR}]==]"
        " LABELS [==[${VOREL_LABELS}]==] TIMEOUT ${timeout}")
      if(VOREL_ENV)
        string(APPEND content " ENVIRONMENT [==[${VOREL_ENV}]==]")
      endif()
      string(APPEND content ")\n")
    endforeach()
  endforeach()
  file(WRITE "${VOREL_OUT}" "${content}")
endfunction()
