# Outside libraries, each behind an imported target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# The benchmark build links Boost.Regex, ICU, OpenSSL and libtomcrypt (with
# GMP, its big-number library) from their static archives: a program then maps
# seven shared libraries fewer and the loader relocates their symbols no more,
# which is most of a short run's start (bench/NOTES.md, script rows). The
# code is the same release of each library. Other builds link the shared
# libraries. The script benchmark's tree over a static wxBase
# (BIVANE_WXBASE_PREFIX, below) links wxBase and the C++ library statically
# as well.
if(BIVANE_BENCH AND NOT BIVANE_SANITIZE AND NOT BIVANE_TSAN)
  set(bivane_static_deps_default ON)
else()
  set(bivane_static_deps_default OFF)
endif()
option(BIVANE_STATIC_DEPS "Link Boost.Regex, ICU, OpenSSL and libtomcrypt statically" ${bivane_static_deps_default})

# The foundation links wxBase only, so that console programs can share it.
#
# BIVANE_WXBASE_PREFIX names the install of a static wxBase made by
# bench/script/build_static_wxbase.sh (the same wxWidgets release and Debian
# patches as the shared libraries, no GUI). A tree configured with it is the
# script benchmark's tree over that wxBase: the top CMakeLists.txt then
# configures only the libraries up to the interpreter, the text extractor
# (cligraspel) and, for the source-control listing's benchmark, the XML
# library and the headless virtual file system with its source-control
# driver, and no GUI library (which would load the shared wxBase beside the
# static one). Its programs
# link PCRE2 and zlib from their archives and the C++ library and libgcc
# statically too: the shared wxBase and libstdc++ were most of a short run's
# start (the loader's relocations and their pages; bench/NOTES.md, script
# rows), and the runner's own code is then the only C++ code mapped.
set(BIVANE_WXBASE_PREFIX "" CACHE PATH
    "Install of a static wxBase (bench/script/build_static_wxbase.sh) for the script benchmark's tree")
if(BIVANE_WXBASE_PREFIX)
  if(NOT BIVANE_BENCH OR BIVANE_TESTS OR NOT BIVANE_STATIC_DEPS)
    message(FATAL_ERROR "BIVANE_WXBASE_PREFIX makes the script benchmark's tree: configure it with "
                        "-DBIVANE_BENCH=ON -DBIVANE_TESTS=OFF and without sanitizers")
  endif()
  set(bivane_wx_config ${BIVANE_WXBASE_PREFIX}/bin/wx-config)
  if(NOT EXISTS ${bivane_wx_config})
    message(FATAL_ERROR "${bivane_wx_config} does not exist: run bench/script/build_static_wxbase.sh "
                        "${BIVANE_WXBASE_PREFIX}")
  endif()
  foreach(what cxxflags libs)
    execute_process(COMMAND ${bivane_wx_config} --static=yes --unicode=yes --${what} base
                    OUTPUT_VARIABLE bivane_wx_${what} RESULT_VARIABLE bivane_wx_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT bivane_wx_status EQUAL 0 OR NOT bivane_wx_${what})
      message(FATAL_ERROR "${bivane_wx_config} --static=yes --${what} base failed")
    endif()
    separate_arguments(bivane_wx_${what} UNIX_COMMAND "${bivane_wx_${what}}")
  endforeach()
  add_library(bivane_wxbase INTERFACE)
  foreach(flag ${bivane_wx_cxxflags})
    if(flag MATCHES "^-I(.+)$")
      target_include_directories(bivane_wxbase SYSTEM INTERFACE ${CMAKE_MATCH_1})
    elseif(flag MATCHES "^-D(.+)$")
      target_compile_definitions(bivane_wxbase INTERFACE ${CMAKE_MATCH_1})
    else()
      target_compile_options(bivane_wxbase INTERFACE ${flag})
    endif()
  endforeach()
  # A wxBase install has no GUI headers; the windowless libraries use a few
  # of the toolkit's plain types (wxPoint, wxRect, wxSize), declared in
  # headers of the same release: the system's, searched after wxBase's own.
  find_path(BIVANE_WX_GUI_HEADERS wx/gdicmn.h PATHS /usr/include/wx-3.2 NO_DEFAULT_PATH REQUIRED)
  target_include_directories(bivane_wxbase SYSTEM AFTER INTERFACE ${BIVANE_WX_GUI_HEADERS})
  # wx-config names wxBase's archive by its path and the libraries it needs
  # by -lNAME: each of those by the path of its archive, except the C
  # library's parts, which stay shared.
  set(bivane_wx_dirs)
  foreach(flag ${bivane_wx_libs})
    if(flag MATCHES "^-L(.+)$")
      list(APPEND bivane_wx_dirs ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(flag ${bivane_wx_libs})
    if(flag MATCHES "^-L")
      continue()
    elseif(flag MATCHES "^-l(pthread|m|dl|rt)$")
      target_link_libraries(bivane_wxbase INTERFACE ${flag})
    elseif(flag MATCHES "^-l(.+)$")
      string(MAKE_C_IDENTIFIER ${CMAKE_MATCH_1} variable)
      find_library(BIVANE_WX_${variable}_ARCHIVE NAMES lib${CMAKE_MATCH_1}.a HINTS ${bivane_wx_dirs} REQUIRED)
      target_link_libraries(bivane_wxbase INTERFACE ${BIVANE_WX_${variable}_ARCHIVE})
    elseif(flag MATCHES "\\.a$")
      target_link_libraries(bivane_wxbase INTERFACE ${flag})
    else()
      target_link_options(bivane_wxbase INTERFACE ${flag})
    endif()
  endforeach()
  target_link_libraries(bivane_wxbase INTERFACE Threads::Threads)
  # A program that loads the shared C++ library anyway (through a library it
  # links) keeps the shared libgcc_s: its BIVANE_SHARED_LIBGCC property.
  target_link_options(bivane_wxbase INTERFACE -static-libstdc++
                      $<$<NOT:$<BOOL:$<TARGET_PROPERTY:BIVANE_SHARED_LIBGCC>>>:-static-libgcc>)
  # The kernel maps up to 64 KB of a program's file around each page it
  # faults in, so the code a start runs counts in its resident memory with
  # all its neighbours: every function and datum of this tree (and of the
  # static wxBase, built so) goes into a section of its own, and lld drops
  # those nothing reaches and puts the functions the programs run first, in
  # the order of BIVANE_SYMBOL_ORDER_FILE, which bench/script/order_startup.sh
  # writes from a count of a run (empty at first: no order).
  find_program(BIVANE_LLD NAMES ld.lld)
  if(NOT BIVANE_LLD)
    message(FATAL_ERROR "BIVANE_WXBASE_PREFIX links with lld, which is not installed (apt-get install lld)")
  endif()
  add_compile_options(-ffunction-sections -fdata-sections)
  set(BIVANE_SYMBOL_ORDER_FILE ${CMAKE_BINARY_DIR}/symbol_order.txt CACHE FILEPATH
      "Functions the script benchmark's programs run, in link order (bench/script/order_startup.sh)")
  if(NOT EXISTS ${BIVANE_SYMBOL_ORDER_FILE})
    file(TOUCH ${BIVANE_SYMBOL_ORDER_FILE})
  endif()
  # A program whose runs are counted on their own names its own order in
  # its BIVANE_SYMBOL_ORDER property: then only the functions it runs come
  # first, not those the other programs run that it merely links.
  set(bivane_order "$<TARGET_PROPERTY:BIVANE_SYMBOL_ORDER>")
  set(bivane_order "$<IF:$<BOOL:${bivane_order}>,${bivane_order},${BIVANE_SYMBOL_ORDER_FILE}>")
  target_link_options(bivane_wxbase INTERFACE -fuse-ld=lld -Wl,--gc-sections
                      -Wl,--symbol-ordering-file=${bivane_order} -Wl,--no-warn-symbol-ordering)
  set_property(TARGET bivane_wxbase APPEND PROPERTY INTERFACE_LINK_DEPENDS ${bivane_order})
  # A program that links a start-up order of its own, from its runs alone
  # (bench/script/order_startup.sh writes symbol_order_<target>.txt).
  function(bivane_own_symbol_order target)
    set(order ${CMAKE_BINARY_DIR}/symbol_order_${target}.txt)
    if(NOT EXISTS ${order})
      file(TOUCH ${order})
    endif()
    set_target_properties(${target} PROPERTIES BIVANE_SYMBOL_ORDER ${order})
  endfunction()
else()
  # The foundation links wxBase only, so that console programs can share it.
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS base)
  add_library(bivane_wxbase INTERFACE)
  target_include_directories(bivane_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(bivane_wxbase INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(bivane_wxbase INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(bivane_wxbase INTERFACE ${wxWidgets_LIBRARIES})

  # The GUI libraries (vfs/gui, and gui/ later) link wxCore as well. Code built
  # against it sees wxUSE_GUI as wx/defs.h sets it: a -DwxUSE_GUI=0 that reaches a
  # target is undone by -U (compile options come after the definitions on the
  # command line). CMake asks wx-config for its flags without the library list,
  # so the wxBase flags carry no wxUSE_GUI=0 today: a target that must be built
  # without the GUI toolkit's declarations defines it itself (app_batch).
  find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
  add_library(bivane_wxcore INTERFACE)
  target_include_directories(bivane_wxcore SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
  list(FILTER wxWidgets_DEFINITIONS EXCLUDE REGEX "^wxUSE_GUI=")
  target_compile_definitions(bivane_wxcore INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(bivane_wxcore INTERFACE ${wxWidgets_CXX_FLAGS} -UwxUSE_GUI)
  target_link_libraries(bivane_wxcore INTERFACE ${wxWidgets_LIBRARIES} bivane_wxbase)
endif()

if(BIVANE_STATIC_DEPS)
  set(Boost_USE_STATIC_LIBS ON)
endif()
find_package(Boost REQUIRED COMPONENTS regex)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
# An imported library target pointed at the static archive of that name
# (the cache variable BIVANE_<variable>_ARCHIVE holds where it was found).
function(bivane_use_archive target variable archive)
  find_library(BIVANE_${variable}_ARCHIVE NAMES ${archive} REQUIRED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${BIVANE_${variable}_ARCHIVE}"
    IMPORTED_LOCATION_RELEASE "${BIVANE_${variable}_ARCHIVE}"
    IMPORTED_LOCATION_DEBUG "${BIVANE_${variable}_ARCHIVE}")
endfunction()
if(BIVANE_STATIC_DEPS)
  foreach(part uc i18n data)
    bivane_use_archive(ICU::${part} ICU_${part} libicu${part}.a)
  endforeach()
  # Archives resolve in link order: i18n needs uc, uc needs its data.
  set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data Threads::Threads)
endif()
find_package(OpenSSL REQUIRED)
if(BIVANE_STATIC_DEPS)
  # libssl and libcrypto as well: of the relocations the loader made at a
  # short run's start, over half were theirs.
  bivane_use_archive(OpenSSL::SSL OPENSSL_SSL libssl.a)
  bivane_use_archive(OpenSSL::Crypto OPENSSL_Crypto libcrypto.a)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS} Threads::Threads)
endif()
pkg_check_modules(TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
if(BIVANE_STATIC_DEPS)
  find_library(BIVANE_TOMCRYPT_ARCHIVE NAMES libtomcrypt.a REQUIRED)
  find_library(BIVANE_GMP_ARCHIVE NAMES libgmp.a REQUIRED)
  set_target_properties(PkgConfig::TOMCRYPT PROPERTIES
    INTERFACE_LINK_LIBRARIES "${BIVANE_TOMCRYPT_ARCHIVE};${BIVANE_GMP_ARCHIVE}"
    INTERFACE_LINK_DIRECTORIES "")
endif()
if(BIVANE_WXBASE_PREFIX)
  # The image codecs as archives as well: linked shared, each start mapped
  # and relocated their eleven libraries and the shared C++ library that
  # libtiff's Lerc brings (a third of the loader's work at a quiet run's
  # start, and 2 MB resident) for runs that read no image. The archives'
  # own dependencies follow each in link order.
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(GIF REQUIRED)
  find_package(TIFF REQUIRED)
  foreach(codec ZLIB::ZLIB PNG::PNG JPEG::JPEG GIF::GIF TIFF::TIFF)
    set_target_properties(${codec} PROPERTIES IMPORTED_CONFIGURATIONS "")
  endforeach()
  bivane_use_archive(ZLIB::ZLIB ZLIB libz.a)
  bivane_use_archive(PNG::PNG PNG libpng16.a)
  bivane_use_archive(JPEG::JPEG JPEG libjpeg.a)
  bivane_use_archive(GIF::GIF GIF libgif.a)
  bivane_use_archive(TIFF::TIFF TIFF libtiff.a)
  foreach(part WEBP webp ZSTD zstd LZMA lzma LERC Lerc JBIG jbig DEFLATE deflate)
    if(part MATCHES "^[A-Z]+$")
      set(variable ${part})
    else()
      find_library(BIVANE_${variable}_ARCHIVE NAMES lib${part}.a REQUIRED)
      list(APPEND bivane_tiff_parts ${BIVANE_${variable}_ARCHIVE})
    endif()
  endforeach()
  set_target_properties(TIFF::TIFF PROPERTIES INTERFACE_LINK_LIBRARIES
                        "${bivane_tiff_parts};JPEG::JPEG;ZLIB::ZLIB;m")
  set_target_properties(PNG::PNG PROPERTIES INTERFACE_LINK_LIBRARIES "ZLIB::ZLIB;m")
endif()
