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

find_package(Boost REQUIRED COMPONENTS regex)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(OpenSSL REQUIRED)
pkg_check_modules(TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
