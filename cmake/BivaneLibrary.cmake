# How a library of the tree is declared: one call in its folder's
# CMakeLists.txt.
#
#   bivane_add_library(<name>
#     [LINK <library or imported target>...]   # what it stands on (PUBLIC)
#     [PCH <header>...])                       # outside headers to precompile
#
# <name> is the folder's name. Every .cpp below the folder, at any depth,
# joins one static library <name>; its include root is the top of the tree,
# so includes read "folder/sub/file.h". The PCH headers (outside libraries
# only, never our own, so that a file of ours that forgets an include still
# fails) are precompiled for the library and, with the test framework's, for
# its test program <name>_tests. With the tests on, every header below the
# folder is also compiled alone, one generated source each, in the object
# library <name>_headers (no precompiled header), which the normal build
# builds and the test "headers_compile_alone" checks.
include_guard(GLOBAL)

function(bivane_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LINK;PCH")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "bivane_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  set_property(TARGET ${name} PROPERTY BIVANE_PCH_HEADERS "${ARG_PCH}")
  if(BIVANE_PCH AND ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  if(BIVANE_TESTS)
    bivane_add_header_check(${name})
  endif()
endfunction()

# One translation unit per header of the library, each including only that
# header, written where the build keeps generated files (rewritten only when
# its text changes, so ccache and ninja see no change).
function(bivane_add_header_check name)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT headers)
    return()
  endif()
  set(units)
  foreach(header ${headers})
    string(REGEX REPLACE "\\.h$" ".cpp" unit ${header})
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/headers_alone/${unit})
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
    list(APPEND units ${unit})
  endforeach()
  add_library(${name}_headers OBJECT ${units})
  # The library's include root, definitions and outside headers, nothing else.
  target_link_libraries(${name}_headers PRIVATE ${name})
  # Nothing is generated from a lone header worth optimising or debugging.
  target_compile_options(${name}_headers PRIVATE -O0 -g0)
  set_property(GLOBAL APPEND PROPERTY BIVANE_HEADER_CHECKS ${name}_headers)
endfunction()

# The precompiled headers of a target of ours that uses the library: its
# outside headers followed by the extra ones given (the test framework's,
# the benchmark library's).
function(bivane_precompile_for target library)
  if(NOT BIVANE_PCH)
    return()
  endif()
  get_target_property(headers ${library} BIVANE_PCH_HEADERS)
  if(NOT headers)
    set(headers)
  endif()
  list(APPEND headers ${ARGN})
  if(headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()
