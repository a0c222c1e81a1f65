# The host's scripting parameters: value lists, their handle bytes, the
# reader and writer procedures for modules, and the Key=Value text form.
add_library(lumora_descriptors STATIC ${CMAKE_CURRENT_LIST_DIR}/Descriptors.cpp)
target_include_directories(lumora_descriptors PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(lumora_descriptors PUBLIC plugin)

lumora_test(descriptor_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DescriptorsTest.cpp LIBS lumora_descriptors)
