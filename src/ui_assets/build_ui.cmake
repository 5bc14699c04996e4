# Builds the interface and turns it into the generated C++ table.
#   cmake -DUI_DIR=... -DEMBED=... -DOUTPUT=... -DNPM=... -DNODE=... -P build_ui.cmake
#
# ui/ is one folder shared by every build tree on the machine, so the whole step
# holds a lock on it: two trees building at once would otherwise overwrite each
# other's half-written output.
file(LOCK "${UI_DIR}/.build.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result STREQUAL "0")
  message(FATAL_ERROR "could not lock ${UI_DIR}: ${lock_result}")
endif()

# npm and the tools it starts (Vite, SvelteKit) run on whichever `node` comes
# first on PATH: make it the one this build was configured with, which may be
# a newer Node than the system's.
cmake_path(GET NODE PARENT_PATH node_dir)
set(ENV{PATH} "${node_dir}:$ENV{PATH}")

# Install the locked dependencies when they are missing or older than the lock file.
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

execute_process(COMMAND "${NPM}" run build --silent
  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  # Run again with its output shown, so the failure is readable in the build log.
  execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}")
  message(FATAL_ERROR "the interface build failed in ${UI_DIR}")
endif()

execute_process(COMMAND "${NODE}" "${EMBED}" "${UI_DIR}/build" "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "embedding the interface failed")
endif()
