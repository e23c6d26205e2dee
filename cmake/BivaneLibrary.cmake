# How a library of the tree is declared: one call in its folder's
# CMakeLists.txt.
#
#   bivane_add_library(<name>
#     [LINK <library or imported target>...]   # what it stands on (PUBLIC)
#     [PCH <header>...]                        # outside headers to precompile
#     [GUI])                                   # needs a display (wxCore)
#
# <name> is the folder's name (a library in a sub-folder of another, such as
# vfs/gui, is named after both: vfs_gui). Every .cpp below the folder, at any
# depth, joins one static library <name>, except those of a sub-folder with a
# CMakeLists.txt of its own (a library of its own, added by the folder's
# CMakeLists.txt with add_subdirectory); its include root is the top of the tree,
# so includes read "folder/sub/file.h". The PCH headers (outside libraries
# only, never our own, so that a file of ours that forgets an include still
# fails) are precompiled (or, without BIVANE_PCH, included ahead of every
# source) for the library and, with the test framework's, for its test
# program <name>_tests. With the tests on, every header below the
# folder is also compiled alone, one generated source each, in the object
# library <name>_headers (no precompiled header), which the normal build
# builds and the test "headers_compile_alone" checks. A GUI library's test
# program runs under xvfb-run (tests/CMakeLists.txt). Every library's name is
# appended to the global property BIVANE_LIBRARIES.
include_guard(GLOBAL)

# The files matching the pattern below the current folder, less those below
# a sub-folder that has a CMakeLists.txt of its own.
function(bivane_own_files out pattern)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARGN} ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  file(GLOB_RECURSE sub_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${sub_lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    file(RELATIVE_PATH sub_rel ${PROJECT_SOURCE_DIR} ${sub})
    set(kept)
    foreach(f ${files})
      string(FIND "${f}/" "${sub}/" at_abs)
      string(FIND "${f}" "${sub_rel}/" at_rel)
      if(NOT at_abs EQUAL 0 AND NOT at_rel EQUAL 0)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(files ${kept})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(bivane_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "GUI" "" "LINK;PCH")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "bivane_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  bivane_own_files(sources *.cpp)
  add_library(${name} STATIC ${sources})
  set_property(GLOBAL APPEND PROPERTY BIVANE_LIBRARIES ${name})
  set_property(TARGET ${name} PROPERTY BIVANE_GUI ${ARG_GUI})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_LINK)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  endif()
  set_property(TARGET ${name} PROPERTY BIVANE_PCH_HEADERS "${ARG_PCH}")
  bivane_outside_headers(${name} ${ARG_PCH})
  if(BIVANE_TESTS)
    bivane_add_header_check(${name})
  endif()
endfunction()

# One translation unit per header of the library, each including only that
# header, written where the build keeps generated files (rewritten only when
# its text changes, so ccache and ninja see no change).
function(bivane_add_header_check name)
  bivane_own_files(headers *.h RELATIVE ${PROJECT_SOURCE_DIR})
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

# The outside headers of a target of ours that uses the library: the
# library's followed by the extra ones given (the test framework's, the
# benchmark library's).
function(bivane_precompile_for target library)
  get_target_property(headers ${library} BIVANE_PCH_HEADERS)
  if(NOT headers)
    set(headers)
  endif()
  list(APPEND headers ${ARGN})
  bivane_outside_headers(${target} ${headers})
endfunction()

# The outside headers every source of a target sees before its own text:
# precompiled with BIVANE_PCH, otherwise included ahead of each source from
# a generated header, so that a source sees the same declarations either way
# (a file that leans on them builds in both).
function(bivane_outside_headers target)
  if(NOT ARGN)
    return()
  endif()
  if(BIVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    return()
  endif()
  set(text "// Generated: the outside headers of ${target}.\n#ifdef __cplusplus\n")
  foreach(header ${ARGN})
    string(APPEND text "#include ${header}\n")
  endforeach()
  string(APPEND text "#endif\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/outside_headers.h)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
  target_compile_options(${target} PRIVATE "SHELL:-include ${file}")
endfunction()
