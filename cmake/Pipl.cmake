# Property-list and terminology resources from a module's resource table
# (tools/piplgen/README.md). The generator runs on the build machine, so it
# is compiled with the host's own C++ compiler, not the cross toolchain.

find_program(LUMORA_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMORA_HOST_CXX)
    message(FATAL_ERROR "A native C++ compiler (c++) is needed to build piplgen")
endif()

set(LUMORA_PIPLGEN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../tools/piplgen/piplgen.cpp)
get_filename_component(LUMORA_PIPLGEN_SOURCE ${LUMORA_PIPLGEN_SOURCE} ABSOLUTE)
set(LUMORA_PIPLGEN ${CMAKE_BINARY_DIR}/tools/piplgen/piplgen)

add_custom_command(
    OUTPUT ${LUMORA_PIPLGEN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools/piplgen
    COMMAND ${LUMORA_HOST_CXX} -std=c++17 -O2 -Wall -o ${LUMORA_PIPLGEN} ${LUMORA_PIPLGEN_SOURCE}
    DEPENDS ${LUMORA_PIPLGEN_SOURCE}
    COMMENT "Building the native resource generator piplgen"
    VERBATIM)
add_custom_target(lumora_piplgen DEPENDS ${LUMORA_PIPLGEN})

# lumora_pipl_outputs(<table> <binaries var> [RC <rc var>])
# Generates the resources of <table> into this directory's build folder (once
# per directory) and returns the paths of the binary files, one per pipl and
# aete section, named <base>-pipl-<id>.bin and <base>-aete-<id>.bin, and of
# the .rc fragment naming them.
function(lumora_pipl_outputs table out_bins)
    cmake_parse_arguments(ARG "" "RC" "" ${ARGN})
    get_filename_component(table ${table} ABSOLUTE)
    get_filename_component(base ${table} NAME_WE)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/pipl)
    set(rc ${dir}/${base}-pipl.rc)

    # The resources a table declares decide the outputs; re-read when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
    file(STRINGS ${table} sections REGEX "^[ \t]*(pipl|aete)[ \t]+[0-9]+")
    set(bins "")
    foreach(line IN LISTS sections)
        string(REGEX MATCH "(pipl|aete)[ \t]+([0-9]+)" _ "${line}")
        list(APPEND bins ${dir}/${base}-${CMAKE_MATCH_1}-${CMAKE_MATCH_2}.bin)
    endforeach()
    if(NOT bins)
        message(FATAL_ERROR "${table}: no pipl or aete section")
    endif()

    get_property(done DIRECTORY PROPERTY LUMORA_PIPL_TABLES)
    if(NOT table IN_LIST done)
        set_property(DIRECTORY APPEND PROPERTY LUMORA_PIPL_TABLES ${table})
        add_custom_command(
            OUTPUT ${bins} ${rc}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${LUMORA_PIPLGEN} ${table} ${dir} ${base}
            DEPENDS ${table} ${LUMORA_PIPLGEN} lumora_piplgen
            COMMENT "Generating the property lists of ${base}"
            VERBATIM)
    endif()
    set(${out_bins} ${bins} PARENT_SCOPE)
    if(ARG_RC)
        set(${ARG_RC} ${rc} PARENT_SCOPE)
    endif()
endfunction()

# lumora_add_pipl(<target> <table>)
# Compiles the resources of <table> into <target>.
function(lumora_add_pipl target table)
    lumora_pipl_outputs(${table} bins RC rc)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES GENERATED TRUE OBJECT_DEPENDS "${bins}")
endfunction()

# lumora_proplist_test(<test target>)
# The resources of every module's table (LUMORA_MODULE_DIRS) generated into
# this directory's build folder for <test target>, which learns where they
# are (PROPLIST_RESOURCE_DIR) and which tables made them (PROPLIST_TABLES,
# separated by |).
function(lumora_proplist_test test)
    set(resources "")
    set(tables "")
    foreach(dir IN LISTS LUMORA_MODULE_DIRS)
        file(GLOB found ${CMAKE_SOURCE_DIR}/${dir}/*.pipl)
        foreach(table IN LISTS found)
            lumora_pipl_outputs(${table} bins)
            list(APPEND resources ${bins})
            list(APPEND tables ${table})
        endforeach()
    endforeach()
    string(JOIN "|" table_text ${tables})
    add_custom_target(${test}_resources DEPENDS ${resources})
    add_dependencies(${test} ${test}_resources)
    target_compile_definitions(${test} PRIVATE PROPLIST_RESOURCE_DIR="${CMAKE_CURRENT_BINARY_DIR}/pipl"
        PROPLIST_TABLES="${table_text}")
endfunction()
