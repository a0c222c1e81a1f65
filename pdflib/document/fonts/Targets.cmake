# The font layer's resources linked into every program that uses the
# document layer (Windows), the resource file FOLIRES.DLL beside them, the
# licence notices of the packages the data comes from, and the tests.
add_dependencies(pdflib_core pdflib_font_data)
target_include_directories(pdflib_core PUBLIC ${PDFLIB_FONT_DATA})
if(NOT LUMORA_NATIVE)
    # The module's own resources: compiled into each program that links the
    # library, since a resource in a static archive is never pulled in.
    add_library(pdflib_font_resources INTERFACE)
    target_sources(pdflib_font_resources INTERFACE ${PDFLIB_FONT_DATA}/FontResources.rc)
    target_link_libraries(pdflib_core PUBLIC pdflib_font_resources)
    # Resource-only: no code, no run-time library, no entry point.
    add_library(folires SHARED ${PDFLIB_FONT_DATA}/Folires.rc)
    set_target_properties(folires PROPERTIES PREFIX "" OUTPUT_NAME FOLIRES SUFFIX ".DLL"
        LINKER_LANGUAGE C RUNTIME_OUTPUT_DIRECTORY ${LUMORA_BIN})
    target_link_options(folires PRIVATE -nostdlib -Wl,-e,0)
    target_include_directories(folires PRIVATE ${PDFLIB_FONT_DATA})
    add_dependencies(folires pdflib_font_data)
    add_dependencies(pdflib_core folires)
endif()
foreach(notice reportlab:python3-reportlab poppler-data:poppler-data urw-base35:fonts-urw-base35)
    string(REPLACE ":" ";" parts ${notice})
    list(GET parts 0 short)
    list(GET parts 1 package)
    configure_file(/usr/share/doc/${package}/copyright ${LUMORA_BIN}/NOTICE-${short}.txt COPYONLY)
endforeach()

set(PDFLIB_FONT_TESTS
    document/fonts/tests/CMapCompiledTest.cpp
    document/fonts/tests/CMapTest.cpp
    document/fonts/tests/ResourceTest.cpp
    document/fonts/tests/EncodingTest.cpp
    document/fonts/tests/MetricsTest.cpp)
if(LUMORA_NATIVE)
    lumora_native_test(pdflib_font_native_tests SOURCES ${PDFLIB_FONT_TESTS} LIBS pdflib_core)
    set(PDFLIB_FONT_TEST_TARGET pdflib_font_native_tests)
else()
    lumora_test(pdflib_font_tests SOURCES ${PDFLIB_FONT_TESTS} LIBS pdflib_core)
    set(PDFLIB_FONT_TEST_TARGET pdflib_font_tests)
endif()
# The metrics tests read the AFM files the records were made from.
target_compile_definitions(${PDFLIB_FONT_TEST_TARGET} PRIVATE PDFLIB_URW_BASE35="${LUMORA_URW_BASE35}")
# Font records, descriptors and widths through opened documents.
set(PDFLIB_FONT_RECORD_TESTS tests/PdfBuilder.cpp document/fonts/tests/FontRecordTest.cpp)
if(LUMORA_NATIVE)
    lumora_native_test(pdflib_font_record_native_tests SOURCES ${PDFLIB_FONT_RECORD_TESTS} LIBS pdflib_core)
else()
    lumora_test(pdflib_font_record_tests SOURCES ${PDFLIB_FONT_RECORD_TESTS} LIBS pdflib_core)
endif()

if(LUMORA_NATIVE)
    # Readers of outside data: CMap programs and ranges against the naive
    # model, glyph data and character-type tables, Encoding dictionaries,
    # metric records, the fonts of documents' pages, W and W2 arrays.
    set(PDFLIB_FONT_FUZZ ${CMAKE_CURRENT_SOURCE_DIR}/document/fonts/fuzz)
    lumora_fuzz_target(pdflib_cmap_fuzz SOURCES ${PDFLIB_FONT_FUZZ}/CMapFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FONT_FUZZ}/corpus/cmap MAX_LEN 4096)
    lumora_fuzz_target(pdflib_glyph_data_fuzz SOURCES ${PDFLIB_FONT_FUZZ}/GlyphDataFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FONT_FUZZ}/corpus/glyph_data MAX_LEN 4096)
    lumora_fuzz_target(pdflib_encoding_fuzz SOURCES ${PDFLIB_FONT_FUZZ}/EncodingFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FONT_FUZZ}/corpus/encoding MAX_LEN 4096)
    lumora_fuzz_target(pdflib_metrics_fuzz SOURCES ${PDFLIB_FONT_FUZZ}/MetricsFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FONT_FUZZ}/corpus/metrics MAX_LEN 8192)
    lumora_fuzz_target(pdflib_fonts_fuzz SOURCES ${PDFLIB_FONT_FUZZ}/FontsFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FONT_FUZZ}/corpus/fonts)
    lumora_fuzz_target(pdflib_cid_widths_fuzz SOURCES ${PDFLIB_FONT_FUZZ}/CIDWidthsFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FONT_FUZZ}/corpus/cid_widths MAX_LEN 4096)
endif()

# The font layer on the command line (peer checks, benchmark).
add_executable(pdflib-fonts ${CMAKE_CURRENT_SOURCE_DIR}/document/fonts/tools/FontTool.cpp)
target_link_libraries(pdflib-fonts PRIVATE pdflib_core)
if(LUMORA_NATIVE)
    foreach(peer gs-encodings pdftotext-cids)
        add_test(NAME pdflib_font_${peer}_peer
            COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/document/fonts/tests/peers/${peer}.sh $<TARGET_FILE:pdflib-fonts>)
        set_tests_properties(pdflib_font_${peer}_peer PROPERTIES TIMEOUT 600 ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
    endforeach()
    # The fonts of the manuals' pages as pdfdoc-dump --fonts prints them:
    # their records against pdffonts, their widths against qpdf, the AFM
    # files and pdftotext.
    foreach(peer pdffonts widths)
        add_test(NAME pdflib_font_${peer}_peer
            COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/document/fonts/tests/peers/${peer}.sh $<TARGET_FILE:pdfdoc-dump>)
        set_tests_properties(pdflib_font_${peer}_peer PROPERTIES TIMEOUT 900 ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
    endforeach()
endif()
