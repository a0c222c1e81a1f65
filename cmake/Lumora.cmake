# lumora_module(<name> SOURCES <files...> [PIPL <table>] [LIBS <libs...>])
# A module: a DLL in bin/plugins that imports plugin.dll, exports its entry
# and dialog procedures under their plain names, and carries its resources.
function(lumora_module name)
    cmake_parse_arguments(ARG "" "PIPL" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${LUMORA_PLUGINS}
        LIBRARY_OUTPUT_DIRECTORY ${LUMORA_PLUGINS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE plugin ${ARG_LIBS} user32 gdi32 kernel32)
    target_link_options(${name} PRIVATE -Wl,--kill-at)
    if(ARG_PIPL)
        lumora_add_pipl(${name} ${ARG_PIPL})
    endif()
endfunction()

# lumora_test(<name> SOURCES <files...> [LIBS <libs...>])
# A GoogleTest program run by CTest; under Wine each program gets a display
# and a Wine prefix of its own, so that programs run side by side.
function(lumora_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest_main gtest)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-test.sh $<TARGET_FILE:${name}>)
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
