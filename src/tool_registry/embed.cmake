# Turns the tools document into a C++ source at build time, so the program
# never reads it from disk. Run with -DINPUT=... -DOUTPUT=...
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from resources/tools.json; edit that file instead.\n"
"#include <string_view>\n"
"namespace duzoza::registry {\n"
"namespace {\n"
"constexpr char k_document[] = {${bytes} '\\0'};\n"
"}\n"
"std::string_view embedded_document() { return {k_document, ${byte_count}}; }\n"
"}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
