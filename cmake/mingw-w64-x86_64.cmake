# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, so that std::thread and std::mutex exist).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTRIS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRIS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRIS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRIS_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRIS_MINGW_TRIPLE})
# Programs from the build machine, libraries and headers only from the target
# (and from the prefixes given in CMAKE_PREFIX_PATH, such as Qt for Windows).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt for Windows (scripts/build-qt-windows.sh) is one more root to look in.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTRIS_WINDOWS_QT)
if(VELTRIS_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELTRIS_WINDOWS_QT})
endif()
