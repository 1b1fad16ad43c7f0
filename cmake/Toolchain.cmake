find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    # juce_core expands __DATE__; without the sloppiness every JUCE object misses the
    # cache. The base folder and no-hash-dir let fresh clones share one cache.
    set(TAVRISEN_CCACHE_ENV CCACHE_SLOPPINESS=time_macros CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1)
    # env(1) starts in a millisecond, `cmake -E env` takes a tenth of a second of CPU per file.
    find_program(TAVRISEN_ENV_PROGRAM env)
    mark_as_advanced(TAVRISEN_ENV_PROGRAM)
    set(TAVRISEN_ENV ${TAVRISEN_ENV_PROGRAM})
    if(NOT TAVRISEN_ENV_PROGRAM)
        set(TAVRISEN_ENV ${CMAKE_COMMAND} -E env)
    endif()
    set(CMAKE_C_COMPILER_LAUNCHER ${TAVRISEN_ENV} ${TAVRISEN_CCACHE_ENV} ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVRISEN_ENV} ${TAVRISEN_CCACHE_ENV} ${CCACHE_PROGRAM})
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()

# One sanitizer per build folder, applied to everything including JUCE (which the address
# build spares the undefined-behaviour checks, see JuceLibrary.cmake). Line tables
# (-g1) are all a report needs for file:line, inlined frames included. ThreadSanitizer
# builds at -O2: at -O1 its suites run so much slower that they cost more than it saves.
set(TAVRISEN_SANITIZE "" CACHE STRING "Sanitizer build: empty, thread or address")
set_property(CACHE TAVRISEN_SANITIZE PROPERTY STRINGS "" thread address)
if(TAVRISEN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g1 -O2)
    add_link_options(-fsanitize=thread)
elseif(TAVRISEN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g1 -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT TAVRISEN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAVRISEN_SANITIZE must be empty, thread or address")
endif()

# The fuzz build runs its targets for seconds, not as a product: -O1, the level libFuzzer
# and OSS-Fuzz build at, compiles JUCE and the host far faster than -O3.
if(TAVRISEN_FUZZ)
    add_compile_options(-O1)
endif()
