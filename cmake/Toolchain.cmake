# Compiler launcher, warnings and sanitizers shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The base directory makes cached objects reusable from any clone of the tree.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wunused-parameter -Wno-missing-field-initializers)
# The CI test build (scripts/test) turns every warning into an error. CI
# builds with GCC; the clang builds (fuzzing) are kept free of warnings as
# well, but a clang-only warning does not stop them.
option(BIVANE_WERROR "Treat compiler warnings as errors (GCC)" OFF)
if(BIVANE_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Werror)
endif()

if(BIVANE_SANITIZE AND BIVANE_TSAN)
  message(FATAL_ERROR "BIVANE_SANITIZE and BIVANE_TSAN cannot be combined")
endif()
# The sanitized builds are the test builds: the asserts on what callers must
# keep stay active in them, whatever the build type says.
if(BIVANE_SANITIZE OR BIVANE_TSAN)
  add_compile_options(-UNDEBUG)
endif()
if(BIVANE_SANITIZE)
  # The sanitized test build is compiled for compile time: -Og keeps most of
  # -O1's speed at run time at a third of -O2's compile time, -g1 the line
  # tables that sanitizer reports and stack traces need (measured in
  # bench/NOTES.md, Build). The plain builds keep the build type's levels.
  add_compile_options(-Og -g1)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BIVANE_TSAN)
  # -O1, the least the sanitizer is meant to run at, for compile time (CI
  # builds a tree of its own for it), and the line tables alone (-g1), which
  # its reports need.
  add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
