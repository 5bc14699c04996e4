# Release packaging: `make package` (cpack -G TGZ) turns the install tree into
# duzoza-agents-<version>-linux-x86_64.tar.gz, one top-level folder holding
# bin/duzoza-agents, share/duzoza-agents/... and the package marker. That
# archive, signed, is what the self-updater downloads and swaps in (see
# "Release signing" in BUILD.md).
set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_NAME "duzoza-agents")
set(CPACK_PACKAGE_VENDOR "zavuvuzed")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${DUZOZA_PRODUCT_NAME}: AI-agent catalog and installer")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME "linux-x86_64")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

# The marker says "this folder is a whole release package": the updater only
# ever replaces a folder that carries it, never one that `cmake --install`
# filled (which may be /usr or /usr/local, shared with other programs). It
# is written into the package's staging tree only, so no install rule puts
# it anywhere else.
set(DUZOZA_PACKAGE_MARKER_SCRIPT "${PROJECT_BINARY_DIR}/cpack_package_marker.cmake")
file(WRITE "${DUZOZA_PACKAGE_MARKER_SCRIPT}"
  "file(WRITE \"\${CPACK_TEMPORARY_DIRECTORY}/.duzoza-agents-package\"\n"
  "  \"${DUZOZA_PRODUCT_NAME} ${PROJECT_VERSION} release package. The self-updater replaces this folder as a whole.\\n\")\n")
set(CPACK_PRE_BUILD_SCRIPTS "${DUZOZA_PACKAGE_MARKER_SCRIPT}")

include(CPack)
