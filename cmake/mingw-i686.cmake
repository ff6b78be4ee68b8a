# Cross-build for 32-bit Windows with mingw-w64 (posix threads model, so that
# std::thread and std::mutex work). Dependencies come from the cache folder
# that scripts/setup fills (VMOX_DEPS, default /var/cache/vmox/mingw-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)

if(NOT VMOX_DEPS)
  if(DEFINED ENV{VMOX_DEPS})
    set(VMOX_DEPS $ENV{VMOX_DEPS})
  else()
    set(VMOX_DEPS /var/cache/vmox/mingw-i686)
  endif()
endif()
set(VMOX_DEPS ${VMOX_DEPS} CACHE PATH "Prefix of the cross-built Windows dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${VMOX_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine through this wrapper (throw-away prefix, no debug noise).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
