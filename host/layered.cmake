# The host's writer of layered-image files, and the test of the module-side
# reader against files it writes.
target_sources(lumora_hostcore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LayeredWriter.cpp)

lumora_test(layered_tests SOURCES ${CMAKE_SOURCE_DIR}/kits/layered/tests/LayeredTest.cpp
    LIBS kit_layered lumora_hostcore)
