if(NOT LUMORA_NATIVE)
    target_link_libraries(pdflib_core PUBLIC gdi32)
endif()

# The tests. PSRESOURCEPATH is read once a process, so each group that sets
# it runs in a process of its own (a CTest entry per group).
set(PDFLIB_SYSFONT_DIR ${CMAKE_CURRENT_SOURCE_DIR}/document/sysfonts)
set(PDFLIB_SYSFONT_TESTS
    ${PDFLIB_SYSFONT_DIR}/tests/PSResTest.cpp
    ${PDFLIB_SYSFONT_DIR}/tests/FontDBTest.cpp
    ${PDFLIB_SYSFONT_DIR}/tests/FontDBWriter.cpp
    ${PDFLIB_SYSFONT_DIR}/tests/SysFontTest.cpp)
set(PDFLIB_SYSFONT_GROUPS PSResTest FontDBTest AFMTest SysFontTest SysFontUrwTest)
if(NOT LUMORA_NATIVE)
    list(APPEND PDFLIB_SYSFONT_TESTS ${PDFLIB_SYSFONT_DIR}/tests/KTMClientTest.cpp)
    list(APPEND PDFLIB_SYSFONT_GROUPS KTMClientTest KTMStartupTest KTMWin95Test)
endif()
add_executable(pdflib_sysfont_tests ${PDFLIB_SYSFONT_TESTS})
target_include_directories(pdflib_sysfont_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(pdflib_sysfont_tests PRIVATE pdflib_core gtest_main gtest)
target_compile_definitions(pdflib_sysfont_tests PRIVATE PDFLIB_URW_BASE35="${LUMORA_URW_BASE35}"
    PDFLIB_LIBERATION_SANS="/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf")
foreach(group ${PDFLIB_SYSFONT_GROUPS})
    if(LUMORA_NATIVE)
        add_test(NAME pdflib_sysfont_${group} COMMAND pdflib_sysfont_tests --gtest_filter=${group}.*)
        set_tests_properties(pdflib_sysfont_${group} PROPERTIES ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
    else()
        add_test(NAME pdflib_sysfont_${group}
            COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-test.sh $<TARGET_FILE:pdflib_sysfont_tests> --gtest_filter=${group}.*)
    endif()
    set_tests_properties(pdflib_sysfont_${group} PROPERTIES TIMEOUT 600)
endforeach()

if(NOT LUMORA_NATIVE)
    # The stand-in rasteriser, three builds in folders of their own: whole,
    # without KTMProperlyLoaded, without KTMEnumFontsA.
    foreach(variant full:KTM_STANDIN_FULL noproperly:KTM_STANDIN_NO_PROPERLY_LOADED noenum:KTM_STANDIN_NO_ENUM)
        string(REPLACE ":" ";" parts ${variant})
        list(GET parts 0 folder)
        list(GET parts 1 define)
        add_library(ktm_standin_${folder} MODULE ${PDFLIB_SYSFONT_DIR}/tests/ktm/KtmStandIn.cpp)
        set_target_properties(ktm_standin_${folder} PROPERTIES PREFIX "" OUTPUT_NAME KTMLIB SUFFIX ".DLL"
            LIBRARY_OUTPUT_DIRECTORY ${LUMORA_BIN}/ktm/${folder})
        target_include_directories(ktm_standin_${folder} PRIVATE ${CMAKE_SOURCE_DIR})
        target_compile_definitions(ktm_standin_${folder} PRIVATE ${define}=1)
        target_link_options(ktm_standin_${folder} PRIVATE -Wl,--kill-at -static-libgcc -static-libstdc++)
        add_dependencies(pdflib_sysfont_tests ktm_standin_${folder})
    endforeach()
endif()

if(LUMORA_NATIVE)
    # Readers of outside data: resource-list files, the substitution
    # database and AFM files, each written to a file and read.
    set(PDFLIB_SYSFONT_FUZZ ${PDFLIB_SYSFONT_DIR}/fuzz)
    lumora_fuzz_target(pdflib_psres_fuzz SOURCES ${PDFLIB_SYSFONT_FUZZ}/PSResFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_SYSFONT_FUZZ}/corpus/psres MAX_LEN 4096)
    lumora_fuzz_target(pdflib_fontdb_fuzz SOURCES ${PDFLIB_SYSFONT_FUZZ}/FontDBFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_SYSFONT_FUZZ}/corpus/fontdb MAX_LEN 8192)
    add_executable(pdflib_fontdb_seeds ${PDFLIB_SYSFONT_FUZZ}/FontDBSeeds.cpp ${PDFLIB_SYSFONT_DIR}/tests/FontDBWriter.cpp)
    target_include_directories(pdflib_fontdb_seeds PRIVATE ${CMAKE_SOURCE_DIR})
    file(APPEND ${LUMORA_FUZZ_SEEDS} "${LUMORA_BIN}/pdflib_fontdb_seeds\t${PDFLIB_SYSFONT_FUZZ}/corpus/fontdb\n")
    lumora_fuzz_target(pdflib_afm_fuzz SOURCES ${PDFLIB_SYSFONT_FUZZ}/AFMFuzz.cpp LIBS pdflib_core
        CORPUS ${PDFLIB_SYSFONT_FUZZ}/corpus/afm MAX_LEN 8192)
endif()

# The AFM reader on the command line (peer check, benchmark).
add_executable(pdflib-sysfonts ${PDFLIB_SYSFONT_DIR}/tools/SysFontTool.cpp)
target_link_libraries(pdflib-sysfonts PRIVATE pdflib_core)
if(LUMORA_NATIVE)
    add_test(NAME pdflib_sysfont_afm_peer COMMAND bash ${PDFLIB_SYSFONT_DIR}/tests/peers/afm.sh $<TARGET_FILE:pdflib-sysfonts>)
    set_tests_properties(pdflib_sysfont_afm_peer PROPERTIES TIMEOUT 600 ENVIRONMENT "${LUMORA_SANITIZER_ENVIRONMENT}")
endif()
