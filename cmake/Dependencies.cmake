# System libraries, all from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
find_package(SQLite3 REQUIRED)
# Code pages of VBA module source.
find_package(ICU REQUIRED COMPONENTS uc)
if(MORVEK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

# BLAKE3: the reference C implementation ships as sources inside the Debian
# package of the Rust crate. It is compiled from there, never copied here.
file(GLOB MORVEK_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT MORVEK_BLAKE3_DIRS)
list(POP_BACK MORVEK_BLAKE3_DIRS MORVEK_BLAKE3_DIR)
if(NOT MORVEK_BLAKE3_DIR OR NOT EXISTS ${MORVEK_BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 sources not found: run scripts/setup (package librust-blake3-dev)")
endif()
add_library(morvek_blake3 STATIC
  ${MORVEK_BLAKE3_DIR}/blake3.c
  ${MORVEK_BLAKE3_DIR}/blake3_dispatch.c
  ${MORVEK_BLAKE3_DIR}/blake3_portable.c
  ${MORVEK_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${MORVEK_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${MORVEK_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${MORVEK_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(morvek_blake3 SYSTEM PUBLIC ${MORVEK_BLAKE3_DIR})
set_target_properties(morvek_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Standalone asio (header-only, no Boost) for the async runtime and the IPC
# server. Every target that includes it links this, which sets
# ASIO_STANDALONE. clang 14 (the fuzzing build) builds coroutines against
# libstdc++, but asio 1.22 only looks for them in libc++, so clang is told
# they are there; and its function-type sanitizer cannot compile coroutine
# code ("Cannot represent a difference across sections"), so that one check
# is left out where coroutines are compiled.
find_path(MORVEK_ASIO_INCLUDE_DIR asio.hpp)
if(NOT MORVEK_ASIO_INCLUDE_DIR)
  message(FATAL_ERROR "asio not found: run scripts/setup (package libasio-dev)")
endif()
if(NOT TARGET morvek_asio)
  add_library(morvek_asio INTERFACE)
  # asio picks aligned_alloc or operator new by a macro of the C++ library
  # that exists only once some standard header was included, so source files
  # that include asio first would allocate one way and free the other: every
  # file uses operator new instead. Under clang asio looks for co_await only
  # in libc++'s <experimental/coroutine>; libstdc++'s <coroutine> has it too.
  target_compile_definitions(morvek_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
    ASIO_DISABLE_STD_ALIGNED_ALLOC
    $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1>)
  # GCC 12 takes the promise's own operator new and delete of asio's
  # coroutine frames for a mismatched pair at some optimisation levels.
  # clang 14 cannot emit the function-type check of -fsanitize=function for
  # the parts a coroutine is split into; the rest of UBSan stays on.
  target_compile_options(morvek_asio INTERFACE
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
  target_link_libraries(morvek_asio INTERFACE Threads::Threads)
endif()
# The desktop shell: GTK 3 and WebKitGTK (headers taken as system headers, so
# their warnings do not count against ours), and the Brotli decoder for the
# embedded page. Node runs the build step that compresses the page: the
# project's own (.tools/node) when scripts/setup installed one because the
# system's is too old, else the system's.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
# What a module loaded into WebKit's web process builds against.
pkg_check_modules(WEBKIT_WEB_PROCESS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
find_program(MORVEK_NODE node HINTS ${PROJECT_SOURCE_DIR}/.tools/node/node_modules/.bin REQUIRED)
