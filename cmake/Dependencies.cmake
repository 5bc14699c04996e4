# Every outside library, found once for the whole tree. All are Debian
# packages (scripts/setup.sh installs them); a missing one stops the
# configuration here rather than leaving a module out.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(DUZOZA_SODIUM REQUIRED IMPORTED_TARGET libsodium)
# SHA-256 of large catalogs, and libcurl for every HTTP request: both are
# opened at run time, when first needed (util/hash.cpp, http/client.cpp), so
# only their headers are taken from here.
pkg_check_modules(DUZOZA_CRYPTO REQUIRED libcrypto)
pkg_check_modules(DUZOZA_CURL REQUIRED libcurl)
pkg_check_modules(DUZOZA_YAML_CPP REQUIRED IMPORTED_TARGET yaml-cpp)
# libyaml, a YAML reader stricter than yaml-cpp: the strict frontmatter
# reading takes only what it reads too.
pkg_check_modules(DUZOZA_LIBYAML REQUIRED IMPORTED_TARGET yaml-0.1)
# The archive reader and the capped gzip decoder of the catalog download and
# the updater.
pkg_check_modules(DUZOZA_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(DUZOZA_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(DUZOZA_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(DUZOZA_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

if(DUZOZA_BUILD_SHELL)
  pkg_check_modules(DUZOZA_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-unix-2.0)
  # The Node that scripts/setup.sh installs when the system's is too old comes
  # first; looked up afresh at each configure so that a tree configured
  # before that install does not keep the old one.
  unset(DUZOZA_NPM CACHE)
  unset(DUZOZA_NODE CACHE)
  find_program(DUZOZA_NPM npm REQUIRED NO_CACHE)
  find_program(DUZOZA_NODE node REQUIRED NO_CACHE HINTS "${CMAKE_SOURCE_DIR}/.tools/node/node_modules/.bin")
  # Draws the installed icon sizes from the one SVG (cmake/Desktop.cmake).
  find_program(DUZOZA_RSVG_CONVERT rsvg-convert REQUIRED)
endif()

if(DUZOZA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(OpenSSL REQUIRED)
  pkg_check_modules(DUZOZA_BROTLI_ENCODER REQUIRED IMPORTED_TARGET libbrotlienc)
endif()
if(DUZOZA_BUILD_TESTS OR DUZOZA_FUZZ)
  # A real TOML reader checks the Codex output: the render tests and the
  # renderer's fuzz target use it.
  find_package(tomlplusplus REQUIRED)
endif()
