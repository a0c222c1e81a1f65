# The form layer's tests, tool, fuzz targets, peers and sample generator.
set(PDFLIB_FORMS ${CMAKE_CURRENT_SOURCE_DIR}/document/forms)
set(PDFLIB_FORM_TESTS tests/PdfBuilder.cpp tests/InsertKit.cpp document/forms/tests/FormKit.cpp
    document/forms/tests/FormFieldTest.cpp document/forms/tests/FormDATest.cpp document/forms/tests/FormEditTest.cpp)
if(LUMORA_NATIVE)
    lumora_native_test(pdflib_form_native_tests SOURCES ${PDFLIB_FORM_TESTS} LIBS pdflib_core)
else()
    lumora_test(pdflib_form_tests SOURCES ${PDFLIB_FORM_TESTS} LIBS pdflib_core)
endif()
# Every field record of a file, and scripted edits saved through the test
# kit's writer (peer checks, benchmark).
add_executable(pdfdoc-form ${PDFLIB_FORMS}/tools/PdfDocForm.cpp tests/InsertKit.cpp)
target_link_libraries(pdfdoc-form PRIVATE pdflib_core)
# The kit's sample forms and the benchmark's form, written to a folder.
add_executable(pdflib-form-samples ${PDFLIB_FORMS}/tools/FormSamples.cpp ${PDFLIB_FORMS}/tests/FormKit.cpp tests/PdfBuilder.cpp)
target_include_directories(pdflib-form-samples PRIVATE ${CMAKE_SOURCE_DIR})
if(LUMORA_NATIVE)
    # DA strings parsed, written and parsed again; fuzzed files' field trees
    # walked, read and edited; arbitrary names split.
    lumora_fuzz_target(pdflib_form_da_fuzz SOURCES ${PDFLIB_FORMS}/fuzz/FormDAFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FORMS}/fuzz/corpus/form_da MAX_LEN 4096)
    lumora_fuzz_target(pdflib_form_tree_fuzz SOURCES ${PDFLIB_FORMS}/fuzz/FormTreeFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FORMS}/fuzz/corpus/form_tree)
    lumora_fuzz_target(pdflib_form_name_fuzz SOURCES ${PDFLIB_FORMS}/fuzz/FormNameFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_FORMS}/fuzz/corpus/form_name MAX_LEN 1024)
    file(APPEND ${LUMORA_FUZZ_SEEDS} "${LUMORA_BIN}/pdflib-form-samples\t${PDFLIB_FORMS}/fuzz/corpus/form_tree\n")
    add_test(NAME pdflib_form_qpdf_peer
        COMMAND bash ${PDFLIB_FORMS}/tests/peers/forms.sh $<TARGET_FILE:pdfdoc-form> $<TARGET_FILE:pdflib-form-samples>)
    set_tests_properties(pdflib_form_qpdf_peer PROPERTIES TIMEOUT 600 ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
endif()
