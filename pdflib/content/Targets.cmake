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
