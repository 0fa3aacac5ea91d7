# Run by CTest (from the include file that vorel_register_suites writes):
# lists the GoogleTest cases of a test executable and registers one CTest test
# per suite ("<prefix><Suite>", running "<Suite>.*"), or one per case with
# PER_CASE ("<prefix><Suite>.<Case>"). With VOREL_BATCH (VOREL_SUITE_BATCH
# in CTest's environment, which the test command sets), up to that many
# suites share one test and one process instead: a process start costs about
# half a second of processor time under the sanitizers, and close to a
# second where a Qt test starts its application. A test's timeout is the
# per-case timeout times its number of cases, at most 15 minutes (unless one
# case may take longer): the slowest batch takes about a minute, and a hung
# one must not hold the whole run for hours. The list is made again only
# when the executable is newer than it.
#
# Inputs (set by the include file): VOREL_EXE, VOREL_WORKDIR, VOREL_OUT,
# VOREL_BATCH, VOREL_PREFIX, VOREL_FILTER, VOREL_PER_CASE, VOREL_LABELS,
# VOREL_TIMEOUT, VOREL_ENV (a list of NAME=value), VOREL_ENV_MODIFICATION
# (every test's ENVIRONMENT_MODIFICATION: the leak checker's suppressions),
# VOREL_NAME (the target or the part), VOREL_PART (only the suites that VOREL_PART_SOURCES define) and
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

# Appends to <var> one CTest test running the cases that <filter> picks; its
# time-out is the per-case time-out times <cases>, capped (above).
macro(vorel_suite_test var name filter cases)
  math(EXPR timeout "${VOREL_TIMEOUT} * ${cases}")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  if(timeout LESS VOREL_TIMEOUT)
    set(timeout ${VOREL_TIMEOUT})
  endif()
  string(APPEND ${var}
    "add_test([==[${name}]==] [==[${VOREL_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${VOREL_WORKDIR}]==]"
    " LABELS [==[${VOREL_LABELS}]==] TIMEOUT ${timeout}")
  if(VOREL_ENV)
    string(APPEND ${var} " ENVIRONMENT [==[${VOREL_ENV}]==]")
  endif()
  if(VOREL_ENV_MODIFICATION)
    string(APPEND ${var} " ENVIRONMENT_MODIFICATION [==[${VOREL_ENV_MODIFICATION}]==]")
  endif()
  string(APPEND ${var} ")\n")
endmacro()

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
  set(kept "")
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
    list(APPEND kept "${suite}")
  endforeach()
  if(VOREL_BATCH AND NOT VOREL_PER_CASE)
    # Batches: up to VOREL_BATCH suites a process, in listing order, named
    # "<prefix><part>" (with ".<n>" when there are several). A suite whose
    # name ends in "Race" keeps a test of its own, which the ThreadSanitizer
    # preset selects by name.
    set(pending "")
    foreach(suite IN LISTS kept)
      if(suite MATCHES "Race$")
        vorel_suite_test(content "${VOREL_PREFIX}${suite}" "${suite}.*" ${count_${suite}})
      else()
        list(APPEND pending "${suite}")
      endif()
    endforeach()
    list(LENGTH pending left)
    set(n 0)
    while(left GREATER 0)
      set(filter "")
      set(cases 0)
      set(taken 0)
      while(left GREATER 0 AND taken LESS VOREL_BATCH)
        list(POP_FRONT pending suite)
        list(APPEND filter "${suite}.*")
        math(EXPR cases "${cases} + ${count_${suite}}")
        math(EXPR taken "${taken} + 1")
        math(EXPR left "${left} - 1")
      endwhile()
      math(EXPR n "${n} + 1")
      set(name "${VOREL_PREFIX}${VOREL_NAME}")
      if(n GREATER 1 OR left GREATER 0)
        string(APPEND name ".${n}")
      endif()
      list(JOIN filter ":" filter)
      vorel_suite_test(content "${name}" "${filter}" ${cases})
    endwhile()
  else()
    foreach(suite IN LISTS kept)
      if(VOREL_PER_CASE)
        foreach(case IN LISTS cases_${suite})
          vorel_suite_test(content "${VOREL_PREFIX}${suite}.${case}" "${suite}.${case}" 1)
        endforeach()
      else()
        vorel_suite_test(content "${VOREL_PREFIX}${suite}" "${suite}.*" ${count_${suite}})
      endif()
    endforeach()
  endif()
  file(WRITE "${VOREL_OUT}" "${content}")
endfunction()
