# The word finder's tests (glyph runs from page descriptions through opened
# documents), the pdfdoc-words tool, its fuzz target and the peer check.
set(PDFLIB_WORD_TESTS tests/PdfBuilder.cpp tests/GlyphRunKit.cpp document/words/tests/WordFinderTest.cpp)
if(LUMORA_NATIVE)
    lumora_native_test(pdflib_word_native_tests SOURCES ${PDFLIB_WORD_TESTS} LIBS pdflib_core)
else()
    lumora_test(pdflib_word_tests SOURCES ${PDFLIB_WORD_TESTS} LIBS pdflib_core)
endif()

add_executable(pdfdoc-words ${CMAKE_CURRENT_SOURCE_DIR}/document/words/tools/WordsTool.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/PdfBuilder.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/GlyphRunKit.cpp)
target_link_libraries(pdfdoc-words PRIVATE pdflib_core)

if(LUMORA_NATIVE)
    set(PDFLIB_WORD_FUZZ ${CMAKE_CURRENT_SOURCE_DIR}/document/words/fuzz)
    lumora_fuzz_target(pdflib_words_fuzz SOURCES ${PDFLIB_WORD_FUZZ}/WordsFuzz.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/PdfBuilder.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_WORD_FUZZ}/corpus/words MAX_LEN 4096)
endif()
