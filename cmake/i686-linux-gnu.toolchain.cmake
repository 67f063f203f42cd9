# 32-bit x86 build on a 64-bit Debian machine: the host compiler with -m32 (g++-multilib) and the
# libraries of Debian's i386 multiarch packages (libsqlite3-dev:i386, libgtest-dev:i386, ...).
#
# The build runs its own executables (tests, the database builder), so it is not a cross build for
# CMake: the system stays the host's, only the word size and the library directory change.  The
# 64-bit library directories are ignored, so that a package missing in its i386 form fails at
# configure time instead of linking the 64-bit one.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH
  /usr/lib/x86_64-linux-gnu
  /usr/lib/x86_64-linux-gnu/cmake
  /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
