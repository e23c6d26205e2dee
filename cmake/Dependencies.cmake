# Outside libraries, each behind an imported target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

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

# The benchmark build links Boost.Regex, ICU, OpenSSL and libtomcrypt (with
# GMP, its big-number library) from their static archives: a program then maps
# seven shared libraries fewer and the loader relocates their symbols no more,
# which is most of a short run's start (bench/README.md, script rows). The
# code is the same release of each library. Other builds link the shared
# libraries.
if(BIVANE_BENCH AND NOT BIVANE_SANITIZE AND NOT BIVANE_TSAN)
  set(bivane_static_deps_default ON)
else()
  set(bivane_static_deps_default OFF)
endif()
option(BIVANE_STATIC_DEPS "Link Boost.Regex, ICU, OpenSSL and libtomcrypt statically" ${bivane_static_deps_default})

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
