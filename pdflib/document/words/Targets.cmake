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
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/PdfBuilder.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/GlyphRunKit.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_WORD_FUZZ}/corpus/words MAX_LEN 4096)
endif()

# The words of generated pages against pdftotext -bbox.
if(LUMORA_NATIVE)
    add_test(NAME pdflib_words_pdftotext_peer
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/document/words/tests/peers/pdftotext-bbox.sh $<TARGET_FILE:pdfdoc-words>)
    set_tests_properties(pdflib_words_pdftotext_peer PROPERTIES TIMEOUT 600 ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
endif()

# The benchmark (pdflib/bench/run-words-bench.sh runs it beside pdftotext).
add_executable(pdflib_words_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/WordsBench.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/PdfBuilder.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/GlyphRunKit.cpp)
target_link_libraries(pdflib_words_bench PRIVATE pdflib_core)
