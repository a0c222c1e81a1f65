# The page-content object layer's tests (the leak oracle after each),
# its tool and its fuzz targets.
set(PDFLIB_CONTENT_TESTS
    tests/content/ObjectsTest.cpp
    tests/content/ResourcesTest.cpp)
if(LUMORA_NATIVE)
    lumora_native_test(pdflib_content_native_tests SOURCES ${PDFLIB_CONTENT_TESTS} LIBS pdflib_core)
else()
    lumora_test(pdflib_content_tests SOURCES ${PDFLIB_CONTENT_TESTS} LIBS pdflib_core)
endif()
# The pages' resources as the layer reads them, for the peer checks and
# the benchmark.
add_executable(pdfcontent-dump tools/PdfContentDump.cpp)
target_link_libraries(pdfcontent-dump PRIVATE pdflib_core)
