# The host's reader of module property lists and terminology, and its test
# over the resources generated from every module's table.
add_library(lumora_proplist STATIC ${CMAKE_CURRENT_LIST_DIR}/PropertyList.cpp)
target_include_directories(lumora_proplist PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)

set(proplist_tables
    filters/bulge/bulge.pipl
    filters/squeeze/squeeze.pipl
    filters/vortex/vortex.pipl
    filters/radial/radial.pipl
    filters/offsetmap/offsetmap.pipl
    filters/undulate/undulate.pipl
    filters/skew/skew.pipl
    filters/gust/gust.pipl
    filters/blocks/blocks.pipl
    filters/slabs/slabs.pipl
    filters/halfinvert/halfinvert.pipl
    filters/alternatives/alternatives.pipl
    filters/edgeblur/edgeblur.pipl
    render/glare/glare.pipl
    render/lighting/lighting.pipl
    render/texture/texture.pipl
    render/nimbus/nimbus.pipl
    shapewrap/shapewrap.pipl)
set(proplist_resources "")
foreach(table IN LISTS proplist_tables)
    lumora_pipl_outputs(${CMAKE_SOURCE_DIR}/${table} bins)
    list(APPEND proplist_resources ${bins})
endforeach()
add_custom_target(proplist_resources DEPENDS ${proplist_resources})

lumora_test(proplist_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/PropertyListTest.cpp LIBS lumora_proplist)
add_dependencies(proplist_tests proplist_resources)
target_compile_definitions(proplist_tests PRIVATE PROPLIST_RESOURCE_DIR="${CMAKE_CURRENT_BINARY_DIR}/pipl")
