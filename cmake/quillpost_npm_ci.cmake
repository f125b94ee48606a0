# Runs `npm ci` in the web form's folder unless its node_modules already holds what package-lock.json names.
# npm writes node_modules/.package-lock.json after every install; when that is newer than the lock file, the
# tree is current, and another build folder's install (or one run by hand) is not thrown away and redone.
# Usage: cmake -DNPM=/usr/bin/npm -DWEB=/path/to/web -P quillpost_npm_ci.cmake
set(installed ${WEB}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND NOT ${WEB}/package-lock.json IS_NEWER_THAN ${installed})
    message(STATUS "web/node_modules matches package-lock.json")
    return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB}")
endif()
