# Compiler set-up shared by every target: ccache, warnings, sanitizers, fuzzing.

# ccache caches compiles that use a precompiled header only when told that the
# header's macros and time stamps may be taken as they are. Its depend mode
# takes the headers from the compiler's dependency file (Ninja asks for one)
# instead of running the preprocessor before every compile that misses.
# ccache keeps its own check that no header changed while a compile ran: a
# header edited (or a branch merged) in the middle of a build otherwise left
# an object of the old header in the cache under the new header's name, and
# every later build of that tree linked the stale object.
# The compiler's own memory comes in huge pages where the system offers them
# on request: a compile here touches half a gigabyte or more, each small page
# costs a fault, and the compiles took a fifth of their time in the kernel.
set(launcher "${CMAKE_COMMAND}" -E env "GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  list(APPEND launcher
      "CCACHE_SLOPPINESS=pch_defines,time_macros"
      "CCACHE_DEPEND=1" "${CCACHE_PROGRAM}")
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})

# Build speed. Most of a compile here is code generation for templates that
# every file instantiates again (JSON, GoogleTest, the standard library):
# unity batches instantiate them once per batch, and precompiled headers parse
# them once per target (see vorel_speed_up in VorelTargets.cmake).
option(VOREL_UNITY "Compile our libraries and tests in unity batches" ON)
# The test command builds on 2 processors, where fewer batches lose no
# parallelism: 16 files a batch (the largest library then takes two).
set(VOREL_UNITY_BATCH 16 CACHE STRING "Source files per unity batch")
# Test files are compiled without optimisation, so a batch's cost is mostly
# the GoogleTest, standard-library and Qt templates it instantiates, the same
# in every batch: one batch for most test executables.
set(VOREL_UNITY_TEST_BATCH 64 CACHE STRING "Source files per unity batch of a test executable")
option(VOREL_PCH "Precompile the heavy third-party headers" ON)

# The linker: LLVM's lld where it is installed. Each test executable links Qt
# and our static libraries, and GNU ld took several seconds for each of them.
option(VOREL_LLD "Link with lld when it is installed" ON)
if(VOREL_LLD)
  find_program(VOREL_LLD_PROGRAM NAMES ld.lld ld.lld-14 PATHS /usr/lib/llvm-14/bin)
  if(VOREL_LLD_PROGRAM)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC looks for "ld.lld" in its -B folders: a folder holding only that
      # name, so that a versioned program (ld.lld-14) is found too.
      set(lld_dir "${PROJECT_BINARY_DIR}/lld")
      file(MAKE_DIRECTORY "${lld_dir}")
      file(CREATE_LINK "${VOREL_LLD_PROGRAM}" "${lld_dir}/ld.lld" SYMBOLIC)
      set(lld_flags "-B${lld_dir} -fuse-ld=lld")
    else()
      set(lld_flags "--ld-path=${VOREL_LLD_PROGRAM}")
    endif()
    # The flag variables rather than link options: the peers' folder clears
    # its options, and they should link quickly too.
    foreach(kind EXE SHARED MODULE)
      string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${lld_flags}")
    endforeach()
  endif()
endif()

# Debian's hardening flags (what `dpkg-buildflags` gives a package built with
# hardening=+all), for the release build that the package is made from:
# checked string and memory calls where the size is known (_FORTIFY_SOURCE=2,
# which needs the optimiser), stack canaries in functions with arrays or
# address-taken locals, format strings that are not literals refused, and
# programs that are position-independent with their relocation table made
# read-only before main() (relro with immediate binding: "now").
option(VOREL_HARDEN "Compile and link with Debian's hardening flags" OFF)
if(VOREL_HARDEN)
  foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_FLAGS
           " -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " -Wl,-z,relro,-z,now")
  endforeach()
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -pie")
endif()

# Warnings apply to our own targets only (vorel_warnings is linked privately);
# third-party headers come in as system includes and stay quiet.
add_library(vorel_warnings INTERFACE)
target_compile_options(vorel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough -Wmissing-declarations)
# -Werror with VOREL_WERROR, or on a target whose VOREL_WERROR property is set
# (the loopback peers, which compile alike in both checking builds). A
# precompiled header that does not fit is only slower (the compiler reads the
# headers instead), so it stays a warning.
target_compile_options(vorel_warnings INTERFACE
  "$<$<OR:$<BOOL:${VOREL_WERROR}>,$<BOOL:$<TARGET_PROPERTY:VOREL_WERROR>>>:-Werror;-Wno-error=invalid-pch>")

if(VOREL_SANITIZE)
  # Every undefined-behaviour check but the dynamic-type one (vptr): GCC
  # puts a type-hash lookup at every call of a virtual class's member, which
  # took a sixth of each library's compile here and slowed every test. The
  # address checks catch the objects used after their end that it would
  # also flag; the fuzz build (clang) keeps it on what reads outside input.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Each test suite runs in its own process, and a position-independent test
  # executable spent a fifth of its start applying a million and a half
  # relocations: fixed-address executables have none.
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")
endif()

# ThreadSanitizer (preset tsan): only the threaded tests run under it.
if(VOREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(VOREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOREL_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  # Libraries get coverage instrumentation; only the fuzz executables link
  # the libFuzzer driver (see vorel_add_fuzzer).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
