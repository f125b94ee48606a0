# The warnings every target of ours is built with, and -Werror where QUILLPOST_WERROR is on (the test
# command and CI). Included by the top-level build and by the parts that also build on their own (relay/,
# fuzz/), so each of them gets the same flags either way.
include_guard(GLOBAL)

option(QUILLPOST_WERROR "Treat compiler warnings as errors (CI)" OFF)

function(quill_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(QUILLPOST_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
