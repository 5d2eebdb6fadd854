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
