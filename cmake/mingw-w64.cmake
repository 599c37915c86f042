# Cross build for Windows x64 with Debian's MinGW-w64 toolchain. The posix-thread variant is the one
# whose libstdc++ has std::thread, std::jthread and std::mutex; everything is linked statically so
# that the .exe needs no DLL beyond the system's own. Tests run under Wine through the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${CORVANE_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${CORVANE_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${CORVANE_MINGW_TRIPLE}-windres REQUIRED)

# The cross-built libraries (scripts/build-windows-deps.sh). try_compile re-reads this file in a
# fresh scope, hence the environment fallback and the platform-variable list.
if(NOT CORVANE_WIN_DEPS)
  if(DEFINED ENV{CORVANE_WIN_DEPS} AND NOT "$ENV{CORVANE_WIN_DEPS}" STREQUAL "")
    set(CORVANE_WIN_DEPS "$ENV{CORVANE_WIN_DEPS}")
  else()
    set(CORVANE_WIN_DEPS /opt/corvane-win-deps)
  endif()
endif()
set(CORVANE_WIN_DEPS "${CORVANE_WIN_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_MINGW_TRIPLE} ${CORVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc_s, libstdc++ or libwinpthread DLLs next to the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Each build directory gets its own Wine prefix, so that registry and service changes made by one
# developer's tests never show up in another's run.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
