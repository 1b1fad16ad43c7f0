# Every executable links this one static library, so the JUCE modules compile once.
# Not juce_recommended_config_flags: the build type already sets -O3, and its second
# -O3, placed after every other option, overrode the sanitizer builds' -O1.
add_library(tavrisen_juce STATIC)
target_link_libraries(tavrisen_juce
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures
        juce::juce_graphics juce::juce_gui_basics juce::juce_gui_extra
        juce::juce_audio_basics juce::juce_audio_devices juce::juce_audio_formats
        juce::juce_audio_processors juce::juce_audio_utils juce::juce_dsp
        juce::juce_cryptography
    PUBLIC
        PkgConfig::TAVRISEN_CODECS PkgConfig::TAVRISEN_LINUX
        Threads::Threads ${CMAKE_DL_LIBS} rt)
target_compile_definitions(tavrisen_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_STANDALONE_APPLICATION=1
    INTERFACE
        $<TARGET_PROPERTY:tavrisen_juce,COMPILE_DEFINITIONS>)
target_include_directories(tavrisen_juce INTERFACE
    $<TARGET_PROPERTY:tavrisen_juce,INCLUDE_DIRECTORIES>)
set_target_properties(tavrisen_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The address build checks JUCE for memory errors only: the undefined-behaviour checks are
# for our own code, and in JUCE they doubled the cost of compiling it.
if(TAVRISEN_SANITIZE STREQUAL "address")
    target_compile_options(tavrisen_juce PRIVATE -fno-sanitize=undefined)
endif()
