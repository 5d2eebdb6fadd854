# Script mode (cmake -P): writes a C++ source that carries text files as byte
# arrays, so the program ships the very bytes of the files it was built from.
#
#   -DOUTPUT=<file.cpp>      the source to write
#   -DHEADER=<include path>  the header that declares the lookup function
#   -DNAMESPACE=<ns>         the namespace of the lookup function
#   -DFUNCTION=<name>        std::string_view <name>(std::string_view id)
#   -DINPUT_DIR=<folder>     where the files are
#   -DIDS=<a,b,c>            ids; the file of id x is <folder>/x.<extension>
#   -DEXTENSION=<ext>        the files' extension, md unless set
#
# Byte arrays rather than raw string literals: no delimiter can clash with
# the text, and every byte (a carriage return, a NUL) survives as it is.

foreach(var OUTPUT HEADER NAMESPACE FUNCTION INPUT_DIR IDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedTexts: ${var} is not set")
  endif()
endforeach()

if(NOT DEFINED EXTENSION)
  set(EXTENSION md)
endif()

string(REPLACE "," ";" ids "${IDS}")
set(arrays "")
set(lookups "")
foreach(id IN LISTS ids)
  set(file "${INPUT_DIR}/${id}.${EXTENSION}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "EmbedTexts: ${file} does not exist")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  string(MAKE_C_IDENTIFIER "${id}" symbol)
  # A final 0 keeps the array non-empty when the file is.
  string(APPEND arrays "const unsigned char k_${symbol}[] = {\n    ${bytes}0x00};\n")
  string(APPEND lookups
    "  if (id == \"${id}\") return std::string_view(reinterpret_cast<const char*>(k_${symbol}), ${size});\n")
endforeach()

set(content "// Generated at build time from ${INPUT_DIR}; edit those files, not this one.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

${arrays}
}  // namespace

std::string_view ${FUNCTION}(std::string_view id) {
${lookups}  return {};
}

}  // namespace ${NAMESPACE}
")

# Rewritten only when it changes, so an unchanged text rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
