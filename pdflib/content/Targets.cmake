# The page-content object layer's tests (the leak oracle after each),
# its tool and its fuzz targets.
set(PDFLIB_CONTENT_TESTS
    tests/content/ObjectsTest.cpp
    tests/content/ResourcesTest.cpp
    tests/content/MachineTest.cpp
    tests/content/ResourceCacheTest.cpp
    tests/content/ColorTest.cpp
    tests/content/ParserTest.cpp
    tests/content/PlayTest.cpp
    tests/PdfBuilder.cpp
    tools/DisplayListDump.cpp
    tools/ContentObjectsDump.cpp)
if(LUMORA_NATIVE)
    lumora_native_test(pdflib_content_native_tests SOURCES ${PDFLIB_CONTENT_TESTS} LIBS pdflib_core)
else()
    lumora_test(pdflib_content_tests SOURCES ${PDFLIB_CONTENT_TESTS} LIBS pdflib_core)
endif()
# The pages' resources as the layer reads them, for the peer checks and
# the benchmark.
add_executable(pdfcontent-dump tools/PdfContentDump.cpp tools/DisplayListDump.cpp tools/ContentTraceDump.cpp
    tools/ContentObjectsDump.cpp tools/ContentRewrite.cpp)
target_link_libraries(pdfcontent-dump PRIVATE pdflib_core)
if(LUMORA_NATIVE)
    # Resource objects given as text with their stream data, and text
    # elements against a model of their bytes (seeds: fuzz/content-seeds.sh).
    set(PDFLIB_CONTENT_FUZZ ${CMAKE_CURRENT_SOURCE_DIR}/content/fuzz)
    lumora_fuzz_target(pdflib_content_resources_fuzz SOURCES ${PDFLIB_CONTENT_FUZZ}/ContentResourcesFuzz.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/content_resources MAX_LEN 8192)
    lumora_fuzz_target(pdflib_content_text_fuzz SOURCES ${PDFLIB_CONTENT_FUZZ}/ContentTextFuzz.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/content_text MAX_LEN 4096)
    file(APPEND ${LUMORA_FUZZ_SEEDS} "${PDFLIB_CONTENT_FUZZ}/content-seeds.sh\n")
    # The interpreter: content compiled whole and cut into streams (equal
    # dumps, then played), the content parser's inline-image reader on any
    # bytes, and sampled functions evaluated (seeds: fuzz/interpreter-seeds.sh).
    lumora_fuzz_target(pdflib_content_compile_fuzz
        SOURCES ${PDFLIB_CONTENT_FUZZ}/ContentCompileFuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tools/DisplayListDump.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/content_compile MAX_LEN 4096)
    lumora_fuzz_target(pdflib_inline_image_fuzz SOURCES ${PDFLIB_CONTENT_FUZZ}/InlineImageFuzz.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/inline_image MAX_LEN 4096)
    lumora_fuzz_target(pdflib_function_fuzz SOURCES ${PDFLIB_CONTENT_FUZZ}/FunctionFuzz.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/function MAX_LEN 2048)
    file(APPEND ${LUMORA_FUZZ_SEEDS} "${PDFLIB_CONTENT_FUZZ}/interpreter-seeds.sh\n")
    # Content played over fixed resources under every set of play flags,
    # the object procedure stopping at a chosen call (seeds: fuzz/play-seeds.sh).
    lumora_fuzz_target(pdflib_content_play_fuzz SOURCES ${PDFLIB_CONTENT_FUZZ}/ContentPlayFuzz.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/content_play MAX_LEN 4096)
    file(APPEND ${LUMORA_FUZZ_SEEDS} "${PDFLIB_CONTENT_FUZZ}/play-seeds.sh\n")
    # The content parser: content over fixed resources parsed, walked with
    # forms expanded, and cut into streams (seeds: fuzz/parser-seeds.sh).
    lumora_fuzz_target(pdflib_content_parse_fuzz
        SOURCES ${PDFLIB_CONTENT_FUZZ}/ContentParseFuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tools/DisplayListDump.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tools/ContentObjectsDump.cpp
        LIBS pdflib_core CORPUS ${PDFLIB_CONTENT_FUZZ}/corpus/content_parse MAX_LEN 4096)
    file(APPEND ${LUMORA_FUZZ_SEEDS} "${PDFLIB_CONTENT_FUZZ}/parser-seeds.sh\n")
endif()
if(LUMORA_NATIVE)
    # The manuals' resources against pdffonts, mutool trace and pdfimages.
    set(PDFLIB_PEERS ${CMAKE_CURRENT_SOURCE_DIR}/tests/peers)
    lumora_peer_check(pdflib_content_resources_peer 2 140
        bash ${PDFLIB_PEERS}/content-resources.sh $<TARGET_FILE:pdfcontent-dump>)
    # The manuals' display lists against our model of mutool's decoded streams.
    lumora_peer_check(pdflib_content_compile_peer 3 305
        bash ${PDFLIB_PEERS}/content-compile.sh $<TARGET_FILE:pdfcontent-dump>)
    # The manuals played (--trace 2B) against the decoded content, mutool
    # trace and mutool draw -F bbox.
    lumora_peer_check(pdflib_content_trace_peer 3 255
        bash ${PDFLIB_PEERS}/content-trace.sh $<TARGET_FILE:pdfcontent-dump>)
    # The manuals' and generated pages' page-content objects against mutool
    # trace, pdftotext and pdfimages.
    lumora_peer_check(pdflib_content_objects_peer 6 625
        bash ${PDFLIB_PEERS}/content-objects.sh $<TARGET_FILE:pdfcontent-dump>)
    # The pages written again from their objects, rendered by mutool
    # against the originals.
    add_executable(pnm-sample-diff tests/peers/PnmSampleDiff.cpp)
    lumora_peer_check(pdflib_content_rewrite_peer 3 300
        bash ${PDFLIB_PEERS}/content-rewrite.sh $<TARGET_FILE:pdfcontent-dump> $<TARGET_FILE:pnm-sample-diff>)
endif()
