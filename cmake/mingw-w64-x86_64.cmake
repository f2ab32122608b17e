# Cross-compiles for 64-bit Windows with MinGW-w64 (posix threads) against the
# Qt, OpenSSL and libcurl that scripts/windows-toolchain builds:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTELVIR_WIN_PREFIX=$HOME/.cache/telvir-windows-toolchain/prefix
#
# TELVIR_WIN_PREFIX may also come from the environment; without it the
# prefix of the cache scripts/windows-toolchain uses by default is taken
# ($TELVIR_WIN_TOOLCHAIN, else ${XDG_CACHE_HOME:-$HOME/.cache}/telvir-windows-toolchain).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_telvir_triple x86_64-w64-mingw32)
# The posix variants: the program uses std::thread and friends.
set(CMAKE_C_COMPILER ${_telvir_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_telvir_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_telvir_triple}-windres)

if(NOT TELVIR_WIN_PREFIX)
  if(DEFINED ENV{TELVIR_WIN_PREFIX})
    set(TELVIR_WIN_PREFIX "$ENV{TELVIR_WIN_PREFIX}")
  elseif(DEFINED ENV{TELVIR_WIN_TOOLCHAIN})
    set(TELVIR_WIN_PREFIX "$ENV{TELVIR_WIN_TOOLCHAIN}/prefix")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(TELVIR_WIN_PREFIX "$ENV{XDG_CACHE_HOME}/telvir-windows-toolchain/prefix")
  else()
    set(TELVIR_WIN_PREFIX "$ENV{HOME}/.cache/telvir-windows-toolchain/prefix")
  endif()
endif()
if(NOT EXISTS "${TELVIR_WIN_PREFIX}/qt/lib/cmake/Qt5")
  message(WARNING "No cross Qt in ${TELVIR_WIN_PREFIX}; run scripts/windows-toolchain "
                  "or pass -DTELVIR_WIN_PREFIX=<cache>/prefix")
endif()
set(TELVIR_WIN_PREFIX "${TELVIR_WIN_PREFIX}" CACHE PATH
    "Install prefix of scripts/windows-toolchain's cache")
# try_compile() projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TELVIR_WIN_PREFIX)

# Libraries, headers and CMake packages come from the cache and the MinGW
# sysroot only, never from the Linux host; programs (moc, uic, rcc are
# imported by Qt5's own config files from prefix/qt/bin) from the host.
set(CMAKE_FIND_ROOT_PATH
    "${TELVIR_WIN_PREFIX}" "${TELVIR_WIN_PREFIX}/qt" /usr/${_telvir_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

