# Third-party libraries as imported targets, so that the rest of the build
# names them the same way on both platforms:
#   vmox::curl  vmox::zlib  vmox::minizip  vmox::deflate (libdeflate)
#   vmox::platform  what the OS port needs (system DLLs on Windows; GLib, GIO, X11 on Linux)
#   vmox::toolkit   what the window and the page need (GTK3 + WebKitGTK on Linux)
#   GTest::gtest  GTest::gtest_main  GTest::gmock

if(WIN32)
  # Static libraries cross-built by scripts/setup into VMOX_DEPS.
  set(_deps ${VMOX_DEPS})
  if(NOT EXISTS ${_deps}/lib/libcurl.a)
    message(FATAL_ERROR "No cross-built dependencies in ${_deps}: run scripts/setup first")
  endif()
  if(NOT EXISTS ${_deps}/lib/libdeflate.a)
    message(FATAL_ERROR "No libdeflate in ${_deps} (a cache from before it was added): run scripts/setup again")
  endif()

  # System DLLs outside the few that load at start come delay-loaded.
  include(${CMAKE_CURRENT_LIST_DIR}/DelayImports.cmake)
  vmox_delay_import_libraries(_curl_dlls crypt32 bcrypt secur32 wldap32 iphlpapi)
  vmox_delay_import_libraries(_platform_dlls
    gdiplus ole32 oleaut32 comctl32 shell32 shlwapi urlmon wininet dbghelp version user32 gdi32)

  add_library(vmox::zlib STATIC IMPORTED)
  set_target_properties(vmox::zlib PROPERTIES
    IMPORTED_LOCATION ${_deps}/lib/libz.a
    INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)

  add_library(vmox::curl STATIC IMPORTED)
  set_target_properties(vmox::curl PROPERTIES
    IMPORTED_LOCATION ${_deps}/lib/libcurl.a
    INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "vmox::zlib;ws2_32;${_curl_dlls};advapi32")

  add_library(vmox::minizip STATIC IMPORTED)
  set_target_properties(vmox::minizip PROPERTIES
    IMPORTED_LOCATION ${_deps}/lib/libminizip.a
    INTERFACE_INCLUDE_DIRECTORIES "${_deps}/include/minizip;${_deps}/include"
    INTERFACE_LINK_LIBRARIES vmox::zlib)

  add_library(vmox::deflate STATIC IMPORTED)
  set_target_properties(vmox::deflate PROPERTIES
    IMPORTED_LOCATION ${_deps}/lib/libdeflate.a
    INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)

  add_library(vmox::toolkit INTERFACE IMPORTED)
  add_library(vmox::platform INTERFACE IMPORTED)
  set_target_properties(vmox::platform PROPERTIES
    INTERFACE_LINK_LIBRARIES "${_platform_dlls};uuid;wbemuuid;advapi32")

  if(VMOX_BUILD_TESTS)
    foreach(_lib gtest gtest_main gmock)
      add_library(GTest::${_lib} STATIC IMPORTED)
      set_target_properties(GTest::${_lib} PROPERTIES
        IMPORTED_LOCATION ${_deps}/lib/lib${_lib}.a
        INTERFACE_INCLUDE_DIRECTORIES ${_deps}/include)
    endforeach()
    set_property(TARGET GTest::gtest_main PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
    set_property(TARGET GTest::gmock PROPERTY INTERFACE_LINK_LIBRARIES GTest::gtest)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VMOX_CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(VMOX_ZLIB REQUIRED IMPORTED_TARGET zlib)
  pkg_check_modules(VMOX_MINIZIP REQUIRED IMPORTED_TARGET minizip)
  pkg_check_modules(VMOX_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  pkg_check_modules(VMOX_PLATFORM REQUIRED IMPORTED_TARGET gio-2.0 glib-2.0 x11 xcb)
  if(NOT VMOX_BUILD_FUZZ)
    pkg_check_modules(VMOX_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  endif()

  add_library(vmox::curl ALIAS PkgConfig::VMOX_CURL)
  add_library(vmox::zlib ALIAS PkgConfig::VMOX_ZLIB)
  add_library(vmox::minizip ALIAS PkgConfig::VMOX_MINIZIP)
  add_library(vmox::deflate ALIAS PkgConfig::VMOX_DEFLATE)
  add_library(vmox::platform ALIAS PkgConfig::VMOX_PLATFORM)
  if(NOT VMOX_BUILD_FUZZ)
    add_library(vmox::toolkit ALIAS PkgConfig::VMOX_GTK)
  endif()

  if(VMOX_BUILD_TESTS AND NOT VMOX_BUILD_FUZZ)
    find_package(GTest REQUIRED)
  endif()
endif()
