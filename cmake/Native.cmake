# The native configuration: the code that needs no Win32 (pixel maths,
# readers, parsers) built for 32-bit Linux with the host's clang under the
# address and undefined-behaviour sanitizers, its GoogleTest suites and its
# libFuzzer targets. 32-bit, because the host records are laid out for
# 32-bit pointers (hostapi/FilterRecord.h asserts it). Any sanitizer report
# ends the program with a failure; nothing is recovered from.
#
# lumora_native_test(<name> SOURCES <files...> [LIBS <libs...>])
#     A GoogleTest program run by CTest.
# lumora_fuzz_target(<name> SOURCES <files...> [LIBS <libs...>] CORPUS <dir>
#                    [SECONDS <n>] [MAX_LEN <bytes>] [OPTIONS <libFuzzer flags...>])
#     A libFuzzer program (the sources define LLVMFuzzerTestOneInput). CTest
#     replays the corpus and fuzzes for SECONDS (default 5); an input that
#     runs longer than 10 seconds is a hang and fails, and so does a process
#     past 2 GB. scripts/fuzz.sh runs every target for longer and adds
#     minimised crashes to its corpus.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The native configuration needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()

# Fixed-point code shifts negative values left (x << 16 for x * 65536):
# two's complement in GCC, which builds the suite for Windows, and in C++20;
# only C++17's letter leaves it undefined. Shifts by the type's width or
# more are still reported.
set(LUMORA_SANITIZERS -fsanitize=address,undefined -fno-sanitize=shift-base -fno-sanitize-recover=all)
# Every object carries the fuzzer's coverage hooks, so a fuzz target sees
# into the libraries it links; only fuzz targets link libFuzzer itself.
add_compile_options(-m32 -msse2 -mfpmath=sse -g -O1 -fno-omit-frame-pointer ${LUMORA_SANITIZERS}
    -fsanitize=fuzzer-no-link
    -Wall -Wextra -Wno-unknown-pragmas
    # The support library's exports are spelt __declspec(dllexport/dllimport):
    # accepted, and meaningless here.
    -fdeclspec -Wno-ignored-attributes)
add_link_options(-m32 ${LUMORA_SANITIZERS})
set(CMAKE_CXX_FLAGS_RELEASE "")
set(CMAKE_C_FLAGS_RELEASE "")

set(LUMORA_BIN ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${LUMORA_BIN})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

find_package(Threads REQUIRED)
enable_testing()

include(${CMAKE_CURRENT_LIST_DIR}/Modules.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Pipl.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GoogleTest.cmake)
target_link_libraries(gtest PUBLIC Threads::Threads)

# What a sanitized program does on a report: stop, with the stack.
set(LUMORA_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

function(lumora_native_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest_main gtest)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
endfunction()

# lumora_peer_check(NAME SHARDS SECONDS COMMAND...): a check against peer
# tools as SHARDS tests NAME_KofN (NAME alone for one) that run side by
# side, test K taking part K of N of the check's files or pages
# (LUMORA_PEER_SHARD=K/N, read by peer_shard in
# pdflib/tests/peers/peer-common.sh), under the sanitizers. SECONDS, about
# what the whole check takes on a quiet machine, orders the long parts
# first (COST) on a tree without timings of its own.
function(lumora_peer_check name shards seconds)
    math(EXPR cost "${seconds} / ${shards}")
    foreach(k RANGE 1 ${shards})
        set(test ${name}_${k}of${shards})
        if(shards EQUAL 1)
            set(test ${name})
        endif()
        add_test(NAME ${test} COMMAND ${ARGN})
        set_tests_properties(${test} PROPERTIES TIMEOUT 2400 COST ${cost}
            ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT};LUMORA_PEER_SHARD=${k}/${shards}")
    endforeach()
endfunction()

# Every fuzz target, one per line (name, program, corpus, options; tab-parted),
# for scripts/fuzz.sh.
set(LUMORA_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${LUMORA_FUZZ_LIST} "")
# The programs that write the checked-in seeds, one command per line
# (program and arguments), for scripts/fuzz.sh --seeds.
set(LUMORA_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/fuzz-seeds.txt)
file(WRITE ${LUMORA_FUZZ_SEEDS} "")
set(LUMORA_FUZZ_RUN ${CMAKE_CURRENT_LIST_DIR}/FuzzRun.cmake)

function(lumora_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS;SECONDS;MAX_LEN" "SOURCES;LIBS;OPTIONS" ${ARGN})
    if(NOT ARG_CORPUS)
        message(FATAL_ERROR "lumora_fuzz_target(${name}): CORPUS <dir> is required")
    endif()
    if(NOT ARG_SECONDS)
        set(ARG_SECONDS 5)
    endif()
    get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(options "-timeout=10" "-rss_limit_mb=2048")
    if(ARG_MAX_LEN)
        list(APPEND options "-max_len=${ARG_MAX_LEN}")
    endif()
    list(APPEND options ${ARG_OPTIONS})
    string(JOIN " " option_text ${options})
    file(APPEND ${LUMORA_FUZZ_LIST} "${name}\t${CMAKE_BINARY_DIR}/fuzz/${name}\t${corpus}\t${option_text}\n")
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DCORPUS=${corpus}
                -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}.work -DSECONDS=${ARG_SECONDS}
                "-DOPTIONS=${options}" -P ${LUMORA_FUZZ_RUN})
    # A hang inside one input ends at -timeout; this bounds the whole run.
    math(EXPR limit "${ARG_SECONDS} + 300")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
endfunction()

# ---- the support library's pure part -----------------------------------------
# Its maths, rectangles, interpolation and descriptor utilities as they are,
# and memory from the native stand-in (plugin/native).
add_library(plugin STATIC
    plugin/PIMath.cpp plugin/PIRects.cpp plugin/PIInterpolate.cpp plugin/PIDescriptors.cpp
    plugin/native/PIMemoryNative.cpp plugin/PIHostProcs.cpp)
target_compile_definitions(plugin PRIVATE PLUGIN_LIBRARY_BUILD)
target_include_directories(plugin PUBLIC ${CMAKE_SOURCE_DIR})

# ---- readers of outside data and pure arithmetic ------------------------------
add_library(lumora_descriptors STATIC host/Descriptors.cpp host/DescriptorText.cpp)
target_link_libraries(lumora_descriptors PUBLIC plugin)

add_library(lumora_proplist STATIC host/PropertyList.cpp)
target_include_directories(lumora_proplist PUBLIC ${CMAKE_SOURCE_DIR})

add_library(kit_layered STATIC kits/layered/LayeredImage.cpp kits/layered/native/LayeredFileNative.cpp)
target_link_libraries(kit_layered PUBLIC plugin)

add_library(skew_curve STATIC filters/skew/ShearCurve.cpp)
target_link_libraries(skew_curve PUBLIC plugin)

# ---- suites that run natively as they stand -------------------------------------
lumora_native_test(descriptor_native_tests SOURCES host/tests/DescriptorsTest.cpp LIBS lumora_descriptors)
# What decoding may cost; it counts memory through its own operator new.
lumora_native_test(descriptor_bounds_tests SOURCES host/tests/DescriptorBoundsTest.cpp LIBS lumora_descriptors)

# The support library's arithmetic, interpolation and descriptor utilities.
lumora_native_test(plugin_native_tests
    SOURCES plugin/tests/MathTest.cpp plugin/tests/InterpolateTest.cpp plugin/tests/DescriptorTest.cpp
    LIBS plugin)
# The tiled-position cases move extreme positions by whole tiles and let
# them wrap; the library itself keeps every check.
target_compile_options(plugin_native_tests PRIVATE -Wno-unused-const-variable -fno-sanitize=signed-integer-overflow)

# Extrude's polygon coverage.
add_library(blocks_polygon STATIC filters/blocks/ExtrudePolygon.cpp)
target_link_libraries(blocks_polygon PUBLIC plugin)
lumora_native_test(blocks_polygon_native_tests SOURCES filters/blocks/tests/ExtrudePolygonTest.cpp LIBS blocks_polygon)

# The property-list suite over the resources generated from every module's table.
lumora_native_test(proplist_native_tests SOURCES host/tests/PropertyListTest.cpp LIBS lumora_proplist)
lumora_native_test(pixelcopy_native_tests SOURCES host/tests/PixelCopyTest.cpp host/PixelCopy.cpp)
lumora_proplist_test(proplist_native_tests)
