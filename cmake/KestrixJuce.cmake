# JUCE set-up shared by every target of the project.
#
# Debian's JUCE ships no bundled zlib, libpng or libjpeg: the modules are told so
# and linked against the system libraries instead.

find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# Every JUCE_* switch of the project, in one place: shared by the installer,
# the Morvelle2 plug-in and the test hosts.
add_library(kestrix_juce_config INTERFACE)
target_compile_definitions(kestrix_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0)
target_link_libraries(kestrix_juce_config INTERFACE ZLIB::ZLIB PNG::PNG JPEG::JPEG)

# The JUCE modules the installer uses, compiled once into a static library that
# the application library, the tests and the benchmarks share. JUCE's own code
# is built with its recommended flags; the project's warnings apply to ours.
add_library(kestrix_juce STATIC)
target_link_libraries(kestrix_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        kestrix_juce_config
        juce::juce_recommended_config_flags)
# The installer is an application; the plug-in client decides this for itself.
target_compile_definitions(kestrix_juce PUBLIC JUCE_STANDALONE_APPLICATION=1)
set_target_properties(kestrix_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
# Hand the modules' include folders and definitions on to whoever links the library.
target_include_directories(kestrix_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:kestrix_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrix_juce INTERFACE
    $<TARGET_PROPERTY:kestrix_juce,COMPILE_DEFINITIONS>)

# Warnings for the project's own sources.
add_library(kestrix_warnings INTERFACE)
target_link_libraries(kestrix_warnings INTERFACE juce::juce_recommended_warning_flags)
target_compile_options(kestrix_warnings INTERFACE -Wall -Wextra)
