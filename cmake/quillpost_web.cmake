# The web form (web/): built with npm into ${CMAKE_BINARY_DIR}/web, which quill_relay serves under /app/
# (--web-root) and the relay's package installs. Included by the top-level build only: the relay built on its
# own (relay-asan, say) leaves the web form out.
include_guard(GLOBAL)

find_program(QUILLPOST_NPM npm)
find_program(QUILLPOST_NODE node)
if(QUILLPOST_NPM AND QUILLPOST_NODE)
    set(quill_web_default ON)
else()
    set(quill_web_default OFF)
endif()
option(QUILLPOST_BUILD_WEB "Build the web form with npm (served by quill_relay under /app/)" ${quill_web_default})
if(NOT QUILLPOST_BUILD_WEB)
    return()
endif()
if(NOT QUILLPOST_NPM OR NOT QUILLPOST_NODE)
    message(FATAL_ERROR "QUILLPOST_BUILD_WEB needs node and npm (scripts/bootstrap installs them)")
endif()

set(quill_web_source ${PROJECT_SOURCE_DIR}/web)
set(QUILLPOST_WEB_OUT ${CMAKE_BINARY_DIR}/web)
set(quill_web_stamps ${CMAKE_BINARY_DIR}/web-stamps)

# npm ci only when the lock file changed. node_modules stays in web/, where editors, Vitest and the E2E tests
# find it; a tree whose node_modules already matches the lock is not installed again (see the script).
add_custom_command(OUTPUT ${quill_web_stamps}/npm-ci.stamp
    COMMAND ${CMAKE_COMMAND} -DNPM=${QUILLPOST_NPM} -DWEB=${quill_web_source}
            -P ${PROJECT_SOURCE_DIR}/cmake/quillpost_npm_ci.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${quill_web_stamps}/npm-ci.stamp
    DEPENDS ${quill_web_source}/package-lock.json ${quill_web_source}/package.json
            ${PROJECT_SOURCE_DIR}/cmake/quillpost_npm_ci.cmake
    COMMENT "Installing the web form's npm packages (npm ci)"
    VERBATIM)

file(GLOB_RECURSE quill_web_inputs CONFIGURE_DEPENDS
     ${quill_web_source}/src/* ${quill_web_source}/public/* ${quill_web_source}/scripts/*)
list(APPEND quill_web_inputs
     ${quill_web_source}/index.html ${quill_web_source}/vite.config.ts ${quill_web_source}/tsconfig.json
     ${quill_web_source}/package.json ${quill_web_source}/package-lock.json
     ${PROJECT_SOURCE_DIR}/cmake/quillpost_version.cmake)
add_custom_command(OUTPUT ${quill_web_stamps}/build.stamp
    COMMAND ${CMAKE_COMMAND} -E env QUILLPOST_WEB_OUT=${QUILLPOST_WEB_OUT}
            QUILLPOST_BUILD_NUMBER=${QUILLPOST_BUILD_NUMBER} ${QUILLPOST_NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${quill_web_stamps}/build.stamp
    DEPENDS ${quill_web_stamps}/npm-ci.stamp ${quill_web_inputs}
    WORKING_DIRECTORY ${quill_web_source}
    COMMENT "Building the web form into ${QUILLPOST_WEB_OUT}"
    VERBATIM)
add_custom_target(quillpost_web ALL DEPENDS ${quill_web_stamps}/build.stamp)

if(QUILLPOST_BUILD_TESTS)
    add_test(NAME web_unit COMMAND ${QUILLPOST_NPM} test WORKING_DIRECTORY ${quill_web_source})
    set_tests_properties(web_unit PROPERTIES LABELS web TIMEOUT 600)
    # Registered whether or not its script is there yet, so a missing one fails instead of going unnoticed;
    # exit status 77 counts as skipped (a machine without a browser).
    if(TARGET quill_relay)
        add_test(NAME web_e2e
                 COMMAND ${QUILLPOST_NODE} ${quill_web_source}/tests/e2e/run.mjs
                         --relay $<TARGET_FILE:quill_relay> --web-root ${QUILLPOST_WEB_OUT}
                 WORKING_DIRECTORY ${quill_web_source})
        set_tests_properties(web_e2e PROPERTIES LABELS web TIMEOUT 900 SKIP_RETURN_CODE 77)
    endif()
endif()
