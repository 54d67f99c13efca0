# Cross-compiling the Windows programs on Linux with Debian's mingw-w64
# (posix threads): cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64-x86_64.cmake
# The programs and tests run under wine (see CMakeLists.txt), so ctest works
# in that tree as in the Linux one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One static executable: no runtime DLL has to travel beside the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
