# Turns a PEM bundle into a C++ source that holds its bytes, so the program
# trusts the roots it was built with and nothing it finds at run time.
# Usage: cmake -DINPUT=<bundle.pem> -DOUTPUT=<file.cpp> -P embed_ca_bundle.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# A line break after every 32 bytes keeps the generated file readable.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include <string_view>

#include \"http/client.hpp\"

namespace duzoza::http {
namespace {
const unsigned char ca_bundle_bytes[] = {
${bytes}
0x00};
} // namespace

std::string_view embedded_ca_bundle() {
    return {reinterpret_cast<const char*>(ca_bundle_bytes), sizeof ca_bundle_bytes - 1};
}

} // namespace duzoza::http
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
