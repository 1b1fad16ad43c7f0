find_package(Threads REQUIRED)
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED)
find_package(PkgConfig REQUIRED)
# Debian strips JUCE's bundled codecs; JUCE reaches the system ones.
pkg_check_modules(TAVRISEN_CODECS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(TAVRISEN_LINUX REQUIRED IMPORTED_TARGET alsa jack freetype2 fontconfig)

if(TAVRISEN_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(TAVRISEN_BENCH)
    find_package(benchmark REQUIRED)
endif()
