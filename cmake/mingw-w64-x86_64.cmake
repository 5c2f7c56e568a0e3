# Cross-builds the Windows executable with the MinGW-w64 compilers of Debian's
# g++-mingw-w64-x86-64, e.g.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(idx2bmp_mingw_prefix x86_64-w64-mingw32)
# The posix threading flavour: the conversion encodes on a second std::thread,
# which the win32 flavour of GCC 12 does not provide.
find_program(CMAKE_CXX_COMPILER NAMES ${idx2bmp_mingw_prefix}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${idx2bmp_mingw_prefix}-gcc-posix)
find_program(CMAKE_RC_COMPILER NAMES ${idx2bmp_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${idx2bmp_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ and GCC run-times linked in, so the .exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
